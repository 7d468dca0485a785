// The macroblock layer: address increment, macroblock_type, quantiser,
// motion-vector differentials and prediction, coded_block_pattern, and the
// coefficient decoders with their inverse quantisation.
#include <algorithm>
#include <cstring>

#include "state.h"
#include "vlc.h"

namespace vdec {

namespace {

inline const VlcEntry& Lookup(const VlcTable& t) { return t.entries[g.reader.Peek(t.bits)]; }

void QuantiserScale() {
  g.quantScale = g.pic.qScaleType ? kNonLinearQuantiserScale[g.quantCode] : 2 * g.quantCode;
}

// A motion code (up to 11 bits) and its residual (up to 8) from one look.
[[gnu::always_inline]] inline int32_t MotionDelta(int32_t fCode) {
  BitReader& r = g.reader;
  const uint64_t bits = r.Look(19);
  if (bits >> 63) {
    r.Skip(1);
    return 0;
  }
  const VlcTable t = MotionCodeTable();
  const VlcEntry& e = t.entries[bits >> (64 - t.bits)];
  if (e.length == 0) SyntaxFault();
  int32_t code = e.value;
  if (fCode <= 1) {
    r.Skip(e.length);
    return code;
  }
  int32_t shift = fCode - 1;
  int32_t residual = int32_t((bits << e.length) >> (64 - shift));
  r.Skip(e.length + shift);
  int32_t magnitude = ((std::abs(code) - 1) << shift) + residual + 1;
  return code < 0 ? -magnitude : magnitude;
}

int32_t DmVector() {
  BitReader& r = g.reader;
  if (!r.Get(1)) return 0;
  return r.Get(1) ? -1 : 1;
}

int32_t Wrap(int32_t v, int32_t limit) {
  if (v < -limit) v += 2 * limit;
  else if (v >= limit) v -= 2 * limit;
  return v;
}

// One direction's vectors from the differentials (s 0 forward, 1 backward).
void ReconstructDirection(const MacroblockRecord* rec, int s) {
  int32_t* pmv = g.pmv + 4 * s;
  int32_t* vec = g.vectors + 4 * s;
  const int32_t* diff = rec->motionDiff + 4 * s;
  const int32_t lh = g.pic.fLimit[s][0], lv = g.pic.fLimit[s][1];
  if (rec->vectorFormat == 1) {
    vec[0] = Wrap(pmv[0] + diff[0], lh);
    vec[1] = Wrap(pmv[1] + diff[1], lv);
    pmv[0] = pmv[2] = vec[0];
    pmv[1] = pmv[3] = vec[1];
    return;
  }
  for (int k = 0; k < rec->motionVectorCount; ++k) {
    vec[2 * k] = Wrap(pmv[2 * k] + diff[2 * k], lh);
    pmv[2 * k] = vec[2 * k];
    vec[2 * k + 1] = Wrap((pmv[2 * k + 1] >> 1) + diff[2 * k + 1], lv);
    pmv[2 * k + 1] = vec[2 * k + 1] * 2;
  }
  if (rec->motionVectorCount == 1) {
    pmv[2] = pmv[0];
    pmv[3] = pmv[1];
  }
}

[[gnu::always_inline]] inline void MotionVectors(MacroblockRecord* rec, int s) {
  BitReader& r = g.reader;
  int32_t* diff = rec->motionDiff + 4 * s;
  if (rec->vectorFormat == 0) rec->fieldSelect[2 * s] = int32_t(r.Get(1));
  diff[0] = MotionDelta(g.pic.fCode[s][0]);
  diff[1] = MotionDelta(g.pic.fCode[s][1]);
  if (rec->motionVectorCount == 2) {
    rec->fieldSelect[2 * s + 1] = int32_t(r.Get(1));
    diff[2] = MotionDelta(g.pic.fCode[s][0]);
    diff[3] = MotionDelta(g.pic.fCode[s][1]);
  }
}

// Routing of a decoded block to its inverse transform. `last` is the scan
// position after the block's last coefficient: 11 or more takes the full
// slot, 2 to 10 the sparse slot, 0 or 1 the DC slot.
inline void TransformSlots(int16_t* b, int last) {
  if (last >= 11) g.idctFull(b);
  else if (last >= 2) g.idctSparse(b);
  else g.idctDc(b);
}
// MPEG-2 blocks outside the slots at full size.
inline void TransformDirect(int16_t* b, int last) {
  if (last >= 11) g.idct.fast(b);
  else if (last >= 2) g.idct.fastLow(b);
  else g.idct.dc(b);
}
// Reduced geometries: blocks with more than a DC coefficient take the
// transform of the geometry, the others the DC slot.
inline void TransformReduced(int16_t* b, int last, IdctFn reduced) {
  if (last > 1) reduced(b);
  else g.idctDc(b);
}

// Chroma of every MPEG-2 macroblock (and non-intra luma outside DownScale 2).
void TransformMpeg2Direct(int16_t* b, int last) {
  switch (g.downScale) {
    case 1:
    case 3: TransformReduced(b, last, g.idct.halfWidth); break;
    case 2: TransformReduced(b, last, g.pic.structure == 3 ? g.idct.halfWidth : g.idct.halfSize); break;
    case 4:
    case 5: TransformReduced(b, last, g.idct.quarterWidth); break;
    default: TransformDirect(b, last); break;
  }
}

// One decoded block k of the macroblock, MPEG-1 or MPEG-2, intra or not.
inline void TransformBlock(int16_t* b, int k, int last, bool intra) {
  if (g.downScale == 0 && g.seq.mpeg2 && !(k < 4 && intra)) {
    TransformDirect(b, last);
    return;
  }
  if (!g.seq.mpeg2) {
    TransformSlots(b, last);
    return;
  }
  if ((k == 2 || k == 3) && g.skipBottomFieldBlocks) return;
  if (k < 4 && (intra || g.downScale == 2)) TransformSlots(b, last);
  else TransformMpeg2Direct(b, last);
}

inline int16_t DequantisedValue(int32_t doubled, int32_t weight) {
  int32_t v = doubled * g.quantScale * weight;
  v = v < 0 ? (v + 31) >> 5 : v >> 5;
  v = std::clamp(v, -2048, 2047);
  return int16_t(v * 16);
}

// The value of a run/level code of doubled magnitude `doubled` (2 level for
// intra blocks, 2 level + 1 for the others; the level from the tables, so
// never zero) times the quantiser scale, at `weight`: the same as
// DequantisedValue of the signed level, with the magnitude rounded down and
// then signed. `negative` is all ones for a negative level, else zero.
inline int16_t DequantisedCode(int32_t scaledDoubled, int32_t weight, int32_t negative) {
  int32_t m = (scaledDoubled * weight) >> 5;
  m = std::min(m, 2047 - negative) * 16;
  return int16_t((m ^ negative) - negative);
}

// All ones when the top bit of the window is set, else zero.
inline int32_t TopBitMask(uint64_t window) { return int32_t(int64_t(window) >> 63); }

// The reader's bits as the coefficient loops keep them in registers: the
// held bits from the next one on at the top of the window, and their count.
// A run/level code and its sign bit are at most 17 bits and an escape with
// its run and level at most 28: at every lookup the window holds 32 bits or
// more, so that each is read from one window and a code's length is one
// shift away from the next lookup. The reader gets its position back at the
// end (of a block or of a macroblock's blocks) and before a fault.
struct CoefficientBits {
  explicit CoefficientBits(BitReader& reader) : r(reader) { Reload(); }
  // Takes the reader's position after it has moved or wrapped to the start
  // of the ring.
  void Reload() {
    const ReaderState at = r.Save();
    window = BitReader::Window(at);
    held = 64 - at.used;
    next = at.next;
    wordEnd = r.WordEnd();
  }
  // The reader's own form of the position: the held bits at the bottom.
  void GiveBack() {
    const int32_t used = 64 - held;
    r.Restore({next, used, used >= 64 ? 0 : window >> used});
  }
  void Take(int n) {
    window <<= n;
    held -= n;
    if (held > 32) [[likely]] return;
    if (next + 4 < wordEnd) [[likely]] {
      uint32_t word;
      std::memcpy(&word, next, 4);
      window |= uint64_t(__builtin_bswap32(word)) << (32 - held);
      held += 32;
      next += 4;
      return;
    }
    // The end of a segment or of the data: the reader's own refill.
    GiveBack();
    r.Skip(0);
    Reload();
  }

  BitReader& r;
  uint64_t window;
  int32_t held;
  const uint8_t* next;
  const uint8_t* wordEnd;
};

// The run/level loop shared by every coefficient decoder, from position p
// to the end of block; returns the position after the last coefficient.
template <bool Mpeg2, bool Intra>
[[gnu::always_inline]] inline int RunLevel(CoefficientBits& bits, int16_t* block, int p, const DctTable& table,
                                           bool firstForm) {
  const uint8_t* scan = g.scan;
  const uint8_t* weights = Intra ? g.intraWeights : g.nonIntraWeights;
  const int32_t quantScale = g.quantScale;
  // The first coefficient of a non-intra block: "1s" is run 0, level 1.
  if (firstForm && bits.window >> 63) {
    block[scan[0]] = DequantisedCode(3 * quantScale, weights[0], TopBitMask(bits.window << 1));
    p = 1;
    bits.Take(2);
  }
  // First-level codes do not start with seven zeros: their top 11 bits
  // are 16 or more.
  constexpr uint64_t kFirstLevel = 16;
  // The position as a word: it indexes the scan and the weights.
  intptr_t at = p;
  for (;;) {
    // The top 11 bits (a code and its sign) pick the first level unless
    // they start with seven zeros.
    const uint64_t window = bits.window;
    const uint64_t top = window >> 53;
    const DctEntry& e = top >= kFirstLevel ? table.first[top] : table.second[(window >> 47) & 0x3FF];
    if (e.run < kEob) [[likely]] {
      const int32_t negative = e.negative;
      bits.Take(e.taken);
      // The position moves on past the coefficient; it is written at at - 1.
      at += e.run + 1;
      if (at > 64) {
        bits.GiveBack();
        SyntaxFault();
      }
      // The level times the scale, then times the weight: the same product
      // as the level times the scaled weight, with the weight's load beside
      // the first multiplication instead of after the scan's.
      const int32_t doubled = Intra ? 2 * e.level : 2 * e.level + 1;
      // Past 2047 (rare: large levels at coarse weights) the magnitude
      // saturates, to 2048 for a negative level.
      int32_t m = (doubled * quantScale * weights[at - 1]) >> 5;
      if (m > 2047) [[unlikely]] {
        // A branch, not a conditional move: taken so rarely that the
        // move's three operations cost more.
        asm volatile("");
        m = 2047 - negative;
      }
      m *= 16;
      block[scan[at - 1]] = int16_t((m ^ negative) - negative);
      continue;
    }
    if (e.run == kEob) {
      bits.Take(e.taken);
      return int(at);
    }
    if (e.run != kEscape) {
      bits.GiveBack();
      SyntaxFault();
    }
    // The escape's six bits, six bits of run and the level in its
    // fixed-length form: twelve bits, or eight with eight more after 0 and
    // -128 in MPEG-1.
    const int32_t run = int32_t((window << 6) >> 58);
    int32_t level;
    int taken;
    if (Mpeg2) {
      level = int32_t(int64_t(window << 12) >> 52);
      taken = 24;
    } else {
      level = int32_t(int64_t(window << 12) >> 56);
      taken = 20;
      if (level == 0 || level == -128) {
        level += int32_t((window << 20) >> 56) - (level ? 128 : 0);
        taken = 28;
      }
    }
    bits.Take(taken);
    at += run;
    if (at >= 64) {
      bits.GiveBack();
      SyntaxFault();
    }
    const int32_t doubled = Intra ? 2 * level : 2 * level + (level > 0) - (level < 0);
    block[scan[at]] = DequantisedValue(doubled, weights[at]);
    ++at;
  }
}

// One block's coefficients, the reader's position kept in registers only
// for the block.
template <bool Mpeg2, bool Intra>
int RunLevelOfBlock(int16_t* block, int p, const DctTable& table, bool firstForm = false) {
  CoefficientBits bits(g.reader);
  const int last = RunLevel<Mpeg2, Intra>(bits, block, p, table, firstForm);
  bits.GiveBack();
  return last;
}

// Clears a block with eight vector stores, written out: a loop is turned
// into a string store, which costs more than the clear at this size.
inline void ClearBlock(int16_t* block) {
  typedef int16_t Lanes __attribute__((vector_size(16), aligned(2)));
  Lanes* b = reinterpret_cast<Lanes*>(block);
  b[0] = b[1] = b[2] = b[3] = b[4] = b[5] = b[6] = b[7] = Lanes{};
}

template <bool Mpeg2>
[[gnu::always_inline]] inline int IntraBlock(CoefficientBits& bits, int16_t* block, int component) {
  ClearBlock(block);
  // The size code (up to 10 bits) and the differential (up to 11) from the
  // window.
  const uint64_t window = bits.window;
  const VlcTable t = DcSizeTable(component != 0);
  const VlcEntry& e = t.entries[window >> (64 - t.bits)];
  if (e.length == 0) {
    bits.GiveBack();
    SyntaxFault();
  }
  int32_t diff = 0;
  const int size = e.value;
  if (size) {
    const int32_t v = int32_t((window << e.length) >> (64 - size));
    diff = v < (1 << (size - 1)) ? v - (1 << size) + 1 : v;
  }
  bits.Take(e.length + size);
  g.dcPred[component] += diff;
  block[0] = int16_t(g.dcPred[component] << (7 - g.pic.intraDcPrecision));
  const DctTable& table = CoefficientTable(Mpeg2 && g.pic.intraVlcFormat ? 1 : 0);
  int last = RunLevel<Mpeg2, true>(bits, block, 1, table, false);
  const int32_t offset = g.fieldPath ? g.colourOffset[component] : 0;
  block[0] = int16_t(std::clamp(block[0] + offset * 16, -32768, 32752));
  return last;
}

template <bool Mpeg2>
int IntraBlock(int16_t* block, int component) {
  CoefficientBits bits(g.reader);
  const int last = IntraBlock<Mpeg2>(bits, block, component);
  bits.GiveBack();
  return last;
}

// The six blocks of an intra macroblock, each transformed once read: the
// reader's position stays in registers from the first block to the last.
template <bool Mpeg2>
void IntraBlocks(MacroblockRecord* rec) {
  CoefficientBits bits(g.reader);
  for (int b = 0; b < 6; ++b) {
    const int component = b < 4 ? 0 : b - 3;
    const int last = IntraBlock<Mpeg2>(bits, rec->blocks[b], component);
    TransformBlock(rec->blocks[b], b, last, true);
  }
  bits.GiveBack();
}

template <bool Mpeg2>
int NonIntraBlock(int16_t* block) {
  ClearBlock(block);
  return RunLevelOfBlock<Mpeg2, false>(block, 0, CoefficientTable(0), true);
}

// The coded blocks of a non-intra macroblock, each transformed once read:
// the reader's position stays in registers from the first block to the last.
template <bool Mpeg2>
void NonIntraBlocks(MacroblockRecord* rec, int pattern) {
  CoefficientBits bits(g.reader);
  for (int b = 0; b < 6; ++b) {
    if (!(pattern & (32 >> b))) continue;
    int16_t* block = rec->blocks[b];
    ClearBlock(block);
    const int last = RunLevel<Mpeg2, false>(bits, block, 0, CoefficientTable(0), true);
    TransformBlock(block, b, last, false);
  }
  bits.GiveBack();
}

}  // namespace

void ScanOrderWeights() {
  g.scan = g.pic.alternateScan ? kAlternateScan : kZigzagScan;
  for (int p = 0; p < 64; ++p) {
    g.intraWeights[p] = g.intraMatrix[g.scan[p]];
    g.nonIntraWeights[p] = g.nonIntraMatrix[g.scan[p]];
  }
}

void ResetDcPredictors() {
  int32_t v = 128 << g.pic.intraDcPrecision;
  g.dcPred[0] = g.dcPred[1] = g.dcPred[2] = v;
}

int DecodeIntraBlock(int16_t* block, int component) {
  return g.seq.mpeg2 ? IntraBlock<true>(block, component) : IntraBlock<false>(block, component);
}

int DecodeNonIntraBlock(int16_t* block) {
  return g.seq.mpeg2 ? NonIntraBlock<true>(block) : NonIntraBlock<false>(block);
}

int32_t MacroblockAddressIncrement() {
  BitReader& r = g.reader;
  if (r.Peek(23) == 0) {
    g.endOfSlice = true;
    return g.sliceBase;
  }
  int32_t increment = 0;
  for (;;) {
    if (r.Peek(1)) {
      r.Skip(1);
      increment += 1;
      break;
    }
    uint32_t bits = r.Peek(11);
    if (bits == 8) {
      r.Skip(11);
      increment += 33;
      continue;
    }
    if (bits == 15) {
      r.Skip(11);
      continue;
    }
    if (bits < 24) SyntaxFault();
    const VlcEntry& e = AddressIncrementTable().entries[bits];
    r.Skip(e.length);
    increment += e.value;
    break;
  }
  int32_t a = g.sliceBase + increment;
  if (a >= g.mbLimit) SyntaxFault();
  g.sliceBase = a;
  return a;
}

void ParseMacroblock(MacroblockRecord* rec) {
  BitReader& r = g.reader;
  const PictureState& p = g.pic;
  const bool frame = p.structure == 3;
  const VlcEntry& t = Lookup(MacroblockTypeTable(p.codingType));
  if (t.length == 0) SyntaxFault();
  r.Skip(t.length);
  const int type = t.value;
  const bool quant = type & 16;

  if (type & 1) {
    rec->direction = 0;
    rec->noMotion = 0;
    rec->motionType = 0;
    if (frame) {
      rec->dctType = p.framePredFrameDct ? 0 : int32_t(r.Get(1));
      rec->vectorFormat = 1;
    } else {
      rec->dctType = 0;
      rec->vectorFormat = 0;
    }
    rec->motionVectorCount = 1;
    if (quant) g.quantCode = int32_t(r.Get(5));
    if (p.concealmentVectors) {
      if (!frame) rec->fieldSelect[0] = int32_t(r.Get(1));
      rec->motionDiff[0] = MotionDelta(p.fCode[0][0]);
      rec->motionDiff[1] = MotionDelta(p.fCode[0][1]);
      if (!r.Get(1)) SyntaxFault();
    }
    rec->codedBlockPattern = 0;
    if (quant || g.firstInSlice) QuantiserScale();
    if (g.downScale) SelectIdctRoutines(0, rec->dctType);
    if (g.seq.mpeg2) IntraBlocks<true>(rec);
    else IntraBlocks<false>(rec);
    return;
  }

  const bool forward = type & 8, backward = type & 4, pattern = type & 2;
  if (p.codingType == 2 && backward) Raise(PictureFault);
  rec->direction = (forward ? 1 : 0) + (backward ? 2 : 0);
  rec->noMotion = 0;
  rec->dualPrime[0] = rec->dualPrime[1] = 0;
  bool dualPrime = false;
  if (!forward && !backward) {
    rec->motionType = 0;
    rec->noMotion = 1;
    rec->direction = 1;
    rec->dctType = (frame && !p.framePredFrameDct && pattern) ? int32_t(r.Get(1)) : 0;
    rec->vectorFormat = frame ? 1 : 0;
    rec->motionVectorCount = 1;
  } else if (frame) {
    if (!p.framePredFrameDct) {
      int32_t mt = int32_t(r.Get(2));
      if (mt == 0) SyntaxFault();
      rec->motionType = mt;
      rec->dctType = pattern ? int32_t(r.Get(1)) : 0;
      rec->vectorFormat = mt == 2 ? 1 : 0;
    } else {
      rec->motionType = 2;
      rec->dctType = 0;
      rec->vectorFormat = 1;
    }
    rec->motionVectorCount = rec->motionType == 1 ? 2 : 1;
  } else {
    int32_t mt = int32_t(r.Get(2));
    if (mt == 0) SyntaxFault();
    rec->motionType = mt;
    rec->dctType = 0;
    rec->vectorFormat = 0;
    rec->motionVectorCount = mt == 2 ? 2 : 1;
  }
  dualPrime = rec->motionType == 3 && (forward || backward);
  if (quant) g.quantCode = int32_t(r.Get(5));
  if (forward) {
    if (dualPrime) {
      rec->motionDiff[0] = MotionDelta(p.fCode[0][0]);
      rec->dualPrime[0] = DmVector();
      rec->motionDiff[1] = MotionDelta(p.fCode[0][1]);
      rec->dualPrime[1] = DmVector();
    } else {
      MotionVectors(rec, 0);
    }
  }
  if (backward) MotionVectors(rec, 1);
  QuantiserScale();
  if (pattern) {
    const VlcEntry& c = Lookup(CodedBlockPatternTable());
    if (c.length == 0 || c.value == 0) SyntaxFault();
    r.Skip(c.length);
    rec->codedBlockPattern = c.value;
    if (g.downScale) SelectIdctRoutines(0, rec->dctType);
    if (g.seq.mpeg2) NonIntraBlocks<true>(rec, c.value);
    else NonIntraBlocks<false>(rec, c.value);
  } else {
    rec->codedBlockPattern = 0;
  }
  ResetDcPredictors();
}

void SelectIdctRoutines(int set, int32_t dctType) {
  const IdctKernels& k = g.idct;
  g.skipBottomFieldBlocks = false;
  const bool b = g.pic.codingType == 3;
  switch (g.downScale) {
    case 1:
    case 3:
      g.idctDc = k.dc;
      g.idctSparse = g.idctFull = k.halfWidth;
      g.skipBottomFieldBlocks = g.downScale == 3 && dctType == 1 && b;
      return;
    case 2:
      g.idctDc = k.dc;
      g.idctSparse = g.idctFull = g.pic.structure == 3 && dctType == 0 ? k.halfWidth : k.halfSize;
      return;
    case 4:
    case 5:
      g.idctDc = k.dc;
      g.idctSparse = g.idctFull = k.quarterWidth;
      g.skipBottomFieldBlocks = g.downScale == 5 && dctType == 1 && b;
      return;
    default: break;
  }
  switch (set) {
    case 0:
    case 5:
      g.idctFull = k.precise;
      g.idctSparse = k.preciseLow;
      g.idctDc = k.preciseLow;
      break;
    case 1:
    case 2:
      g.idctFull = k.fast;
      g.idctSparse = k.fastLow;
      g.idctDc = k.dc;
      break;
    case 3: g.idctFull = g.idctSparse = g.idctDc = k.fastLow; break;
    default: break;
  }
}

void ReconstructVectors(MacroblockRecord* rec) {
  const bool frame = g.pic.structure == 3;
  if (rec->noMotion) {
    if (frame) {
      rec->motionType = 2;
    } else {
      rec->motionType = 1;
      rec->fieldSelect[0] = g.pic.structure == 2 ? 1 : 0;
    }
    g.pmv[0] = g.pmv[1] = g.pmv[2] = g.pmv[3] = 0;
    g.vectors[0] = g.vectors[1] = 0;
  } else {
    if (rec->direction & 1) ReconstructDirection(rec, 0);
    if (rec->direction & 2) ReconstructDirection(rec, 1);
  }
  g.lastDirection = rec->direction;
}

void IntraVectors(MacroblockRecord* rec) {
  if (g.pic.concealmentVectors) {
    MacroblockRecord r = *rec;
    r.motionVectorCount = 1;
    ReconstructDirection(&r, 0);
    g.pmv[2] = g.pmv[0];
    g.pmv[3] = g.pmv[1];
  } else if (g.pic.codingType != 1) {
    std::memset(g.pmv, 0, sizeof(g.pmv));
  }
}

void SkippedVectors() {
  if (g.pic.codingType == 2) {
    g.lastDirection = 1;
    g.pmv[0] = g.pmv[1] = g.pmv[2] = g.pmv[3] = 0;
    g.vectors[0] = g.vectors[1] = 0;
  }
}

}  // namespace vdec
