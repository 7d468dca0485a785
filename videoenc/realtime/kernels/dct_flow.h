// The one-dimensional stages of the real-time forward and inverse DCT,
// written once over a lane type L: L::V holds one 16-bit lane (Scalar) or
// eight (the SSE2 lanes of lanes_sse2.h), and L supplies the saturating
// Add/Sub, MulHi, the wrapping Shl<n> and the arithmetic Sar<n>. The
// portable kernels and their SSE2 twins run the same operations in the
// same order; only loading, transposing and storing differ.
#pragma once

#include <cstdint>

#include "realtime/kernels/lanes.h"

namespace rtvenc::dct {

// One lane at a time.
struct Scalar {
  using V = int16_t;
  static V Add(V a, V b) { return lane::Add(a, b); }
  static V Sub(V a, V b) { return lane::Sub(a, b); }
  static V MulHi(V a, int16_t k) { return lane::MulHi(a, k); }
  template <int N>
  static V Shl(V a) { return lane::Shl(a, N); }
  template <int N>
  static V Sar(V a) { return lane::Sar(a, N); }
};

// Q15 constants of the forward transform (value x 32768); the 720 and 480
// members use set A, all others set B.
struct FdctConstants {
  int16_t c4, c4c2, c4s2, c4c3, c4c1, c1, s1, c3, s3;
};
inline constexpr FdctConstants kFdctSetA{23170, 21406, 8866, 19265, 22725, 32137, 6393, 27244, 18204};
inline constexpr FdctConstants kFdctSetB{23170, 21406, 8866, 19265, 22725, 32138, 6393, 27246, 18205};

// The forward procedure on x0..x7 (one column in the first pass, one
// frequency row in the second), giving frequencies y0..y7. The first pass
// takes the even sums down by 2 bits and doubles y1 and y7; the second
// takes y0 and y4 down by 4, y2, y3, y5, y6 by 2 and y1, y7 by 1.
template <class L, bool Second>
inline void ForwardStage(const typename L::V* x, typename L::V* y, const FdctConstants& k) {
  using V = typename L::V;
  const V s0 = L::Add(x[0], x[7]), d0 = L::Sub(x[0], x[7]);
  const V s1 = L::Add(x[1], x[6]), d1 = L::Sub(x[1], x[6]);
  const V s2 = L::Add(x[2], x[5]), d2 = L::Sub(x[2], x[5]);
  const V s3 = L::Add(x[3], x[4]), d3 = L::Sub(x[3], x[4]);
  const V a = L::Add(s0, s3), c = L::Sub(s0, s3), b = L::Add(s1, s2), e = L::Sub(s1, s2);
  const V t = L::template Shl<2>(L::MulHi(e, k.c4));
  constexpr int kEven = Second ? 4 : 2;
  y[0] = L::template Sar<kEven>(L::Add(a, b));
  y[4] = L::template Sar<kEven>(L::Sub(a, b));
  const V g = L::Sub(c, e);
  V y2 = L::MulHi(L::Add(g, t), k.c4c2), y6 = L::MulHi(L::Sub(g, t), k.c4s2);
  const V p = L::MulHi(L::Add(d0, d3), k.c4c3), q = L::MulHi(L::Add(d1, d2), k.c4c1);
  const V r3 = L::Sub(p, L::MulHi(d3, k.c1)), r0 = L::Sub(p, L::MulHi(d0, k.s1));
  const V q1 = L::Sub(q, L::MulHi(d1, k.s3)), q2 = L::Sub(q, L::MulHi(d2, k.c3));
  V y3 = L::Sub(r3, q1), y5 = L::Sub(r0, q2);
  const V u1 = L::Add(r3, q1), u2 = L::Add(r0, q2);
  V y1 = L::MulHi(L::Add(u1, u2), k.c4), y7 = L::MulHi(L::Sub(u1, u2), k.c4);
  if constexpr (Second) {
    y2 = L::template Sar<2>(y2), y6 = L::template Sar<2>(y6);
    y3 = L::template Sar<2>(y3), y5 = L::template Sar<2>(y5);
    y1 = L::template Sar<1>(y1), y7 = L::template Sar<1>(y7);
  } else {
    y1 = L::template Shl<1>(y1), y7 = L::template Shl<1>(y7);
  }
  y[1] = y1, y[2] = y2, y[3] = y3, y[5] = y5, y[6] = y6, y[7] = y7;
}

// The inverse butterfly: frequencies t0..t7 to positions o0..o7, a
// fixed-point eight-point inverse DCT scaled by 1/sqrt(2).
template <class L>
inline void InverseStage(const typename L::V* t, typename L::V* o) {
  using V = typename L::V;
  const V a = L::MulHi(L::Add(t[1], t[7]), 4520), b = L::MulHi(t[1], 18205), c = L::MulHi(t[7], 27246);
  const V d = L::MulHi(L::Add(t[3], t[5]), 19266), e = L::MulHi(t[3], 32138), f = L::MulHi(t[5], 6393);
  const V p1 = L::Add(b, a), p2 = L::Sub(a, c), q1 = L::Sub(d, e), q2 = L::Sub(d, f);
  const V s0 = L::Add(p1, q2), s3 = L::Sub(p1, q2), s1 = L::Add(q1, p2), s2 = L::Sub(p2, q1);
  const V r1 = L::template Shl<1>(L::MulHi(L::Add(s3, s2), 23170));
  const V r2 = L::template Shl<1>(L::MulHi(L::Sub(s3, s2), 23170));
  const V e0 = L::template Sar<2>(t[0]), e4 = L::template Sar<2>(t[4]);
  const V g = L::MulHi(t[2], 12540), h = L::MulHi(L::Add(t[2], t[6]), 8867), k = L::MulHi(t[6], 30274);
  const V w0 = L::Add(e0, e4), w1 = L::Sub(e0, e4), m1 = L::Add(g, h), m2 = L::Sub(h, k);
  const V a0 = L::Add(w0, m1), a3 = L::Sub(w0, m1), a1 = L::Add(w1, m2), a2 = L::Sub(w1, m2);
  o[0] = L::Add(a0, s0), o[7] = L::Sub(a0, s0);
  o[1] = L::Add(a1, r1), o[6] = L::Sub(a1, r1);
  o[2] = L::Add(a2, r2), o[5] = L::Sub(a2, r2);
  o[3] = L::Add(a3, s1), o[4] = L::Sub(a3, s1);
}

// Rounding addend of the inverse transform's scaled DC.
inline constexpr int16_t kIdctRounding = 64;

}  // namespace rtvenc::dct
