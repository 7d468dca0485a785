// SSE2 twin of the part quantiser; bit-identical to QuantisePartPortable.
// Four subbands at a time, each lane doing QuantiseSample's operations in
// its order: the division in double, rounded to float, the class's A and B
// as a float multiply and add, both codes and the choice by the sign, the
// clamp to the last level as an unsigned comparison.
#include <emmintrin.h>

#include "quantise.h"
#include "tables.h"

namespace orv::audioenc {

namespace {

// The per-subband values of a group of four lanes, made once per part.
struct Lanes {
  __m128d divisorLo, divisorHi;
  __m128 a, b, msb;
  __m128i msbBits, top, on;
};

}  // namespace

void QuantisePartSse2(const int32_t* samples, const int32_t* joint, int32_t jointFrom, const int32_t* scf,
                      const int32_t* quant, const int32_t* msb, const int32_t* steps, uint32_t* codes) {
  Lanes lanes[8];
  for (int g = 0; g < 8; ++g) {
    alignas(16) double divisor[4];
    alignas(16) float a[4], b[4], m[4];
    alignas(16) int32_t bits[4], top[4], on[4];
    for (int j = 0; j < 4; ++j) {
      const int sb = 4 * g + j;
      const bool coded = quant[sb] >= 0;
      divisor[j] = coded ? static_cast<double>(kScaleQ20[scf[sb]]) : 1.0;
      a[j] = coded ? kQuantA[quant[sb]] : 0.0f;
      b[j] = coded ? kQuantB[quant[sb]] : 0.0f;
      m[j] = static_cast<float>(msb[sb]);
      bits[j] = msb[sb];
      // Compared as signed after the sign bit is flipped: unsigned order.
      top[j] = static_cast<int32_t>(static_cast<uint32_t>(steps[sb] - 1) ^ 0x80000000u);
      on[j] = coded ? -1 : 0;
    }
    Lanes& l = lanes[g];
    l.divisorLo = _mm_load_pd(divisor);
    l.divisorHi = _mm_load_pd(divisor + 2);
    l.a = _mm_load_ps(a);
    l.b = _mm_load_ps(b);
    l.msb = _mm_load_ps(m);
    l.msbBits = _mm_load_si128(reinterpret_cast<const __m128i*>(bits));
    l.top = _mm_load_si128(reinterpret_cast<const __m128i*>(top));
    l.on = _mm_load_si128(reinterpret_cast<const __m128i*>(on));
  }
  const __m128i sign = _mm_set1_epi32(static_cast<int32_t>(0x80000000u));
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  for (int blk = 0; blk < 12; ++blk)
    for (int g = 0; g < 8; ++g) {
      const Lanes& l = lanes[g];
      const int at = 32 * blk + 4 * g;
      __m128i x;
      if (4 * g >= jointFrom) {
        x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(joint + at));
      } else if (4 * g + 4 <= jointFrom) {
        x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + at));
      } else {
        alignas(16) int32_t v[4];
        for (int j = 0; j < 4; ++j) v[j] = 4 * g + j >= jointFrom ? joint[at + j] : samples[at + j];
        x = _mm_load_si128(reinterpret_cast<const __m128i*>(v));
      }
      const __m128d lo = _mm_div_pd(_mm_cvtepi32_pd(x), l.divisorLo);
      const __m128d hi = _mm_div_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2))), l.divisorHi);
      __m128 d = _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
      d = _mm_add_ps(_mm_mul_ps(d, l.a), l.b);
      const __m128i nonNegative = _mm_castps_si128(_mm_cmpge_ps(d, zero));
      const __m128i up = _mm_or_si128(_mm_cvttps_epi32(_mm_mul_ps(d, l.msb)), l.msbBits);
      const __m128i down = _mm_cvttps_epi32(_mm_mul_ps(l.msb, _mm_add_ps(d, one)));
      __m128i code = _mm_or_si128(_mm_and_si128(nonNegative, up), _mm_andnot_si128(nonNegative, down));
      const __m128i over = _mm_cmpgt_epi32(_mm_xor_si128(code, sign), l.top);
      const __m128i top = _mm_xor_si128(l.top, sign);
      code = _mm_or_si128(_mm_and_si128(over, top), _mm_andnot_si128(over, code));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(codes + at), _mm_and_si128(code, l.on));
    }
}

}  // namespace orv::audioenc
