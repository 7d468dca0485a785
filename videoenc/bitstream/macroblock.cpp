// The macroblock layer: coders of I, P and B macroblocks, the macroblock
// header, motion vectors and the coefficient writers.
//
// The local reconstruction is what a standard decoder rebuilds: it is made
// from the levels actually transmitted (after truncation), only for blocks
// that are coded, and the remembered quantiser code is the one the decoder
// holds (changed only by a slice header or a macroblock that carries
// quantiser_scale_code).
#include "bitstream/macroblock.h"

#include <emmintrin.h>

#include <cstdlib>
#include <cstring>

#include "bitstream/annexb.h"
#include "bitstream/headers.h"
#include "bitstream/quantise.h"

namespace venc {

namespace {

// The active quantiser kernels, looked up once (the table is fixed for the
// life of the process).
inline const QuantiserKernels& Quantisers() {
  static const QuantiserKernels& kernels = ActiveQuantiserKernels();
  return kernels;
}

inline bool InTableRange(int run, int level) {
  return (run < 2 && level <= 40) || (run >= 2 && run <= 31 && level <= 5);
}

// Entries per run of the writer's table: signed levels -64..63.
constexpr int kPackedRun = 128;

// Coefficient code table: [table][run][level][sign] for runs 0..31 and
// levels 1..40 (only the ranges the writers use are filled).
struct CoefficientTables {
  CoefficientCode entry[2][32][41][2];
  // The writer's form of the pairs with a code, by run x 128 + the low seven
  // bits of the signed level (runs 0..31, levels -64..63): the code with its
  // sign bit above eight bits of length; 0 for an escape.
  uint32_t packed[2][32 * 128] = {};
  CoefficientTables() {
    for (int t = 0; t < 2; ++t) {
      for (int run = 0; run < 32; ++run)
        for (int level = 1; level <= 40; ++level)
          for (int sign = 0; sign < 2; ++sign) {
            // An escape sequence unless the table has a code.
            int v = sign ? -level : level;
            entry[t][run][level][sign] = {
                (kEscapeCode.code << 18) | (static_cast<uint32_t>(run) << 12) | (static_cast<uint32_t>(v) & 0xFFF),
                24};
          }
      const AnnexBCode* codes = t == 0 ? kTableZeroCodes : kTableOneCodes;
      size_t count = t == 0 ? kTableZeroCount : kTableOneCount;
      for (size_t i = 0; i < count; ++i) {
        const AnnexBCode& c = codes[i];
        if (c.run < 0 || c.run > 31 || c.level < 1 || c.level > 40) continue;
        for (int sign = 0; sign < 2; ++sign)
          entry[t][c.run][c.level][sign] = {(static_cast<uint32_t>(c.code) << 1) | static_cast<uint32_t>(sign),
                                            static_cast<uint32_t>(c.length) + 1};
        if (InTableRange(c.run, c.level))
          for (int sign = 0; sign < 2; ++sign) {
            const uint32_t code = static_cast<uint32_t>(c.code) & ((1u << c.length) - 1u);
            packed[t][kPackedRun * c.run + ((sign ? -c.level : c.level) & (kPackedRun - 1))] =
                (((code << 1) | static_cast<uint32_t>(sign)) << 8) | (static_cast<uint32_t>(c.length) + 1);
          }
      }
    }
  }
};

const CoefficientTables& Coefficients() {
  static const CoefficientTables tables;
  return tables;
}

// Bits of a DC difference's magnitude (0 for 0).
int DcSize(int32_t magnitude) {
  return magnitude > 0 ? 32 - __builtin_clz(static_cast<uint32_t>(magnitude)) : 0;
}

// The block writers hold the accumulator and its fill in registers for a
// whole macroblock and hand full accumulators to the writer's store.
class LocalBits {
 public:
  explicit LocalBits(BitWriter& w) : w_(w), acc_(w.accumulator), fill_(w.fill) {}
  LocalBits(const LocalBits&) = delete;
  LocalBits& operator=(const LocalBits&) = delete;
  ~LocalBits() {
    w_.accumulator = acc_;
    w_.fill = fill_;
  }
  // n = 1..32 bits of v, which holds nothing above them.
  void Put(uint32_t n, uint32_t v) {
    const uint32_t total = fill_ + n;
    if (__builtin_expect(total < 64, 1)) {
      acc_ |= uint64_t{v} << (64 - total);
      fill_ = total;
      return;
    }
    const uint32_t rest = total - 64;
    StoreFullAccumulator(w_, acc_ | (uint64_t{v} >> rest));
    fill_ = rest;
    acc_ = rest == 0 ? 0 : uint64_t{v} << (64 - rest);
  }
  // n = 0..32 low bits of v.
  void PutMasked(uint32_t n, uint32_t v) {
    if (n == 0) return;
    Put(n, n >= 32 ? v : v & ((1u << n) - 1u));
  }

 private:
  BitWriter& w_;
  uint64_t acc_;
  uint32_t fill_;
};

// The escape of a (run, level) pair: escape code, six bits of run, twelve
// bits of level.
constexpr uint32_t kEscapeBits = 18;

// The block writers are forced inline into the macroblock loops: the
// accumulator then stays in registers across blocks.
#define ORV_WRITER_INLINE inline __attribute__((always_inline))

// Writes the (run, level) pairs of levels[from..63] with the packed table of
// a coefficient table (CoefficientTables::packed), walking the set bits of
// the non-zero mask.
ORV_WRITER_INLINE void PutAcCoefficients(LocalBits& out, const uint32_t* codes, uint64_t nonZero,
                                         const int16_t* levels, int from) {
  uint64_t mask = nonZero & (~uint64_t{0} << from);
  int next = from;  // the position after the last level written
  while (mask != 0) {
    const int k = __builtin_ctzll(mask);
    const int16_t v = levels[k];
    const uint32_t run = static_cast<uint32_t>(k - next);
    const bool inTable = run < 32 && static_cast<uint32_t>(v + kPackedRun / 2) < kPackedRun;
    const uint32_t e = inTable ? codes[kPackedRun * run + (static_cast<uint32_t>(v) & (kPackedRun - 1))] : 0;
    if (__builtin_expect(e != 0, 1)) {
      out.Put(e & 0xFF, e >> 8);
    } else {
      const uint32_t escape = kEscapeCode.code & ((1u << kEscapeCode.length) - 1u);
      out.Put(kEscapeCode.length + kEscapeBits,
              (escape << kEscapeBits) | (run << 12) | (static_cast<uint32_t>(v) & 0xFFF));
    }
    next = k + 1;
    mask &= mask - 1;
  }
}

ORV_WRITER_INLINE void PutIntraBlock(LocalBits& out, const MacroblockContext& ctx, MacroblockState& mb, int b,
                                     const int16_t* levels, uint64_t nonZero) {
  int component = b < 4 ? 0 : b - 3;
  int32_t diff = levels[0] - mb.dcPredictor[component];
  mb.dcPredictor[component] = levels[0];
  int size = DcSize(std::abs(diff));
  const AnnexBCode& code = (b < 4 ? kDcSizeLuma : kDcSizeChroma)[size];
  out.PutMasked(code.length, code.code);
  if (size > 0)
    out.PutMasked(static_cast<uint32_t>(size), static_cast<uint32_t>(diff >= 0 ? diff : diff + (1 << size) - 1));
  int table = ctx.intraVlcFormat ? 1 : 0;
  PutAcCoefficients(out, Coefficients().packed[table], nonZero, levels, 1);
  const AnnexBCode& eob = ctx.intraVlcFormat ? kTableOneEob : kTableZeroEob;
  out.PutMasked(eob.length, eob.code);
}

ORV_WRITER_INLINE void PutNonIntraBlock(LocalBits& out, const int16_t* levels, uint64_t nonZero) {
  int from = 0;
  if (levels[0] == 1 || levels[0] == -1) {
    out.Put(2, levels[0] < 0 ? 3u : 2u);  // 1s: the first-coefficient form
    from = 1;
  }
  PutAcCoefficients(out, Coefficients().packed[0], nonZero, levels, from);
  out.PutMasked(kTableZeroEob.length, kTableZeroEob.code);
}

// The coefficient writers work on a local copy of the writer state for the
// whole macroblock (kept in registers) and write it back at the end. nonZero
// holds the non-zero masks of the six blocks of levels.
void WriteBlocks(const MacroblockContext& ctx, MacroblockState& mb, const MacroblockBlocks& levels,
                 const uint64_t* nonZero) {
  MacroblockTypeFlags f = TypeFlags(mb.pictureCodingType, mb.typeIndex);
  BitWriter w = *ctx.writer;
  {
    LocalBits out(w);
    for (int b = 0; b < 6; ++b) {
      if (!(mb.codedBlockPattern & (1 << (5 - b)))) continue;
      if (f.intra) PutIntraBlock(out, ctx, mb, b, levels.block[b], nonZero[b]);
      else PutNonIntraBlock(out, levels.block[b], nonZero[b]);
    }
  }
  *ctx.writer = w;
  if (!f.intra) mb.dcPredictor[0] = mb.dcPredictor[1] = mb.dcPredictor[2] = 128;
}

void WriteBlocksI(const MacroblockContext& ctx, MacroblockState& mb, const MacroblockBlocks& levels,
                  const uint64_t* nonZero) {
  BitWriter w = *ctx.writer;
  {
    LocalBits out(w);
    for (int b = 0; b < 6; ++b) PutIntraBlock(out, ctx, mb, b, levels.block[b], nonZero[b]);
  }
  *ctx.writer = w;
}

// The non-zero masks of six blocks of levels from outside the coders.
struct LevelMasks {
  explicit LevelMasks(const MacroblockBlocks& levels) {
    const LevelMaskFn levelMask = Quantisers().levelMask;
    for (int b = 0; b < 6; ++b) mask[b] = levelMask(levels.block[b]);
  }
  uint64_t mask[6];
};

// The rows of every picture type with a quantiser and without, in pairs.
struct QuantPair {
  int32_t plain, quant;
};
constexpr QuantPair kQuantPairsI[] = {{MacroblockTypeI::kIntra, MacroblockTypeI::kIntraQuant}};
constexpr QuantPair kQuantPairsP[] = {
    {MacroblockTypeP::kMotionCoded, MacroblockTypeP::kMotionCodedQuant},
    {MacroblockTypeP::kNoMotionCoded, MacroblockTypeP::kNoMotionCodedQuant},
    {MacroblockTypeP::kIntra, MacroblockTypeP::kIntraQuant},
};
constexpr QuantPair kQuantPairsB[] = {
    {MacroblockTypeB::kInterpolatedCoded, MacroblockTypeB::kInterpolatedCodedQuant},
    {MacroblockTypeB::kForwardCoded, MacroblockTypeB::kForwardCodedQuant},
    {MacroblockTypeB::kBackwardCoded, MacroblockTypeB::kBackwardCodedQuant},
    {MacroblockTypeB::kIntra, MacroblockTypeB::kIntraQuant},
};

template <size_t N>
int32_t Swap(const QuantPair (&pairs)[N], int32_t t, bool toQuant) {
  for (const QuantPair& p : pairs)
    if (t == (toQuant ? p.plain : p.quant)) return toQuant ? p.quant : p.plain;
  return t;
}

// Quant form <-> plain form of every picture type.
int32_t SwapQuant(int32_t pictureType, int32_t t, bool toQuant) {
  if (pictureType == kPictureI) return Swap(kQuantPairsI, t, toQuant);
  if (pictureType == kPictureP) return Swap(kQuantPairsP, t, toQuant);
  return Swap(kQuantPairsB, t, toQuant);
}
int32_t DropQuant(int32_t pictureType, int32_t t) { return SwapQuant(pictureType, t, false); }
int32_t AddQuant(int32_t pictureType, int32_t t) { return SwapQuant(pictureType, t, true); }

// 64 zero words in eight 16-byte stores (a call to memset costs more).
inline void ZeroBlock(int16_t* block) {
  const __m128i z = _mm_setzero_si128();
  for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * i), z);
}

void Truncate(MacroblockState& mb) {
  if (!mb.truncate) return;
  int keep = mb.keepCount < 0 ? 0 : (mb.keepCount > 64 ? 64 : mb.keepCount);
  const uint64_t kept = keep == 64 ? ~uint64_t{0} : (uint64_t{1} << keep) - 1;
  for (int b = 0; b < 6; ++b) {
    for (int k = keep; k < 64; ++k) mb.levels.block[b][k] = 0;
    mb.levelMasks[b] &= kept;
  }
}

// large, when not null, receives the large-level masks of the blocks.
void Quantise(const MacroblockContext& ctx, MacroblockState& mb, bool intra, uint64_t* large = nullptr) {
  const QuantiserKernels& k = Quantisers();
  int32_t c = mb.quantiserCode < 1 ? 1 : (mb.quantiserCode > 31 ? 31 : mb.quantiserCode);
  mb.quantiserCode = c;
  int32_t scale = kNonLinearQuantiserScale[c];
  if (!intra) {
    k.quantiseNonIntraMb(mb.coefficients->block[0], mb.levels.block[0], mb.levelMasks, large,
                         ctx.quant->nonIntraReciprocal[c], ctx.quant->nonIntraMatrix, scale);
    return;
  }
  k.quantiseIntraMb(mb.coefficients->block[0], mb.levels.block[0], mb.levelMasks, large,
                    ctx.quant->intraReciprocal[c], ctx.quant->intraMatrix, scale);
  for (int b = 0; b < 6; ++b) {
    // intra_dc_precision 0 carries DC levels 0..255.
    int16_t& dc = mb.levels.block[b][0];
    dc = dc < 0 ? int16_t(0) : (dc > 255 ? int16_t(255) : dc);
    mb.levelMasks[b] = (mb.levelMasks[b] & ~uint64_t{1}) | (dc != 0 ? 1u : 0u);
  }
}

// Dequantised coefficients of the transmitted levels; zero for blocks
// without their coded_block_pattern bit.
void DequantiseBlocks(const QuantiserTables& quant, int32_t quantiserCode, int32_t codedBlockPattern, bool intra,
                      const MacroblockBlocks& levels, MacroblockBlocks* rec) {
  const QuantiserKernels& k = Quantisers();
  int32_t scale = kNonLinearQuantiserScale[quantiserCode];
  if (intra) k.dequantiseIntraMb(levels.block[0], rec->block[0], quant.intraMatrix, scale, codedBlockPattern);
  else k.dequantiseNonIntraMb(levels.block[0], rec->block[0], quant.nonIntraMatrix, scale, codedBlockPattern);
}

void Reconstruct(const MacroblockContext& ctx, MacroblockState& mb, bool intra) {
  if (mb.reconstruction == nullptr) return;
  if (mb.deferred != nullptr) {
    *mb.deferred = {mb.quantiserCode, mb.codedBlockPattern, intra};
    for (int b = 0; b < 6; ++b)
      if (mb.codedBlockPattern & (1 << (5 - b)))
        std::memcpy(mb.reconstruction->block[b], mb.levels.block[b], sizeof mb.levels.block[b]);
    return;
  }
  DequantiseBlocks(*ctx.quant, mb.quantiserCode, mb.codedBlockPattern, intra, mb.levels, mb.reconstruction);
}

// The quantiser the decoder will use: a coded macroblock whose code differs
// from the remembered one carries it; one that carries it updates it.
void SettleQuantiser(MacroblockState& mb, bool carriesCoefficients) {
  MacroblockTypeFlags f = TypeFlags(mb.pictureCodingType, mb.typeIndex);
  if (!f.quant && carriesCoefficients && mb.quantiserCode != mb.rememberedCode)
    mb.typeIndex = AddQuant(mb.pictureCodingType, mb.typeIndex);
  if (TypeFlags(mb.pictureCodingType, mb.typeIndex).quant) mb.rememberedCode = mb.quantiserCode;
}

void StartCodedMacroblock(MacroblockState& mb) {
  mb.firstInSlice = false;
  mb.headerIncrement = mb.macroblockIndex - mb.previousCodedIndex;
  mb.previousCodedIndex = mb.macroblockIndex;
}

int32_t FinishSkipped(MacroblockState& mb) {
  mb.skipped = true;
  mb.codedBlockPattern = 0;
  mb.dcPredictor[0] = mb.dcPredictor[1] = mb.dcPredictor[2] = 128;
  if (mb.reconstruction && mb.deferred) *mb.deferred = {};
  else if (mb.reconstruction) std::memset(mb.reconstruction, 0, sizeof(MacroblockBlocks));
  return 0;
}

// PutVlcCode and WriteMotionVector inlined into the macroblock header.
ORV_WRITER_INLINE int32_t PutVlc(BitWriter& w, int16_t index, const VlcTableDescriptor& d) {
  if (index < 0 || index >= d.count || d.lengths == nullptr) return 0;
  int16_t length = d.lengths[index];
  if (length < 0) return 0;
  PutBits(w, static_cast<uint32_t>(length), d.codes[index]);
  return length;
}

ORV_WRITER_INLINE void PutMotionVector(BitWriter& w, const VlcTables& t, int32_t d, int32_t f) {
  if (d == 0) {
    if (PutVlc(w, 0, t.mvd) == 0) OnEncoderMessage("Cannot encode zero motion vector.\n");
    return;
  }
  int32_t rSize = f - 1;
  if (rSize < 0) rSize = 0;
  int32_t l = 16 << rSize;
  if (d < -2 * l || d >= 2 * l) OnEncoderMessage("Motion vector out of bounds: (residual) %d\n", d);
  if (d < -l) d += 2 * l;
  else if (d >= l) d -= 2 * l;
  int32_t motionCode, residual = 0;
  if (rSize == 0) {
    motionCode = d;
  } else if (d == 0) {
    motionCode = 0;
  } else if (d > 0) {
    motionCode = ((d - 1) >> rSize) + 1;
    residual = (d - 1) & ((1 << rSize) - 1);
  } else {
    motionCode = d >> rSize;
    residual = (~d) & ((1 << rSize) - 1);
  }
  int16_t index = static_cast<int16_t>(motionCode < 0 ? motionCode + 33 : motionCode);
  if (PutVlc(w, index, t.mvd) == 0) {
    OnEncoderMessage(motionCode == 0 ? "Cannot encode zero motion vector.\n" : "Cannot encode motion vectors.\n");
  }
  if (rSize > 0 && motionCode != 0) PutBits(w, static_cast<uint32_t>(rSize), static_cast<uint32_t>(residual));
}

}  // namespace

MacroblockTypeFlags TypeFlags(int32_t pictureCodingType, int32_t t) {
  // quant, forward, backward, pattern, intra
  static const MacroblockTypeFlags kI[2] = {{0, 0, 0, 0, 1}, {1, 0, 0, 0, 1}};
  static const MacroblockTypeFlags kP[7] = {{0, 1, 0, 1, 0}, {0, 0, 0, 1, 0}, {0, 1, 0, 0, 0}, {0, 0, 0, 0, 1},
                                            {1, 1, 0, 1, 0}, {1, 0, 0, 1, 0}, {1, 0, 0, 0, 1}};
  static const MacroblockTypeFlags kB[11] = {{0, 1, 1, 0, 0}, {0, 1, 1, 1, 0}, {0, 0, 1, 0, 0}, {0, 0, 1, 1, 0},
                                             {0, 1, 0, 0, 0}, {0, 1, 0, 1, 0}, {0, 0, 0, 0, 1}, {1, 1, 1, 1, 0},
                                             {1, 1, 0, 1, 0}, {1, 0, 1, 1, 0}, {1, 0, 0, 0, 1}};
  if (pictureCodingType == kPictureI && t >= 0 && t < 2) return kI[t];
  if (pictureCodingType == kPictureP && t >= 0 && t < 7) return kP[t];
  if (pictureCodingType == kPictureB && t >= 0 && t < 11) return kB[t];
  return {0, 0, 0, 0, 0};
}

const CoefficientCode* CoefficientCodeEntry(int table, int run, int level, bool negative) {
  if (table < 0 || table > 1 || run < 0 || level < 1 || !InTableRange(run, level)) return nullptr;
  return &Coefficients().entry[table][run][level][negative ? 1 : 0];
}

void DequantiseDeferred(const QuantiserTables& quant, const DeferredDequantisation& d, MacroblockBlocks* blocks) {
  DequantiseBlocks(quant, d.quantiserCode, d.codedBlockPattern, d.intra, *blocks, blocks);
}

void ResetMotionPredictors(MacroblockState& mb) { std::memset(mb.pmv, 0, sizeof mb.pmv); }

int32_t PutVlcCode(BitWriter& w, int16_t index, const VlcTableDescriptor& d) { return PutVlc(w, index, d); }

void WriteMotionVector(BitWriter& w, const VlcTables& t, int32_t d, int32_t f) { PutMotionVector(w, t, d, f); }

int32_t WriteMacroblockHeader(const MacroblockContext& ctx, MacroblockState& mb) {
  BitWriter& w = *ctx.writer;
  const VlcTables& t = *ctx.tables;
  int32_t n = mb.headerIncrement;
  if (n < 34) {
    if (PutVlc(w, static_cast<int16_t>(n), t.mba) == 0) {
      OnEncoderMessage("Attempting to write an empty Huffman code (35).\n");
      return 8;
    }
  } else {
    for (int32_t e = 0; e < (n - 1) / 33; ++e)
      if (PutVlc(w, 35, t.mba) == 0) {
        OnEncoderMessage("Attempting to write an empty Huffman code (%d).\n", 35);
        return 8;
      }
    int32_t rest = (n - 1) % 33 + 1;
    if (PutVlc(w, static_cast<int16_t>(rest), t.mba) == 0) {
      OnEncoderMessage("Attempting to write an empty Huffman code (%d).\n", rest);
      return 8;
    }
  }
  const VlcTableDescriptor& types =
      mb.pictureCodingType == kPictureI ? t.intraType : (mb.pictureCodingType == kPictureP ? t.predictedType : t.interpolType);
  if (PutVlc(w, static_cast<int16_t>(mb.typeIndex), types) == 0) {
    OnEncoderMessage("Attempting to write an empty Huffman code.\n");
    return 8;
  }
  MacroblockTypeFlags f = TypeFlags(mb.pictureCodingType, mb.typeIndex);
  if (!mb.progressive) {
    if (f.forward || f.backward) PutBits(w, 2, static_cast<uint32_t>(mb.frameMotionType));
    if (mb.codedBlockPattern != 0) PutBits(w, 1, static_cast<uint32_t>(mb.dctType == 1 ? 1 : 0));
  }
  if (f.quant) PutBits(w, 5, static_cast<uint32_t>(mb.quantiserCode));
  for (int s = 0; s < 2; ++s) {
    if (!(s == 0 ? f.forward : f.backward)) continue;
    int32_t fc = s == 0 ? mb.forwardFCode : mb.backwardFCode;
    if (!mb.progressive && mb.frameMotionType == kFieldMotion) {
      for (int r = 0; r < 2; ++r) {
        PutBit(w, static_cast<uint16_t>(mb.fieldSelect[r][s] & 1));
        PutMotionVector(w, t, mb.vector[r][s][0] - mb.pmv[r][s][0], fc);
        PutMotionVector(w, t, (mb.vector[r][s][1] >> 1) - (mb.pmv[r][s][1] >> 1), fc);
        mb.pmv[r][s][0] = mb.vector[r][s][0];
        mb.pmv[r][s][1] = mb.vector[r][s][1];
      }
    } else {
      PutMotionVector(w, t, mb.vector[0][s][0] - mb.pmv[0][s][0], fc);
      PutMotionVector(w, t, mb.vector[0][s][1] - mb.pmv[0][s][1], fc);
      for (int r = 0; r < 2; ++r) {
        mb.pmv[r][s][0] = mb.vector[0][s][0];
        mb.pmv[r][s][1] = mb.vector[0][s][1];
      }
    }
  }
  if (f.pattern && PutVlc(w, static_cast<int16_t>(mb.codedBlockPattern), t.cbp) == 0) {
    OnEncoderMessage("CBP write error: PType: %d  MType: %d CBP: %d.\n", mb.pictureCodingType, mb.typeIndex,
                     mb.codedBlockPattern);
    return 8;
  }
  return 1;
}

void WriteMacroblockBlocksI(const MacroblockContext& ctx, MacroblockState& mb, const MacroblockBlocks& levels) {
  WriteBlocksI(ctx, mb, levels, LevelMasks(levels).mask);
}

void WriteMacroblockBlocksP(const MacroblockContext& ctx, MacroblockState& mb, const MacroblockBlocks& levels) {
  WriteBlocks(ctx, mb, levels, LevelMasks(levels).mask);
}

void WriteMacroblockBlocksB(const MacroblockContext& ctx, MacroblockState& mb, const MacroblockBlocks& levels) {
  WriteBlocks(ctx, mb, levels, LevelMasks(levels).mask);
}

int32_t CodeMacroblockI(const MacroblockContext& ctx, MacroblockState& mb) {
  mb.typeIndex = MacroblockTypeI::kIntraQuant;
  mb.codedBlockPattern = 63;
  Quantise(ctx, mb, true);
  if (!mb.firstInSlice && mb.quantiserCode == mb.rememberedCode) mb.typeIndex = MacroblockTypeI::kIntra;
  Truncate(mb);
  SettleQuantiser(mb, true);
  int32_t start = GetBitCount(*ctx.writer);
  StartCodedMacroblock(mb);
  mb.headerResult = WriteMacroblockHeader(ctx, mb);
  WriteBlocksI(ctx, mb, mb.levels, mb.levelMasks);
  Reconstruct(ctx, mb, true);
  return GetBitCount(*ctx.writer) - start;
}

int32_t CodeMacroblockP(const MacroblockContext& ctx, MacroblockState& mb) {
  MacroblockTypeFlags f = TypeFlags(kPictureP, mb.typeIndex);
  if (!f.forward) {
    std::memset(mb.vector, 0, sizeof mb.vector);
    mb.fieldSelect[0][0] = 0;
    mb.fieldSelect[1][0] = 1;
  }
  Quantise(ctx, mb, f.intra);
  if (!mb.firstInSlice && mb.quantiserCode == mb.rememberedCode) mb.typeIndex = DropQuant(kPictureP, mb.typeIndex);
  Truncate(mb);
  bool skip = false;
  f = TypeFlags(kPictureP, mb.typeIndex);
  if (f.pattern) {
    for (int b = 0; b < 6; ++b)
      if (mb.levelMasks[b] != 0) mb.codedBlockPattern |= 1 << (5 - b);
    if (mb.codedBlockPattern == 0) {
      if (f.forward) {
        mb.typeIndex = MacroblockTypeP::kMotionNotCoded;
      } else if (mb.firstInSlice || mb.lastInSlice) {
        mb.typeIndex = MacroblockTypeP::kMotionNotCoded;
        for (int r = 0; r < 2; ++r) mb.vector[r][0][0] = mb.vector[r][0][1] = 0;
        mb.fieldSelect[0][0] = 0;
        mb.fieldSelect[1][0] = 1;
      } else {
        skip = true;
      }
    }
  }
  f = TypeFlags(kPictureP, mb.typeIndex);
  if (skip || !f.forward) std::memset(mb.pmv, 0, sizeof mb.pmv);
  int32_t start = GetBitCount(*ctx.writer);
  if (skip) return FinishSkipped(mb);
  if (f.intra) mb.codedBlockPattern = 63;
  if (mb.typeIndex == MacroblockTypeP::kMotionNotCoded) mb.codedBlockPattern = 0;
  SettleQuantiser(mb, f.intra || mb.codedBlockPattern != 0);
  StartCodedMacroblock(mb);
  mb.headerResult = WriteMacroblockHeader(ctx, mb);
  WriteBlocks(ctx, mb, mb.levels, mb.levelMasks);
  Reconstruct(ctx, mb, f.intra);
  return GetBitCount(*ctx.writer) - start;
}

int32_t CodeMacroblockB(const MacroblockContext& ctx, MacroblockState& mb) {
  MacroblockTypeFlags f = TypeFlags(kPictureB, mb.typeIndex);
  uint64_t large[6];
  Quantise(ctx, mb, f.intra, f.intra ? nullptr : large);
  if (!mb.firstInSlice && mb.quantiserCode == mb.rememberedCode) mb.typeIndex = DropQuant(kPictureB, mb.typeIndex);
  Truncate(mb);
  f = TypeFlags(kPictureB, mb.typeIndex);
  bool skip = false;
  if (f.pattern) {
    for (int b = 0; b < 6; ++b) {
      // Truncation cleared the levels its masks no longer hold.
      if ((large[b] & mb.levelMasks[b]) != 0) {
        mb.codedBlockPattern |= 1 << (5 - b);
      } else {
        ZeroBlock(mb.levels.block[b]);
        mb.levelMasks[b] = 0;
      }
    }
    if (mb.codedBlockPattern == 0) {
      // The row without coefficients of each row (intra keeps its own).
      using B = MacroblockTypeB;
      static const int32_t kNotCoded[10] = {
          B::kInterpolatedNotCoded, B::kInterpolatedNotCoded, B::kBackwardNotCoded, B::kBackwardNotCoded,
          B::kForwardNotCoded,      B::kForwardNotCoded,      B::kIntra,            B::kInterpolatedNotCoded,
          B::kForwardNotCoded,      B::kBackwardNotCoded};
      mb.typeIndex = kNotCoded[mb.typeIndex];
      f = TypeFlags(kPictureB, mb.typeIndex);
      bool previousIntra = TypeFlags(kPictureB, mb.rememberedType).intra;
      skip = !previousIntra && mb.rememberedType == mb.typeIndex && mb.frameMotionType == kFrameMotion &&
             !mb.firstInSlice && !mb.lastInSlice;
      if (skip && f.forward)
        skip = mb.vector[0][0][0] == mb.pmv[0][0][0] && mb.vector[0][0][1] == mb.pmv[0][0][1];
      if (skip && f.backward)
        skip = mb.vector[0][1][0] == mb.pmv[0][1][0] && mb.vector[0][1][1] == mb.pmv[0][1][1];
    }
  }
  if (f.intra) {
    std::memset(mb.vector, 0, sizeof mb.vector);
    std::memset(mb.pmv, 0, sizeof mb.pmv);
  }
  int32_t start = GetBitCount(*ctx.writer);
  if (skip) return FinishSkipped(mb);
  if (f.intra) mb.codedBlockPattern = 63;
  else if (!f.pattern) mb.codedBlockPattern = 0;
  SettleQuantiser(mb, f.intra || mb.codedBlockPattern != 0);
  StartCodedMacroblock(mb);
  mb.headerResult = WriteMacroblockHeader(ctx, mb);
  WriteBlocks(ctx, mb, mb.levels, mb.levelMasks);
  Reconstruct(ctx, mb, f.intra);
  return GetBitCount(*ctx.writer) - start;
}

CodeMacroblockFn CoderForPicture(int32_t pictureCodingType) {
  return pictureCodingType == kPictureI ? CodeMacroblockI : pictureCodingType == kPictureP ? CodeMacroblockP : CodeMacroblockB;
}

int32_t EncodeMacroblockLayer(const MacroblockContext& ctx, MacroblockState& mb) {
  mb.skipped = false;
  mb.codedBlockPattern = 0;
  int32_t bits = CoderForPicture(mb.pictureCodingType)(ctx, mb);
  mb.macroblockIndex += 1;
  mb.rememberedType = mb.typeIndex;
  return bits;
}

}  // namespace venc
