// The bodies of the quantiser kernels in eight 16-bit lanes, shared by the
// SSE2 tier (quantise_sse2.cpp) and its AVX2 twins (quantise_avx2.cpp),
// which compile the same bodies for that processor (three-operand forms, no
// register copies). No branch per coefficient: signs and zero tests are
// masks.
#pragma once

#include <emmintrin.h>
#include <smmintrin.h>
#include <tmmintrin.h>

#include <cstdint>

#include "bitstream/quantise_internal.h"

namespace venc::quant::sse2 {

// Every body is inlined into its SSE2 kernel and its AVX2 twin.
#define ORV_QUANT_INLINE inline __attribute__((always_inline))

ORV_QUANT_INLINE __m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
ORV_QUANT_INLINE void Store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

// level = high(sat(16 c + B') x R) (+1 when c < 0), B' = (+-A) >> 1, 0 for c = 0;
// clamped to -2047..2047.
ORV_QUANT_INLINE __m128i QuantiseLanes(__m128i c, __m128i a, __m128i r) {
  const __m128i one = _mm_set1_epi16(1);
  __m128i neg = _mm_srai_epi16(c, 15);
  __m128i zero = _mm_cmpeq_epi16(c, _mm_setzero_si128());
  __m128i b = _mm_sub_epi16(_mm_xor_si128(a, neg), neg);
  __m128i b2 = _mm_andnot_si128(zero, _mm_srai_epi16(b, 1));
  __m128i x = _mm_adds_epi16(_mm_slli_epi16(c, 4), b2);
  __m128i y = _mm_mulhi_epi16(x, r);
  y = _mm_adds_epi16(y, _mm_and_si128(neg, one));
  y = _mm_min_epi16(y, _mm_set1_epi16(2047));
  return _mm_max_epi16(y, _mm_set1_epi16(-2047));
}

// Bits 16 i .. 16 i + 15 of a non-zero mask from two registers of levels:
// sixteen zero tests narrowed to bytes and gathered by the byte sign mask.
ORV_QUANT_INLINE uint64_t NonZeroBits(__m128i a, __m128i b, int i) {
  const __m128i z = _mm_setzero_si128();
  const uint32_t zeros =
      static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(a, z), _mm_cmpeq_epi16(b, z))));
  return uint64_t(~zeros & 0xFFFFu) << (16 * i);
}

ORV_QUANT_INLINE uint64_t QuantiseIntraBody(const int16_t* src, int16_t* levels, const uint16_t* reciprocal,
                                            const uint16_t* matrix, int32_t scale) {
  __m128i s = _mm_set1_epi16(static_cast<int16_t>(scale));
  uint64_t mask = 0;
  for (int k = 0; k < 64; k += 16) {
    __m128i w0 = Load(matrix + k), w1 = Load(matrix + k + 8);
    __m128i l0 = QuantiseLanes(Load(src + k), _mm_adds_epi16(w0, _mm_mullo_epi16(w0, s)), Load(reciprocal + k));
    __m128i l1 =
        QuantiseLanes(Load(src + k + 8), _mm_adds_epi16(w1, _mm_mullo_epi16(w1, s)), Load(reciprocal + k + 8));
    Store(levels + k, l0);
    Store(levels + k + 8, l1);
    mask |= NonZeroBits(l0, l1, k / 16);
  }
  // The DC: c / 8 rounded to nearest.
  int32_t c = src[0];
  int32_t t = c >= 0 ? c + 4 : c - 4;
  t = t > 32767 ? 32767 : (t < -32768 ? -32768 : t);
  int32_t l = t >> 3;
  levels[0] = static_cast<int16_t>(l > 2047 ? 2047 : (l < -2047 ? -2047 : l));
  return (mask & ~uint64_t{1}) | (levels[0] != 0 ? 1u : 0u);
}

ORV_QUANT_INLINE uint64_t QuantiseNonIntraBody(const int16_t* src, int16_t* levels, const uint16_t* reciprocal,
                                               const uint16_t* matrix, int32_t scale) {
  __m128i kk = _mm_set1_epi16(static_cast<int16_t>(1 + 2 * ((scale + 1) & 1)));
  uint64_t mask = 0;
  for (int k = 0; k < 64; k += 16) {
    __m128i l0 = QuantiseLanes(Load(src + k), _mm_mullo_epi16(Load(matrix + k), kk), Load(reciprocal + k));
    __m128i l1 = QuantiseLanes(Load(src + k + 8), _mm_mullo_epi16(Load(matrix + k + 8), kk), Load(reciprocal + k + 8));
    Store(levels + k, l0);
    Store(levels + k + 8, l1);
    mask |= NonZeroBits(l0, l1, k / 16);
  }
  return mask;
}

// |m| x ws >> shift with the sign of the level, saturated to -2048..2047.
ORV_QUANT_INLINE __m128i Reconstruct(__m128i mag, __m128i neg, __m128i ws, int shift) {
  __m128i lo = _mm_mullo_epi16(mag, ws), hi = _mm_mulhi_epi16(mag, ws);
  __m128i p0 = _mm_unpacklo_epi16(lo, hi), p1 = _mm_unpackhi_epi16(lo, hi);
  __m128i sh = _mm_cvtsi32_si128(shift);
  p0 = _mm_srl_epi32(p0, sh);
  p1 = _mm_srl_epi32(p1, sh);
  __m128i r = _mm_packs_epi32(p0, p1);
  r = _mm_sub_epi16(_mm_xor_si128(r, neg), neg);
  r = _mm_min_epi16(r, _mm_set1_epi16(2047));
  return _mm_max_epi16(r, _mm_set1_epi16(-2048));
}

// Mismatch control on the eight registers of a dequantised block, then the
// stores: the parity of the sum of the words is the parity of the exclusive
// or of their lowest bits.
ORV_QUANT_INLINE void StoreWithMismatchControl(int16_t* rec, __m128i v[8]) {
  __m128i x = _mm_xor_si128(_mm_xor_si128(_mm_xor_si128(v[0], v[1]), _mm_xor_si128(v[2], v[3])),
                            _mm_xor_si128(_mm_xor_si128(v[4], v[5]), _mm_xor_si128(v[6], v[7])));
  // Bit 0 of each word to its sign bit; the sign bits of the high bytes.
  const uint32_t odd = static_cast<uint32_t>(_mm_movemask_epi8(_mm_slli_epi16(x, 15))) & 0xAAAAu;
  if (__builtin_parity(odd) == 0) v[7] = _mm_xor_si128(v[7], _mm_setr_epi16(0, 0, 0, 0, 0, 0, 0, 1));
  for (int k = 0; k < 8; ++k) Store(rec + 8 * k, v[k]);
}

ORV_QUANT_INLINE void DequantiseIntraBody(const int16_t* levels, int16_t* rec, const uint16_t* matrix, int32_t scale) {
  __m128i s = _mm_set1_epi16(static_cast<int16_t>(scale));
  __m128i v[8];
  for (int k = 0; k < 8; ++k) {
    __m128i l = Load(levels + 8 * k);
    __m128i neg = _mm_srai_epi16(l, 15);
    __m128i mag = _mm_sub_epi16(_mm_xor_si128(l, neg), neg);
    __m128i ws = _mm_mullo_epi16(Load(matrix + 8 * k), s);
    v[k] = Reconstruct(mag, neg, ws, 4);
  }
  int32_t dc = levels[0] * 8;
  dc = dc > 2047 ? 2047 : (dc < -2048 ? -2048 : dc);
  v[0] = _mm_insert_epi16(v[0], dc, 0);
  StoreWithMismatchControl(rec, v);
}

ORV_QUANT_INLINE void DequantiseNonIntraBody(const int16_t* levels, int16_t* rec, const uint16_t* matrix,
                                             int32_t scale) {
  __m128i s = _mm_set1_epi16(static_cast<int16_t>(scale));
  const __m128i one = _mm_set1_epi16(1);
  __m128i v[8];
  for (int k = 0; k < 8; ++k) {
    __m128i l = Load(levels + 8 * k);
    __m128i neg = _mm_srai_epi16(l, 15);
    __m128i nonzero = _mm_xor_si128(_mm_cmpeq_epi16(l, _mm_setzero_si128()), _mm_set1_epi16(-1));
    __m128i mag = _mm_sub_epi16(_mm_xor_si128(l, neg), neg);
    __m128i m = _mm_and_si128(_mm_add_epi16(_mm_slli_epi16(mag, 1), one), nonzero);
    __m128i ws = _mm_mullo_epi16(Load(matrix + 8 * k), s);
    v[k] = Reconstruct(m, neg, ws, 5);
  }
  StoreWithMismatchControl(rec, v);
}

// The non-zero mask of a block in memory.
ORV_QUANT_INLINE uint64_t LevelMaskBody(const int16_t* levels) {
  uint64_t mask = 0;
  for (int i = 0; i < 4; ++i) mask |= NonZeroBits(Load(levels + 16 * i), Load(levels + 16 * i + 8), i);
  return mask;
}

// |l| > 1 as l + 1 > 2 unsigned, where -1, 0 and 1 go to 0..2 (the bias
// 0x8000 turns the unsigned test into a signed one).
ORV_QUANT_INLINE uint64_t LargeLevelMaskBody(const int16_t* levels) {
  const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(0x8001));
  const __m128i limit = _mm_set1_epi16(static_cast<int16_t>(0x8002));
  uint64_t mask = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i a = _mm_cmpgt_epi16(_mm_add_epi16(Load(levels + 16 * i), bias), limit);
    const __m128i b = _mm_cmpgt_epi16(_mm_add_epi16(Load(levels + 16 * i + 8), bias), limit);
    const uint32_t large = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
    mask |= uint64_t(large) << (16 * i);
  }
  return mask;
}

ORV_QUANT_INLINE void ZeroBlock(int16_t* block) {
  for (int k = 0; k < 8; ++k) Store(block + 8 * k, _mm_setzero_si128());
}

}  // namespace venc::quant::sse2

// Every block kernel of a tier: tier(name, result, parameters, arguments)
// for each body name##Body above.
#define ORV_QUANTISE_PARAMS \
  (const int16_t* src, int16_t* levels, const uint16_t* reciprocal, const uint16_t* matrix, int32_t scale)
#define ORV_DEQUANTISE_PARAMS (const int16_t* levels, int16_t* rec, const uint16_t* matrix, int32_t scale)
#define ORV_QUANT_KERNELS(tier) \
  tier(QuantiseIntra, uint64_t, ORV_QUANTISE_PARAMS, (src, levels, reciprocal, matrix, scale)) \
  tier(QuantiseNonIntra, uint64_t, ORV_QUANTISE_PARAMS, (src, levels, reciprocal, matrix, scale)) \
  tier(DequantiseIntra, void, ORV_DEQUANTISE_PARAMS, (levels, rec, matrix, scale)) \
  tier(DequantiseNonIntra, void, ORV_DEQUANTISE_PARAMS, (levels, rec, matrix, scale)) \
  tier(LevelMask, uint64_t, (const int16_t* levels), (levels)) \
  tier(LargeLevelMask, uint64_t, (const int16_t* levels), (levels))

// Every slot from one tier.
#define ORV_INSTALL_QUANT_TIER(k, tier)               \
  do {                                                \
    k->quantiseIntra = QuantiseIntra##tier;           \
    k->quantiseNonIntra = QuantiseNonIntra##tier;     \
    k->dequantiseIntra = DequantiseIntra##tier;       \
    k->dequantiseNonIntra = DequantiseNonIntra##tier; \
    k->levelMask = LevelMask##tier;                   \
    k->largeLevelMask = LargeLevelMask##tier;         \
    k->quantiseIntraMb = QuantiseMacroblock##tier<true>; \
    k->quantiseNonIntraMb = QuantiseMacroblock##tier<false>; \
    k->dequantiseIntraMb = DequantiseMacroblock##tier<true>; \
    k->dequantiseNonIntraMb = DequantiseMacroblock##tier<false>; \
  } while (false)
