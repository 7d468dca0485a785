// SSE2 operations of the inverse transforms, shared by the full-size and
// the reduced-size versions: eight 16-bit lanes, each lane computed as the
// portable version computes one value.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "common/transpose_sse2.h"

namespace vdec::idct_sse2 {

typedef __m128i V;

inline V K(int16_t k) { return _mm_set1_epi16(k); }
inline V Add(V a, V b) { return _mm_adds_epi16(a, b); }
inline V Sub(V a, V b) { return _mm_subs_epi16(a, b); }
// A multiplier of the transforms from memory: a build for AVX2 processors
// would otherwise make each one from an immediate in three instructions,
// and keep them in registers that the transforms' values need. The empty
// statement hides the table's contents, so that the load stays a load.
template <int16_t k>
inline V Multiplier() {
  alignas(16) static const int16_t lanes[8] = {k, k, k, k, k, k, k, k};
  const int16_t* p = lanes;
  asm("" : "+r"(p));
  return _mm_load_si128(reinterpret_cast<const V*>(p));
}
template <int16_t k>
inline V MulHi(V a) { return _mm_mulhi_epi16(a, Multiplier<k>()); }

inline void Transpose(V r[8]) { orv::TransposeWords8x8(r); }

// The closing stage of the eight-point transforms from their even part e
// and odd part o: y[i] = e[i] + o[i], y[7 - i] = e[i] - o[i], each shifted
// right by S.
template <int S>
inline void Butterfly8(const V e[4], const V o[4], V y[8]) {
  for (int i = 0; i < 4; ++i) {
    y[i] = _mm_srai_epi16(Add(e[i], o[i]), S);
    y[7 - i] = _mm_srai_epi16(Sub(e[i], o[i]), S);
  }
}

template <int S>
inline void F8(const V x[8], V b, V y[8]) {
  V a = MulHi<4520>(Add(x[1], x[7]));
  V t1 = Add(MulHi<18205>(x[1]), a);
  V t2 = Sub(a, MulHi<27246>(x[7]));
  V c = MulHi<19266>(Add(x[3], x[5]));
  V t3 = Sub(c, MulHi<32138>(x[3]));
  V t4 = Sub(c, MulHi<6393>(x[5]));
  V p = Add(t1, t4), q = Add(t3, t2), r = Sub(t1, t4), w = Sub(t2, t3);
  V mh = MulHi<23170>(Add(r, w)), nh = MulHi<23170>(Sub(r, w));
  V m = Add(mh, mh), n = Add(nh, nh);
  V e = _mm_srai_epi16(Add(x[0], b), 2), f = _mm_srai_epi16(x[4], 2);
  V g = MulHi<8867>(Add(x[2], x[6]));
  V h = Add(MulHi<12540>(x[2]), g);
  V k = Sub(g, MulHi<30274>(x[6]));
  V ef = Add(e, f), df = Sub(e, f);
  V e0 = Add(ef, h), e3 = Sub(ef, h), e1 = Add(df, k), e2 = Sub(df, k);
  const V even[4] = {e0, e1, e2, e3}, odd[4] = {p, m, n, q};
  Butterfly8<S>(even, odd, y);
}

}  // namespace vdec::idct_sse2
