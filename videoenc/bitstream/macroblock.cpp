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

#include <algorithm>
#include <cstring>

#include "bitstream/vlc_codes.h"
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

// The writer's coefficient tables are level-major: the code of a signed
// level v (-40..40) after a run r (0..63; from 32 on only escapes) is entry
// (v + 40) x 64 + r. An entry holds the code with its sign bit (at most nine
// bits after its leading zeros) above five bits of length; 0 for an escape.
constexpr int kLevelReach = 40;
constexpr int kRunColumns = 64;
constexpr int kPackedLevels = 2 * kLevelReach + 1;
constexpr uint32_t kLengthBits = 5;
// DC differences the writer's DC table holds: -255..255, the whole range of
// eight-bit DC levels.
constexpr int kDcTableReach = 255;
// The largest dct_dc_size with a code.
constexpr int kLargestDcSize = 11;

// A DC code in the writer's form: its bits above eight bits of length.
constexpr uint32_t PackedDc(uint32_t code, uint32_t length) { return (code << 8) | length; }

// Coefficient code table: [table][run][level][sign] for runs 0..31 and
// levels 1..40 (only the ranges the writers use are filled).
struct CoefficientTables {
  CoefficientCode entry[2][32][41][2];
  // The writer's codes of table zero and table one.
  uint16_t packed[2][kPackedLevels * kRunColumns] = {};
  // The first coefficient of a non-intra block at position 0 by level + 40:
  // table zero, but level 1 has its own form there ("1s").
  uint16_t first[kPackedLevels] = {};
  // The DC size code followed by the differential, by difference + 255,
  // for luminance and chrominance.
  uint32_t dc[2][2 * kDcTableReach + 1] = {};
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
      const VlcCode* codes = t == 0 ? kTableZeroCodes : kTableOneCodes;
      size_t count = t == 0 ? kTableZeroCount : kTableOneCount;
      for (size_t i = 0; i < count; ++i) {
        const VlcCode& c = codes[i];
        if (c.run < 0 || c.run > 31 || c.level < 1 || c.level > 40) continue;
        for (int sign = 0; sign < 2; ++sign)
          entry[t][c.run][c.level][sign] = {(static_cast<uint32_t>(c.code) << 1) | static_cast<uint32_t>(sign),
                                            static_cast<uint32_t>(c.length) + 1};
        if (!InTableRange(c.run, c.level)) continue;
        const uint32_t code = static_cast<uint32_t>(c.code) & ((1u << c.length) - 1u);
        for (int sign = 0; sign < 2; ++sign)
          packed[t][Index(sign ? -c.level : c.level, c.run)] =
              Packed((code << 1) | static_cast<uint32_t>(sign), static_cast<uint32_t>(c.length) + 1);
      }
    }
    for (int v = -kLevelReach; v <= kLevelReach; ++v) first[v + kLevelReach] = packed[0][Index(v, 0)];
    first[kLevelReach + 1] = Packed(2, 2);
    first[kLevelReach - 1] = Packed(3, 2);
    for (int chroma = 0; chroma < 2; ++chroma)
      for (int diff = -kDcTableReach; diff <= kDcTableReach; ++diff) {
        const int size = DcSizeOf(diff);
        const VlcCode& c = (chroma ? kDcSizeChroma : kDcSizeLuma)[size];
        const uint32_t code = static_cast<uint32_t>(c.code) & ((1u << c.length) - 1u);
        dc[chroma][diff + kDcTableReach] = PackedDc((code << size) | DcDifferential(diff, size), c.length + size);
      }
  }
  static int Index(int level, int run) { return (level + kLevelReach) * kRunColumns + run; }
  static uint16_t Packed(uint32_t code, uint32_t length) {
    return static_cast<uint16_t>((code << kLengthBits) | length);
  }
  // Bits of a DC difference's magnitude (0 for 0).
  static int DcSizeOf(int32_t diff) {
    const uint32_t magnitude = static_cast<uint32_t>(diff < 0 ? -diff : diff);
    return magnitude > 0 ? 32 - __builtin_clz(magnitude) : 0;
  }
  // The size low bits that carry a DC difference.
  static uint32_t DcDifferential(int32_t diff, int size) {
    const uint32_t bits = static_cast<uint32_t>(diff >= 0 ? diff : diff + (1 << size) - 1);
    return size == 0 ? 0 : bits & ((1u << size) - 1u);
  }
};

const CoefficientTables& Coefficients() {
  static const CoefficientTables tables;
  return tables;
}

// The block writers hold the accumulator and its fill in registers for a
// whole macroblock and hand full accumulators to the writer's store. They
// take n = 1..32 bits of v, which holds nothing above them, one field at a
// time (Put), or at most two fields of at most 25 bits each between Emits
// (Add).
class LocalBits {
 public:
  explicit LocalBits(BitWriter& w) : w_(w), acc_(w.accumulator), fill_(w.fill) {}
  LocalBits(const LocalBits&) = delete;
  LocalBits& operator=(const LocalBits&) = delete;
  ~LocalBits() {
    w_.accumulator = acc_;
    w_.fill = fill_;
  }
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
  void Add(uint32_t n, uint32_t v) { Put(n, v); }
  void Emit() {}
  // What PutBits takes: n = 0..32 (more is 32) low bits of v.
  void Field(uint32_t n, uint32_t v) {
    if (n == 0) return;
    if (n > 32) n = 32;
    Put(n, n == 32 ? v : v & ((1u << n) - 1u));
  }

 private:
  BitWriter& w_;
  uint64_t acc_;
  uint32_t fill_;
};

// The most bytes the blocks of one macroblock take: six blocks of at most 66
// codes (DC, 63 coefficients and end_of_block) of at most 32 bits, and the
// eight bytes one store reaches.
constexpr size_t kMacroblockBlocksMaxBytes = 6 * 66 * 32 / 8 + 8;

// Where the output has room for the longest macroblock: an Emit stores the
// whole accumulator with one 8-byte store and moves its whole bytes out (no
// branch per code). At the end the writer gets back the state it would have
// after the same fields put one by one: whole 64-bit groups stored, the rest
// held (read back from the bytes stored ahead).
class DirectBits {
 public:
  explicit DirectBits(BitWriter& w) : w_(w), start_(w.output), out_(w.output), acc_(w.accumulator), fill_(w.fill) {
    Emit();
  }
  DirectBits(const DirectBits&) = delete;
  DirectBits& operator=(const DirectBits&) = delete;
  ~DirectBits() {
    // Bits since the writer's last store, the ones it held included.
    const uint32_t bits = static_cast<uint32_t>(out_ - start_) * 8 + fill_;
    const uint32_t groups = bits / 64, held = bits % 64;
    uint8_t* const output = start_ + 8 * groups;
    uint64_t acc;
    std::memcpy(&acc, output, 8);
    w_.accumulator = held == 0 ? 0 : __builtin_bswap64(acc) & (~uint64_t{0} << (64 - held));
    w_.fill = held;
    w_.output = output;
    w_.byteCount += 8 * groups;
  }
  static bool Fits(const BitWriter& w) { return BitWriterRoom(w) >= kMacroblockBlocksMaxBytes; }
  void Put(uint32_t n, uint32_t v) {
    Add(n, v);
    Emit();
  }
  void Add(uint32_t n, uint32_t v) {
    fill_ += n;
    acc_ |= uint64_t{v} << (64 - fill_);
  }
  void Emit() {
    const uint64_t bytes = __builtin_bswap64(acc_);
    std::memcpy(out_, &bytes, 8);
    const uint32_t whole = fill_ >> 3;
    out_ += whole;
    acc_ <<= 8 * whole;
    fill_ &= 7;
  }

 private:
  BitWriter& w_;
  uint8_t* const start_;
  uint8_t* out_;
  uint64_t acc_;
  uint32_t fill_;
};

// The escape of a (run, level) pair: escape code, six bits of run, twelve
// bits of level.
constexpr uint32_t kEscapeBits = 18;

// The block writers are forced inline into the macroblock loops: the
// accumulator then stays in registers across blocks.
#define ORV_WRITER_INLINE inline __attribute__((always_inline))

// Adds the code of level v after run: entry is its packed code, or 0.
template <class Out>
ORV_WRITER_INLINE void AddCode(Out& out, uint32_t entry, uint32_t run, int32_t v) {
  if (__builtin_expect(entry != 0, 1)) {
    out.Add(entry & ((1u << kLengthBits) - 1), entry >> kLengthBits);
  } else {
    const uint32_t escape = kEscapeCode.code & ((1u << kEscapeCode.length) - 1u);
    out.Add(kEscapeCode.length + kEscapeBits,
            (escape << kEscapeBits) | (run << 12) | (static_cast<uint32_t>(v) & 0xFFF));
  }
}

// The packed code of level v after run, or 0 (an escape).
ORV_WRITER_INLINE uint32_t CodeOf(const uint16_t* codes, uint32_t run, int32_t v) {
  const uint32_t row = static_cast<uint32_t>(v + kLevelReach);
  return row < kPackedLevels ? codes[size_t{row} * kRunColumns + run] : 0;
}

// Adds the code of the lowest level of the mask; next is the position after
// the last level written.
template <class Out>
ORV_WRITER_INLINE void AddLowest(Out& out, const uint16_t* codes, uint64_t mask, const int16_t* levels, int& next) {
  const uint32_t k = static_cast<uint32_t>(__builtin_ctzll(mask));
  const int32_t v = levels[k];
  const uint32_t run = k - static_cast<uint32_t>(next);
  AddCode(out, CodeOf(codes, run, v), run, v);
  next = static_cast<int>(k) + 1;
}

// The levels of the mask after one field added since the last Emit, two
// codes to a store.
template <class Out>
ORV_WRITER_INLINE void AddLevels(Out& out, const uint16_t* codes, uint64_t mask, const int16_t* levels, int next) {
  for (;;) {
    if (mask == 0) break;
    AddLowest(out, codes, mask, levels, next);
    mask &= mask - 1;
    out.Emit();
    if (mask == 0) break;
    AddLowest(out, codes, mask, levels, next);
    mask &= mask - 1;
  }
}

// The codes of a macroblock's blocks.
struct BlockCodes {
  const CoefficientTables& tables;
  const uint16_t* intraCodes;   // packed table of the intra blocks' coefficients
  uint32_t intraEob;            // end_of_block of intra and non-intra blocks, packed
  uint32_t nonIntraEob;
};

ORV_WRITER_INLINE BlockCodes CodesFor(const MacroblockContext& ctx) {
  const CoefficientTables& t = Coefficients();
  const VlcCode& intraEob = ctx.intraVlcFormat ? kTableOneEob : kTableZeroEob;
  return {t, t.packed[ctx.intraVlcFormat ? 1 : 0], CoefficientTables::Packed(intraEob.code, intraEob.length),
          CoefficientTables::Packed(kTableZeroEob.code, kTableZeroEob.length)};
}

// Adds the DC size and differential of a difference (through Put where the
// difference is beyond the table).
template <class Out>
ORV_WRITER_INLINE void AddDcDifference(Out& out, const BlockCodes& c, bool chroma, int32_t diff) {
  if (__builtin_expect(static_cast<uint32_t>(diff + kDcTableReach) <= 2 * kDcTableReach, 1)) {
    const uint32_t e = c.tables.dc[chroma ? 1 : 0][diff + kDcTableReach];
    out.Add(e & 0xFF, e >> 8);
    return;
  }
  // DC levels of 0..2047 differ by at most 11 bits; the size codes end there.
  const int size = std::min(CoefficientTables::DcSizeOf(diff), kLargestDcSize);
  const VlcCode& code = (chroma ? kDcSizeChroma : kDcSizeLuma)[size];
  out.Put(code.length, code.code & ((1u << code.length) - 1u));
  if (size > 0) out.Put(static_cast<uint32_t>(size), CoefficientTables::DcDifferential(diff, size));
}

// Writes block b of levels, intra or not, and its end_of_block.
template <bool kIntra, class Out>
ORV_WRITER_INLINE void PutBlock(Out& out, const BlockCodes& c, const uint16_t* codes, uint32_t eob, int32_t* predictor,
                                const int16_t* block, uint64_t mask, int b) {
  int next;
  if (kIntra) {
    const int component = b < 4 ? 0 : b - 3;
    AddDcDifference(out, c, b >= 4, block[0] - predictor[component]);
    predictor[component] = block[0];
    mask &= ~uint64_t{1};
    next = 1;
  } else {
    next = 0;
    if (__builtin_expect(mask != 0, 1)) {
      // The first level: at position 0 from its own table.
      const uint32_t k = static_cast<uint32_t>(__builtin_ctzll(mask));
      const int32_t v = block[k];
      const uint32_t row = static_cast<uint32_t>(v + kLevelReach);
      uint32_t entry = 0;
      if (row < kPackedLevels) entry = k == 0 ? c.tables.first[row] : codes[size_t{row} * kRunColumns + k];
      AddCode(out, entry, k, v);
      next = static_cast<int>(k) + 1;
      mask &= mask - 1;
    }
  }
  AddLevels(out, codes, mask, block, next);
  out.Add(eob & ((1u << kLengthBits) - 1), eob >> kLengthBits);
  out.Emit();
}

// The blocks of pattern (bit 5 - b for block b) of one macroblock, intra or
// not, in one walk; intra macroblocks with all six blocks unrolled.
template <bool kIntra, class Out>
ORV_WRITER_INLINE void PutBlocks(Out& out, const BlockCodes& c, MacroblockState& mb, const MacroblockBlocks& levels,
                                 const uint64_t* nonZero, uint32_t pattern) {
  const uint16_t* codes = kIntra ? c.intraCodes : c.tables.packed[0];
  const uint32_t eob = kIntra ? c.intraEob : c.nonIntraEob;
  int32_t predictor[3] = {mb.dcPredictor[0], mb.dcPredictor[1], mb.dcPredictor[2]};
  if (kIntra && pattern == 63) {
#pragma GCC unroll 6
    for (int b = 0; b < 6; ++b) PutBlock<kIntra>(out, c, codes, eob, predictor, levels.block[b], nonZero[b], b);
  } else {
    while (pattern != 0) {
      const int b = __builtin_clz(pattern) - 26;  // bit 5 is block 0
      pattern ^= 0x20u >> b;
      PutBlock<kIntra>(out, c, codes, eob, predictor, levels.block[b], nonZero[b], b);
    }
  }
  if (kIntra)
    for (int i = 0; i < 3; ++i) mb.dcPredictor[i] = predictor[i];
}

template <class Out>
ORV_WRITER_INLINE void PutBlocksOf(Out&& out, const BlockCodes& c, MacroblockState& mb,
                                   const MacroblockBlocks& levels, const uint64_t* nonZero, bool intra,
                                   uint32_t pattern) {
  if (intra) PutBlocks<true>(out, c, mb, levels, nonZero, pattern);
  else PutBlocks<false>(out, c, mb, levels, nonZero, pattern);
}

// The blocks through the writer's bounded stores, near the end of its output.
__attribute__((noinline, cold)) void PutBlocksNearLimit(BitWriter& w, const BlockCodes& codes, MacroblockState& mb,
                                                        const MacroblockBlocks& levels, const uint64_t* nonZero,
                                                        bool intra, uint32_t pattern) {
  PutBlocksOf(LocalBits(w), codes, mb, levels, nonZero, intra, pattern);
}

// Writes the blocks of pattern (bit 5 - b for block b) of a macroblock, intra
// or not. nonZero holds the non-zero masks of the six blocks of levels.
void WriteCodedBlocks(const MacroblockContext& ctx, MacroblockState& mb, const MacroblockBlocks& levels,
                      const uint64_t* nonZero, bool intra, uint32_t pattern) {
  const BlockCodes codes = CodesFor(ctx);
  BitWriter& w = *ctx.writer;
  if (__builtin_expect(DirectBits::Fits(w), 1)) PutBlocksOf(DirectBits(w), codes, mb, levels, nonZero, intra, pattern);
  else PutBlocksNearLimit(w, codes, mb, levels, nonZero, intra, pattern);
  if (!intra) mb.dcPredictor[0] = mb.dcPredictor[1] = mb.dcPredictor[2] = 128;
}

// The blocks of the coded_block_pattern, and the six blocks of an I picture's
// macroblock.
void WriteBlocks(const MacroblockContext& ctx, MacroblockState& mb, const MacroblockBlocks& levels,
                 const uint64_t* nonZero) {
  WriteCodedBlocks(ctx, mb, levels, nonZero, TypeFlags(mb.pictureCodingType, mb.typeIndex).intra,
                   static_cast<uint32_t>(mb.codedBlockPattern) & 63u);
}

void WriteBlocksI(const MacroblockContext& ctx, MacroblockState& mb, const MacroblockBlocks& levels,
                  const uint64_t* nonZero) {
  WriteCodedBlocks(ctx, mb, levels, nonZero, true, 63u);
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

// PutVlcCode and WriteMotionVector inlined into the macroblock header, on
// the accumulator held in registers.
ORV_WRITER_INLINE int32_t PutVlc(LocalBits& w, int16_t index, const VlcTableDescriptor& d) {
  if (index < 0 || index >= d.count || d.lengths == nullptr) return 0;
  int16_t length = d.lengths[index];
  if (length < 0) return 0;
  w.Field(static_cast<uint32_t>(length), d.codes[index]);
  return length;
}

ORV_WRITER_INLINE void PutMotionVector(LocalBits& w, const VlcTables& t, int32_t d, int32_t f) {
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
  if (rSize > 0 && motionCode != 0) w.Field(static_cast<uint32_t>(rSize), static_cast<uint32_t>(residual));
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

int32_t PutVlcCode(BitWriter& w, int16_t index, const VlcTableDescriptor& d) {
  LocalBits out(w);
  return PutVlc(out, index, d);
}

void WriteMotionVector(BitWriter& w, const VlcTables& t, int32_t d, int32_t f) {
  LocalBits out(w);
  PutMotionVector(out, t, d, f);
}

int32_t WriteMacroblockHeader(const MacroblockContext& ctx, MacroblockState& mb) {
  LocalBits w(*ctx.writer);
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
    if (f.forward || f.backward) w.Field(2, static_cast<uint32_t>(mb.frameMotionType));
    if (mb.codedBlockPattern != 0) w.Put(1, mb.dctType == 1 ? 1u : 0u);
  }
  if (f.quant) w.Field(5, static_cast<uint32_t>(mb.quantiserCode));
  for (int s = 0; s < 2; ++s) {
    if (!(s == 0 ? f.forward : f.backward)) continue;
    int32_t fc = s == 0 ? mb.forwardFCode : mb.backwardFCode;
    if (!mb.progressive && mb.frameMotionType == kFieldMotion) {
      for (int r = 0; r < 2; ++r) {
        w.Put(1, static_cast<uint32_t>(mb.fieldSelect[r][s] & 1));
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
