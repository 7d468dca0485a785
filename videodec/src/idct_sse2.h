// The full-size inverse transforms in eight 16-bit lanes, shared by the
// SSE2 kernels (idct_sse2.cpp) and their AVX2 twins (idct_avx2.cpp), which
// compile the same bodies for that processor: the same saturating and
// truncating steps as the portable versions, bit for bit.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "idct_ops_sse2.h"

namespace vdec::idct_sse2 {

// rnd(k1 a + k2 b) per lane.
inline V Rnd2(V a, V b, int16_t k1, int16_t k2) {
  V pair = _mm_set1_epi32(int32_t(uint16_t(k1)) | (int32_t(uint16_t(k2)) << 16));
  V half = _mm_set1_epi32(16384);
  V lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), pair), half), 15);
  V hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), pair), half), 15);
  return _mm_packs_epi32(lo, hi);
}

inline V FinalRound(V y) {
  V negative = _mm_cmpgt_epi16(_mm_setzero_si128(), y);
  return _mm_srai_epi16(_mm_adds_epi16(y, _mm_add_epi16(K(16), negative)), 5);
}

inline void P8(const V x[8], V b, bool final, V y[8]) {
  V g = Rnd2(x[2], x[6], 21407, 8867);
  V h = Rnd2(x[2], x[6], 8867, -21407);
  V e = _mm_srai_epi16(x[0], 1), f = _mm_srai_epi16(x[4], 1);
  V S = Add(Add(e, f), b), D = Sub(e, f);
  V e0 = Add(S, g), e3 = Sub(S, g), e1 = Add(D, h), e2 = Sub(D, h);
  V r1 = Rnd2(x[1], x[7], 22725, 4520);
  V r2 = Rnd2(x[1], x[7], 4520, -22725);
  V r3 = Rnd2(x[5], x[3], 19266, -12873);
  V r4 = Rnd2(x[3], x[5], 19266, 12873);
  V p = Add(r1, r4), q = Add(r2, r3), A = Sub(r2, r3), B = Sub(r1, r4);
  V m = Rnd2(A, B, 23170, 23170), n = Rnd2(B, A, 23170, -23170);
  const V even[4] = {e0, e1, e2, e3}, odd[4] = {p, m, n, q};
  Butterfly8<0>(even, odd, y);
  if (final)
    for (int i = 0; i < 8; ++i) y[i] = FinalRound(y[i]);
}

// Four-input forms: lanes are whatever the caller loaded; only x[0..3] read.
template <int S>
inline void L4(const V x[4], V b, V y[8]) {
  V a0 = MulHi<23170>(Add(x[0], b));
  V c2 = MulHi<30274>(x[2]), c6 = MulHi<12540>(x[2]);
  V e0 = Add(a0, c2), e3 = Sub(a0, c2), e1 = Add(a0, c6), e2 = Sub(a0, c6);
  V o0 = Add(MulHi<32138>(x[1]), MulHi<27246>(x[3]));
  V o1 = Sub(MulHi<27246>(x[1]), MulHi<6393>(x[3]));
  V o2 = Sub(MulHi<18205>(x[1]), MulHi<32138>(x[3]));
  V o3 = Sub(MulHi<6393>(x[1]), MulHi<18205>(x[3]));
  const V even[4] = {e0, e1, e2, e3}, odd[4] = {o0, o1, o2, o3};
  Butterfly8<S>(even, odd, y);
}

inline void P4(const V x[4], V b, bool final, V y[8]) {
  const V zero = _mm_setzero_si128();
  V g = Rnd2(x[2], zero, 21407, 0), h = Rnd2(x[2], zero, 8867, 0);
  V e = Add(_mm_srai_epi16(x[0], 1), b);
  V e0 = Add(e, g), e3 = Sub(e, g), e1 = Add(e, h), e2 = Sub(e, h);
  V o0 = Rnd2(x[1], x[3], 22725, 19266);
  V o1 = Rnd2(x[1], x[3], 19266, -4520);
  V o2 = Rnd2(x[1], x[3], 12873, -22725);
  V o3 = Rnd2(x[1], x[3], 4520, -12873);
  const V even[4] = {e0, e1, e2, e3}, odd[4] = {o0, o1, o2, o3};
  Butterfly8<0>(even, odd, y);
  if (final)
    for (int i = 0; i < 8; ++i) y[i] = FinalRound(y[i]);
}

inline void Load(const int16_t* b, V x[8]) {
  for (int u = 0; u < 8; ++u) x[u] = _mm_loadu_si128(reinterpret_cast<const V*>(b + 8 * u));
}
inline void Store(int16_t* b, const V y[8]) {
  for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<V*>(b + 8 * i), y[i]);
}

// The two passes of a transform: row u of the block holds the eight v of
// that u, so `first` works with the lanes as v (the DC bias in lane 0) and
// gives g[x]; the transpose turns that into g[v] with the lanes as x, and
// `second` gives y[line]. The four-input forms read rows u = 0..3 only;
// lanes v = 4..7 reach only unused rows.
template <int16_t kDcBias, class First, class Second>
inline void TwoPass(int16_t* b, First first, Second second) {
  V x[8], g[8], y[8];
  Load(b, x);
  first(x, _mm_setr_epi16(kDcBias, 0, 0, 0, 0, 0, 0, 0), g);
  Transpose(g);
  second(g, _mm_setzero_si128(), y);
  Store(b, y);
}

// The passes go in as lambdas, not as function pointers: each is then
// inlined into its transform and the vectors stay in registers.
inline void Fast(int16_t* b) {
  TwoPass<64>(
      b, [](const V* x, V bias, V* y) { F8<0>(x, bias, y); }, [](const V* x, V bias, V* y) { F8<3>(x, bias, y); });
}

inline void Precise(int16_t* b) {
  TwoPass<1>(
      b, [](const V* x, V bias, V* y) { P8(x, bias, false, y); },
      [](const V* x, V bias, V* y) { P8(x, bias, true, y); });
}

inline void FastLow(int16_t* b) {
  TwoPass<64>(
      b, [](const V* x, V bias, V* y) { L4<0>(x, bias, y); }, [](const V* x, V bias, V* y) { L4<4>(x, bias, y); });
}

inline void PreciseLow(int16_t* b) {
  TwoPass<1>(
      b, [](const V* x, V bias, V* y) { P4(x, bias, false, y); },
      [](const V* x, V bias, V* y) { P4(x, bias, true, y); });
}

}  // namespace vdec::idct_sse2
