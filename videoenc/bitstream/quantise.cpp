// Quantiser and dequantiser, portable kernels and the macroblock drivers.
//
// Quantisation works in signed 16-bit lanes with 16-bit reciprocals of the
// matrix entry times the scale. Dequantisation gives exactly what a standard
// decoder reconstructs: the product divided with rounding toward zero,
// saturated to -2048..2047, then mismatch control.
#include "bitstream/quantise.h"

#include <algorithm>
#include <cstdlib>

#include "bitstream/quantise_internal.h"
#include "win32/system.h"

namespace venc {

namespace {

using u16 = uint16_t;

inline int16_t Sat(int32_t v) { return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v)); }
// Wraps to the low 16 bits as a SIMD multiply or shift does; the portable kernels have to match
// the vector ones bit for bit, so this must not saturate.
inline int16_t Low(int32_t v) { return static_cast<int16_t>(static_cast<u16>(static_cast<uint32_t>(v))); }
// Upper half of the 32-bit product, which rounds toward minus infinity: -1 x 1 gives -1, not 0.
inline int16_t High(int16_t a, int16_t b) { return static_cast<int16_t>((static_cast<int32_t>(a) * b) >> 16); }
inline int16_t ClampLevel(int16_t v) { return v > 2047 ? 2047 : (v < -2047 ? -2047 : v); }
inline int16_t ClampRec(int32_t v) { return static_cast<int16_t>(v > 2047 ? 2047 : (v < -2048 ? -2048 : v)); }

// One coefficient: X = sat(16 c + B'), level = high(X x R) (+1 when negative).
inline int16_t QuantiseCoefficient(int16_t c, int16_t a, int16_t r) {
  int16_t b = c >= 0 ? a : Low(-a);
  // The arithmetic shift rounds down, so an odd term is not symmetric: a = 17 adds 8 for a
  // positive c and -9 for a negative one.
  int16_t b2 = c == 0 ? int16_t(0) : static_cast<int16_t>(b >> 1);
  // c x 16 must fit 16 bits, so c has to lie in -2048..2047; outside that it wraps before the
  // saturating add.
  int16_t x = Sat(Low(c * 16) + b2);
  int16_t y = High(x, r);
  // Adding one undoes the downward rounding of High for negatives. With a = 48 and r = 4096, c =
  // 100 gives x = 1624 and level 101; c = -100 gives -1624, then -102, then -101.
  return ClampLevel(c < 0 ? Sat(y + 1) : y);
}

uint64_t LevelMaskPortable(const int16_t* levels) {
  uint64_t mask = 0;
  for (int k = 0; k < 64; ++k)
    if (levels[k] != 0) mask |= uint64_t{1} << k;
  return mask;
}

// The rounding term is W + W x scale, halved later: W = 16 and scale 2 give 48, then 24. For W up
// to 255 and scale up to 112 the sum is at most 28815, so nothing wraps or saturates.
uint64_t QuantiseIntraPortable(const int16_t* src, int16_t* levels, const u16* reciprocal, const u16* matrix,
                               int32_t scale) {
  int16_t s = static_cast<int16_t>(scale);
  for (int k = 1; k < 64; ++k) {
    int16_t w = static_cast<int16_t>(matrix[k]);
    int16_t a = Sat(w + Low(w * s));
    levels[k] = QuantiseCoefficient(src[k], a, static_cast<int16_t>(reciprocal[k]));
  }
  // The DC skips the matrix, reciprocal and scale: its step is always 8, matching the x 8 in
  // DequantiseIntraPortable.
  int16_t c = src[0];
  levels[0] = ClampLevel(static_cast<int16_t>((c >= 0 ? Sat(c + 4) : Sat(c - 4)) >> 3));
  return LevelMaskPortable(levels);
}

uint64_t QuantiseNonIntraPortable(const int16_t* src, int16_t* levels, const u16* reciprocal, const u16* matrix,
                                  int32_t scale) {
  // An even scale gives 3, an odd one 1: with W = 16, scale 4 makes the term 48 and scale 5 makes
  // it 16.
  int16_t kk = static_cast<int16_t>(1 + 2 * ((scale + 1) & 1));
  for (int k = 0; k < 64; ++k) {
    int16_t w = static_cast<int16_t>(matrix[k]);
    int16_t a = Low(w * kk);
    levels[k] = QuantiseCoefficient(src[k], a, static_cast<int16_t>(reciprocal[k]));
  }
  return LevelMaskPortable(levels);
}

void DequantiseIntraPortable(const int16_t* levels, int16_t* rec, const u16* matrix, int32_t scale) {
  rec[0] = ClampRec(levels[0] * 8);
  for (int k = 1; k < 64; ++k) {
    int32_t l = levels[k];
    // Shifting the magnitude and restoring the sign afterwards rounds toward zero: level -3, W 19,
    // scale 5 give 285 >> 4 = 17, so -17, where shifting -285 would give -18. The cap at 65536
    // keeps the narrowing cast in range and still saturates.
    int64_t mag = (static_cast<int64_t>(std::abs(l)) * matrix[k] * scale) >> 4;
    rec[k] = ClampRec(static_cast<int32_t>(l < 0 ? -std::min<int64_t>(mag, 65536) : std::min<int64_t>(mag, 65536)));
  }
  // Comes last because mismatch control depends on the sum of all 64 saturated coefficients.
  quant::MismatchControl(rec);
}

void DequantiseNonIntraPortable(const int16_t* levels, int16_t* rec, const u16* matrix, int32_t scale) {
  for (int k = 0; k < 64; ++k) {
    int32_t l = levels[k];
    // Zero needs its own case, since 2|l| + 1 would be 1 and could rebuild a non-zero coefficient.
    // Level -1 with W 16 and scale 4 gives 3 x 64 >> 5 = 6, so -6.
    if (l == 0) {
      rec[k] = 0;
      continue;
    }
    int64_t mag = (static_cast<int64_t>(2 * std::abs(l) + 1) * matrix[k] * scale) >> 5;
    rec[k] = ClampRec(static_cast<int32_t>(l < 0 ? -std::min<int64_t>(mag, 65536) : std::min<int64_t>(mag, 65536)));
  }
  quant::MismatchControl(rec);
}

uint64_t LargeLevelMaskPortable(const int16_t* levels) {
  uint64_t mask = 0;
  for (int k = 0; k < 64; ++k)
    if (levels[k] > 1 || levels[k] < -1) mask |= uint64_t{1} << k;
  return mask;
}

template <QuantiseBlockFn kQuantise>
void QuantiseMacroblockPortable(const int16_t* src, int16_t* levels, uint64_t* nonZero, uint64_t* large,
                                const u16* reciprocal, const u16* matrix, int32_t scale) {
  // nonZero must have room for six masks; large may be null.
  for (int b = 0; b < 6; ++b) {
    nonZero[b] = kQuantise(src + 64 * b, levels + 64 * b, reciprocal, matrix, scale);
    if (large) large[b] = LargeLevelMaskPortable(levels + 64 * b);
  }
}

template <DequantiseBlockFn kDequantise>
void DequantiseMacroblockPortable(const int16_t* levels, int16_t* rec, const u16* matrix, int32_t scale,
                                  int32_t codedBlockPattern) {
  for (int b = 0; b < 6; ++b) {
    // Block 0 is bit 32 and block 5 is bit 1, so pattern 33 rebuilds just those two. The others
    // become plain zeros without mismatch control, whatever their levels hold.
    if (codedBlockPattern & (1 << (5 - b))) kDequantise(levels + 64 * b, rec + 64 * b, matrix, scale);
    else std::fill(rec + 64 * b, rec + 64 * b + 64, int16_t(0));
  }
}

}  // namespace

// The portable pass sets every pointer, so none is left unset on a processor without SIMD. The
// AVX2 install runs last so that its kernels win, and it needs both feature bits.
void InitQuantiserKernels(QuantiserKernels* k, uint32_t cpuFeatures) {
  k->quantiseIntra = QuantiseIntraPortable;
  k->quantiseNonIntra = QuantiseNonIntraPortable;
  k->dequantiseIntra = DequantiseIntraPortable;
  k->dequantiseNonIntra = DequantiseNonIntraPortable;
  k->levelMask = LevelMaskPortable;
  k->largeLevelMask = LargeLevelMaskPortable;
  k->quantiseIntraMb = QuantiseMacroblockPortable<QuantiseIntraPortable>;
  k->quantiseNonIntraMb = QuantiseMacroblockPortable<QuantiseNonIntraPortable>;
  k->dequantiseIntraMb = DequantiseMacroblockPortable<DequantiseIntraPortable>;
  k->dequantiseNonIntraMb = DequantiseMacroblockPortable<DequantiseNonIntraPortable>;
  if (cpuFeatures & ORV_CPU_SSE2) quant::InstallSse2QuantiserKernels(k);
  if ((cpuFeatures & (ORV_CPU_SSE2 | ORV_CPU_AVX2)) == (ORV_CPU_SSE2 | ORV_CPU_AVX2))
    quant::InstallAvx2QuantiserKernels(k);
}

const QuantiserKernels& ActiveQuantiserKernels() {
  // Built once, on the first call, and thread-safe as a function-local static; the features are
  // not read again.
  static const QuantiserKernels kernels = [] {
    QuantiserKernels k;
    InitQuantiserKernels(&k, OrvCpuFeatures());
    return k;
  }();
  return kernels;
}

void QuantiseIntraMacroblock(const int16_t* src, int16_t* levels, int16_t* dequantised,
                             const uint16_t* reciprocalRow, const uint16_t* matrix, int32_t scale) {
  const QuantiserKernels& k = ActiveQuantiserKernels();
  for (int b = 0; b < 6; ++b) {
    k.quantiseIntra(src + 64 * b, levels + 64 * b, reciprocalRow, matrix, scale);
    // Reads the levels just written, so it must follow the quantiser. All six blocks are rebuilt,
    // even those with no non-zero level, as no coded block pattern is consulted here.
    if (dequantised) k.dequantiseIntra(levels + 64 * b, dequantised + 64 * b, matrix, scale);
  }
}

void QuantiseNonIntraMacroblock(const int16_t* src, int16_t* levels, int16_t* dequantised,
                                const uint16_t* reciprocalRow, const uint16_t* matrix, int32_t scale) {
  const QuantiserKernels& k = ActiveQuantiserKernels();
  for (int b = 0; b < 6; ++b) {
    k.quantiseNonIntra(src + 64 * b, levels + 64 * b, reciprocalRow, matrix, scale);
    if (dequantised) k.dequantiseNonIntra(levels + 64 * b, dequantised + 64 * b, matrix, scale);
  }
}

}  // namespace venc
