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
inline V MulHi(V a, int16_t k) { return _mm_mulhi_epi16(a, K(k)); }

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
  V a = MulHi(Add(x[1], x[7]), 4520);
  V t1 = Add(MulHi(x[1], 18205), a);
  V t2 = Sub(a, MulHi(x[7], 27246));
  V c = MulHi(Add(x[3], x[5]), 19266);
  V t3 = Sub(c, MulHi(x[3], 32138));
  V t4 = Sub(c, MulHi(x[5], 6393));
  V p = Add(t1, t4), q = Add(t3, t2), r = Sub(t1, t4), w = Sub(t2, t3);
  V mh = MulHi(Add(r, w), 23170), nh = MulHi(Sub(r, w), 23170);
  V m = Add(mh, mh), n = Add(nh, nh);
  V e = _mm_srai_epi16(Add(x[0], b), 2), f = _mm_srai_epi16(x[4], 2);
  V g = MulHi(Add(x[2], x[6]), 8867);
  V h = Add(MulHi(x[2], 12540), g);
  V k = Sub(g, MulHi(x[6], 30274));
  V ef = Add(e, f), df = Sub(e, f);
  V e0 = Add(ef, h), e3 = Sub(ef, h), e1 = Add(df, k), e2 = Sub(df, k);
  const V even[4] = {e0, e1, e2, e3}, odd[4] = {p, m, n, q};
  Butterfly8<S>(even, odd, y);
}

}  // namespace vdec::idct_sse2
