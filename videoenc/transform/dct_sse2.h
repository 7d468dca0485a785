// The 16-bit lanes of the fixed-point transforms' SSE2 and AVX2 kernels
// (dct_sse2.cpp, dct_avx2.cpp): saturating additions, high-half
// multiplications and arithmetic shifts as the portable kernels do them,
// the butterflies of both passes, the transpose and the row stores.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "common/transpose_sse2.h"
#include "transform/dct_internal.h"

namespace venc::dct::sse2 {

inline __m128i C(int16_t k) { return _mm_set1_epi16(k); }
inline __m128i Add(__m128i a, __m128i b) { return _mm_adds_epi16(a, b); }
inline __m128i Sub(__m128i a, __m128i b) { return _mm_subs_epi16(a, b); }
inline __m128i Mul(__m128i a, int16_t k) { return _mm_mulhi_epi16(a, C(k)); }

// The butterflies and the transpose are forced inline: called through arrays
// of registers, they would otherwise pass every row through memory.
#define ORV_DCT_INLINE inline __attribute__((always_inline))

ORV_DCT_INLINE void Transpose(__m128i r[8]) { orv::TransposeWords8x8(r); }

template <bool kFirst>
ORV_DCT_INLINE void ForwardButterfly(const __m128i x[8], __m128i out[8]) {
  __m128i s07 = Add(x[0], x[7]), d07 = Sub(x[0], x[7]);
  __m128i s16 = Add(x[1], x[6]), d16 = Sub(x[1], x[6]);
  __m128i s25 = Add(x[2], x[5]), d25 = Sub(x[2], x[5]);
  __m128i s34 = Add(x[3], x[4]), d34 = Sub(x[3], x[4]);
  __m128i e0 = Add(s07, s34), e1 = Sub(s07, s34), e2 = Add(s16, s25), e3 = Sub(s16, s25);
  __m128i y0 = Add(e0, e2), y4 = Sub(e0, e2);
  __m128i g = Sub(e1, e3);
  __m128i m = _mm_slli_epi16(Mul(e3, 23170), 2);
  __m128i y2 = Mul(Add(g, m), 21406);
  __m128i y6 = Mul(Sub(g, m), 8866);
  __m128i p = Mul(Add(d07, d34), 19265);
  __m128i a3 = Sub(p, Mul(d34, 32137));
  __m128i b3 = Sub(p, Mul(d07, 6393));
  __m128i r = Mul(Add(d16, d25), 22725);
  __m128i a1 = Sub(r, Mul(d16, 18204));
  __m128i b1 = Sub(r, Mul(d25, 27244));
  __m128i y3 = Sub(a3, a1), y5 = Sub(b3, b1);
  __m128i sa = Add(a3, a1), sb = Add(b3, b1);
  __m128i h1 = Mul(Add(sa, sb), 23170);
  __m128i h7 = Mul(Sub(sa, sb), 23170);
  if (kFirst) {
    out[0] = _mm_srai_epi16(y0, 2);
    out[4] = _mm_srai_epi16(y4, 2);
    out[2] = y2;
    out[6] = y6;
    out[3] = y3;
    out[5] = y5;
    out[1] = _mm_slli_epi16(h1, 1);
    out[7] = _mm_slli_epi16(h7, 1);
  } else {
    out[0] = _mm_srai_epi16(y0, 4);
    out[4] = _mm_srai_epi16(y4, 4);
    out[2] = _mm_srai_epi16(y2, 2);
    out[6] = _mm_srai_epi16(y6, 2);
    out[3] = _mm_srai_epi16(y3, 2);
    out[5] = _mm_srai_epi16(y5, 2);
    out[1] = _mm_srai_epi16(h1, 1);
    out[7] = _mm_srai_epi16(h7, 1);
  }
}

ORV_DCT_INLINE void InverseButterfly(const __m128i X[8], __m128i y[8]) {
  __m128i p17 = Mul(Add(X[1], X[7]), 4520);
  __m128i u1 = Add(Mul(X[1], 18205), p17);
  __m128i u7 = Sub(p17, Mul(X[7], 27246));
  __m128i p35 = Mul(Add(X[3], X[5]), 19266);
  __m128i u3 = Sub(p35, Mul(X[3], 32138));
  __m128i u5 = Sub(p35, Mul(X[5], 6393));
  __m128i b0 = Add(u1, u5), b3 = Add(u3, u7);
  __m128i q = Sub(u1, u5), w = Sub(u7, u3);
  __m128i m1 = _mm_slli_epi16(Mul(Add(q, w), 23170), 1);
  __m128i m2 = _mm_slli_epi16(Mul(Sub(q, w), 23170), 1);
  __m128i z0 = _mm_srai_epi16(X[0], 2), z4 = _mm_srai_epi16(X[4], 2);
  __m128i a0 = Add(z0, z4), a1 = Sub(z0, z4);
  __m128i p26 = Mul(Add(X[2], X[6]), 8867);
  __m128i c2 = Add(Mul(X[2], 12540), p26);
  __m128i c6 = Sub(p26, Mul(X[6], 30274));
  __m128i t0 = Add(a0, c2), t3 = Sub(a0, c2), t1 = Add(a1, c6), t2 = Sub(a1, c6);
  y[0] = Add(t0, b0);
  y[7] = Sub(t0, b0);
  y[1] = Add(t1, m1);
  y[6] = Sub(t1, m1);
  y[2] = Add(t2, m2);
  y[5] = Sub(t2, m2);
  y[3] = Add(t3, b3);
  y[4] = Sub(t3, b3);
}

// A block of zero coefficients transforms to zero samples (the rounding
// term alone never reaches a sample): those blocks, every block a
// reconstruction leaves uncoded, only store zeros.
ORV_DCT_INLINE bool AllZero(const __m128i s[8]) {
  const __m128i any = _mm_or_si128(_mm_or_si128(_mm_or_si128(s[0], s[1]), _mm_or_si128(s[2], s[3])),
                                   _mm_or_si128(_mm_or_si128(s[4], s[5]), _mm_or_si128(s[6], s[7])));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF;
}

template <int kPlace>
ORV_DCT_INLINE void StoreRows(int16_t* dst, const __m128i y[8]) {
  int16_t* rows[8];
  if (kPlace == 0) FrameRows(dst, rows);
  else FieldRows(dst + (kPlace == 2 ? 8 : 0), rows);
  for (int r = 0; r < 8; ++r) _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[r]), y[r]);
}

template <int kPlace>
ORV_DCT_INLINE void StoreZeroRows(int16_t* dst) {
  const __m128i z[8] = {};
  StoreRows<kPlace>(dst, z);
}

}  // namespace venc::dct::sse2
