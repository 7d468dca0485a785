// Scalar operations of the inverse transforms, shared by the full-size and
// the reduced-size versions: saturating 16-bit additions, the upper half of
// a signed product, arithmetic shifts, and the fast eight-point transform.
#pragma once

#include <algorithm>
#include <cstdint>

namespace vdec::idct {

inline int16_t Sat(int32_t v) { return int16_t(std::clamp(v, -32768, 32767)); }
inline int16_t Add(int16_t a, int16_t b) { return Sat(int32_t(a) + b); }
inline int16_t Sub(int16_t a, int16_t b) { return Sat(int32_t(a) - b); }
inline int16_t MulHi(int16_t a, int32_t k) { return int16_t((int32_t(a) * k) >> 16); }
// Sum of two products rounded by 2^15, saturated.
inline int16_t Rnd(int32_t s) { return Sat((s + 16384) >> 15); }

// The closing stage of the eight-point transforms from their even part e
// and odd part o: y[i] = e[i] + o[i], y[7 - i] = e[i] - o[i], each shifted
// right by s.
inline void Butterfly8(const int16_t e[4], const int16_t o[4], int s, int16_t y[8]) {
  for (int i = 0; i < 4; ++i) {
    y[i] = int16_t(Add(e[i], o[i]) >> s);
    y[7 - i] = int16_t(Sub(e[i], o[i]) >> s);
  }
}

// The two passes of a separable transform on a block whose lines are eight
// words apart: `first(x, v, g[v])` on the U coefficients x[u] = b[8u + v] of
// each of the first V columns (v tells the DC column), giving X values
// each; then `second(x, y)` down each of those X columns of g, whose L
// results go back to lines 0..L-1 of that column.
template <int V, int U, int X, int L, class First, class Second>
inline void Separable(int16_t* b, First first, Second second) {
  int16_t g[V][X];
  for (int v = 0; v < V; ++v) {
    int16_t x[U];
    for (int u = 0; u < U; ++u) x[u] = b[8 * u + v];
    first(x, v, g[v]);
  }
  for (int c = 0; c < X; ++c) {
    int16_t x[V], y[L];
    for (int v = 0; v < V; ++v) x[v] = g[v][c];
    second(x, y);
    for (int line = 0; line < L; ++line) b[8 * line + c] = y[line];
  }
}

// Fast eight-point transform.
inline void F8(const int16_t x[8], int16_t b, int s, int16_t y[8]) {
  int16_t a = MulHi(Add(x[1], x[7]), 4520);
  int16_t t1 = Add(MulHi(x[1], 18205), a);
  int16_t t2 = Sub(a, MulHi(x[7], 27246));
  int16_t c = MulHi(Add(x[3], x[5]), 19266);
  int16_t t3 = Sub(c, MulHi(x[3], 32138));
  int16_t t4 = Sub(c, MulHi(x[5], 6393));
  int16_t p = Add(t1, t4), q = Add(t3, t2), r = Sub(t1, t4), w = Sub(t2, t3);
  int16_t mh = MulHi(Add(r, w), 23170), nh = MulHi(Sub(r, w), 23170);
  int16_t m = Add(mh, mh), n = Add(nh, nh);
  int16_t e = int16_t(Add(x[0], b) >> 2), f = int16_t(x[4] >> 2);
  int16_t g = MulHi(Add(x[2], x[6]), 8867);
  int16_t h = Add(MulHi(x[2], 12540), g);
  int16_t k = Sub(g, MulHi(x[6], 30274));
  int16_t e0 = Add(Add(e, f), h), e3 = Sub(Add(e, f), h);
  int16_t e1 = Add(Sub(e, f), k), e2 = Sub(Sub(e, f), k);
  const int16_t even[4] = {e0, e1, e2, e3}, odd[4] = {p, m, n, q};
  Butterfly8(even, odd, s, y);
}

}  // namespace vdec::idct
