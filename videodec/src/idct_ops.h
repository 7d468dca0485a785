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
  y[0] = int16_t(Add(e0, p) >> s);
  y[1] = int16_t(Add(e1, m) >> s);
  y[2] = int16_t(Add(e2, n) >> s);
  y[3] = int16_t(Add(e3, q) >> s);
  y[4] = int16_t(Sub(e3, q) >> s);
  y[5] = int16_t(Sub(e2, n) >> s);
  y[6] = int16_t(Sub(e1, m) >> s);
  y[7] = int16_t(Sub(e0, p) >> s);
}

}  // namespace vdec::idct
