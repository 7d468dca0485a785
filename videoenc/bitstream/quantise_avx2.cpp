// The AVX2 tier's quantiser kernels: the SSE2 bodies (quantise_sse2.h)
// compiled for that processor, and macroblock kernels that work out what
// depends on the matrix and the scale once per macroblock. Bit-identical to
// the portable kernels for matrix entries 1..255, scales 1..112 and levels
// in -2048..2047.
#include <immintrin.h>

#include "bitstream/quantise_internal.h"
#include "bitstream/quantise_sse2.h"

namespace venc::quant {

using namespace sse2;

namespace {

// The AVX2 tier: what depends on the matrix and the scale is worked out
// once per macroblock, and the sign and magnitude steps use the sign,
// absolute value, blend and unsigned minimum instructions that tier has.
#define ORV_QUANT_AVX2 inline __attribute__((always_inline, target("avx2")))

// The rounding terms of a coefficient by the sign of the coefficient:
// positive gets (A >> 1); negative gets (-A) >> 1, kept negated so that
// psignw restores it (and gives 0 for a zero coefficient).
struct RoundingTerms {
  __m128i positive[8], negated[8];
};

ORV_QUANT_AVX2 void SetRoundingTerms(RoundingTerms& t, int k, __m128i a) {
  const __m128i z = _mm_setzero_si128();
  t.positive[k] = _mm_srai_epi16(a, 1);
  t.negated[k] = _mm_sub_epi16(z, _mm_srai_epi16(_mm_sub_epi16(z, a), 1));
}

// QuantiseLanes with the terms chosen by sign: the same levels.
ORV_QUANT_AVX2 __m128i QuantiseLanesAvx2(__m128i c, __m128i positive, __m128i negated, __m128i r) {
  const __m128i neg = _mm_srai_epi16(c, 15);
  const __m128i b2 = _mm_sign_epi16(_mm_blendv_epi8(positive, negated, neg), c);
  const __m128i x = _mm_adds_epi16(_mm_slli_epi16(c, 4), b2);
  // high(x R) lies within -16384..16384: adding one cannot saturate.
  const __m128i y = _mm_sub_epi16(_mm_mulhi_epi16(x, r), neg);
  return _mm_max_epi16(_mm_min_epi16(y, _mm_set1_epi16(2047)), _mm_set1_epi16(-2047));
}

// The masks of sixteen levels: saturated to bytes, a level keeps its zero
// test and whether its magnitude passes 1.
ORV_QUANT_AVX2 uint64_t NonZeroBytes(__m128i a, __m128i b, int i) {
  const uint32_t zeros = static_cast<uint32_t>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_packs_epi16(a, b), _mm_setzero_si128())));
  return uint64_t(~zeros & 0xFFFFu) << (16 * i);
}
ORV_QUANT_AVX2 uint64_t LargeBytes(__m128i a, __m128i b, int i) {
  const __m128i mag = _mm_packs_epi16(_mm_abs_epi16(a), _mm_abs_epi16(b));
  return uint64_t(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(mag, _mm_set1_epi8(1))))) << (16 * i);
}

template <bool kIntra, bool kLarge>
ORV_QUANT_AVX2 void QuantiseMacroblockBodyAvx2(const int16_t* src, int16_t* levels, uint64_t* nonZero, uint64_t* large,
                                               const uint16_t* reciprocal, const uint16_t* matrix, int32_t scale) {
  RoundingTerms t;
  const __m128i s = _mm_set1_epi16(static_cast<int16_t>(kIntra ? scale : 1 + 2 * ((scale + 1) & 1)));
  for (int k = 0; k < 8; ++k) {
    const __m128i w = Load(matrix + 8 * k);
    SetRoundingTerms(t, k, kIntra ? _mm_adds_epi16(w, _mm_mullo_epi16(w, s)) : _mm_mullo_epi16(w, s));
  }
  for (int b = 0; b < 6; ++b, src += 64, levels += 64) {
    uint64_t nz = 0, lg = 0;
    for (int k = 0; k < 8; k += 2) {
      __m128i l0 = QuantiseLanesAvx2(Load(src + 8 * k), t.positive[k], t.negated[k], Load(reciprocal + 8 * k));
      const __m128i l1 =
          QuantiseLanesAvx2(Load(src + 8 * k + 8), t.positive[k + 1], t.negated[k + 1], Load(reciprocal + 8 * k + 8));
      if (kIntra && k == 0) {
        // The DC: c / 8 rounded to nearest.
        const int32_t c = src[0];
        int32_t v = c >= 0 ? c + 4 : c - 4;
        v = (v > 32767 ? 32767 : (v < -32768 ? -32768 : v)) >> 3;
        l0 = _mm_insert_epi16(l0, v > 2047 ? 2047 : (v < -2047 ? -2047 : v), 0);
      }
      Store(levels + 8 * k, l0);
      Store(levels + 8 * k + 8, l1);
      nz |= NonZeroBytes(l0, l1, k / 2);
      if (kLarge) lg |= LargeBytes(l0, l1, k / 2);
    }
    nonZero[b] = nz;
    if (kLarge) large[b] = lg;
  }
}

template <bool kIntra>
__attribute__((target("avx2"))) void QuantiseMacroblockAvx2(const int16_t* src, int16_t* levels, uint64_t* nonZero,
                                                            uint64_t* large, const uint16_t* reciprocal,
                                                            const uint16_t* matrix, int32_t scale) {
  if (large) QuantiseMacroblockBodyAvx2<kIntra, true>(src, levels, nonZero, large, reciprocal, matrix, scale);
  else QuantiseMacroblockBodyAvx2<kIntra, false>(src, levels, nonZero, large, reciprocal, matrix, scale);
}

// |level| (2|level| + 1 on the non-intra side) x W x scale >> shift, the
// sign of the level put back (0 for level 0), saturated to -2048..2047:
// from the 32-bit product's halves, a high half above zero saturating.
ORV_QUANT_AVX2 __m128i ReconstructAvx2(__m128i m, __m128i level, __m128i ws, int shift) {
  const __m128i lo = _mm_mullo_epi16(m, ws), hi = _mm_mulhi_epi16(m, ws);
  __m128i r = _mm_or_si128(_mm_srl_epi16(lo, _mm_cvtsi32_si128(shift)), _mm_cmpgt_epi16(hi, _mm_setzero_si128()));
  r = _mm_sign_epi16(_mm_min_epu16(r, _mm_set1_epi16(2048)), level);
  return _mm_min_epi16(r, _mm_set1_epi16(2047));
}

template <bool kIntra>
__attribute__((target("avx2"))) void DequantiseMacroblockAvx2(const int16_t* levels, int16_t* rec,
                                                              const uint16_t* matrix, int32_t scale,
                                                              int32_t codedBlockPattern) {
  const __m128i s = _mm_set1_epi16(static_cast<int16_t>(scale));
  __m128i ws[8];
  for (int k = 0; k < 8; ++k) ws[k] = _mm_mullo_epi16(Load(matrix + 8 * k), s);
  for (int b = 0; b < 6; ++b, levels += 64, rec += 64) {
    if (!(codedBlockPattern & (1 << (5 - b)))) {
      ZeroBlock(rec);
      continue;
    }
    __m128i v[8];
    for (int k = 0; k < 8; ++k) {
      const __m128i l = Load(levels + 8 * k);
      const __m128i mag = _mm_abs_epi16(l);
      v[k] = kIntra ? ReconstructAvx2(mag, l, ws[k], 4)
                    : ReconstructAvx2(_mm_add_epi16(_mm_add_epi16(mag, mag), _mm_set1_epi16(1)), l, ws[k], 5);
    }
    if (kIntra) {
      int32_t dc = levels[0] * 8;
      dc = dc > 2047 ? 2047 : (dc < -2048 ? -2048 : dc);
      v[0] = _mm_insert_epi16(v[0], dc, 0);
    }
    StoreWithMismatchControl(rec, v);
  }
}

// The block kernels: the SSE2 tier's bodies.
#define ORV_QUANT_AVX2_TIER(name, ret, params, args) \
  __attribute__((target("avx2"))) ret name##Avx2 params { return name##Body args; }
ORV_QUANT_KERNELS(ORV_QUANT_AVX2_TIER)

}  // namespace

void InstallAvx2QuantiserKernels(QuantiserKernels* k) { ORV_INSTALL_QUANT_TIER(k, Avx2); }

}  // namespace venc::quant
