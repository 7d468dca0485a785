// Reduced-size inverse transforms, portable versions. Each reads only the
// frequencies its output can show and writes a smaller sample rectangle at
// the top left of the block (lines still eight words apart); the other
// words of the block keep what they held.
#include "idct_ops.h"
#include "kernels.h"

namespace vdec {

namespace {

using namespace idct;

// Four-point horizontal form of the half-width transform.
void W4(const int16_t x[4], int16_t b, int16_t y[4]) {
  int16_t x0 = Add(x[0], b);
  int16_t s = int16_t(Add(x0, x[2]) >> 3), d = int16_t(Sub(x0, x[2]) >> 3);
  int16_t c = Add(MulHi(x[1], 10703), MulHi(x[3], 4433));
  int16_t e = Sub(MulHi(x[1], 4433), MulHi(x[3], 10703));
  y[0] = Add(s, c);
  y[1] = Add(d, e);
  y[2] = Sub(d, e);
  y[3] = Sub(s, c);
}

// Four-point form of the half-size transform.
void H4(const int16_t x[4], int16_t b, int s, int16_t y[4]) {
  int16_t x0 = Add(x[0], b);
  int16_t a = MulHi(Add(x0, x[2]), 23170), c = MulHi(Sub(x0, x[2]), 23170);
  int16_t d = Add(MulHi(x[1], 30274), MulHi(x[3], 12540));
  int16_t e = Sub(MulHi(x[1], 12540), MulHi(x[3], 30274));
  y[0] = int16_t(Add(a, d) >> s);
  y[1] = int16_t(Add(c, e) >> s);
  y[2] = int16_t(Sub(c, e) >> s);
  y[3] = int16_t(Sub(a, d) >> s);
}

}  // namespace

// The reduced-width transforms end with the fast eight-point transform
// down each of their columns.
void IdctHalfWidthC(int16_t* b) {
  Separable<8, 4, 4, 8>(
      b, [](const int16_t* x, int v, int16_t* y) { W4(x, v == 0 ? 64 : 0, y); },
      [](const int16_t* x, int16_t* y) { F8(x, 0, 2, y); });
}

void IdctQuarterWidthC(int16_t* b) {
  Separable<8, 2, 2, 8>(
      b,
      [](const int16_t* x, int v, int16_t* y) {
        const int16_t x0 = Add(x[0], v == 0 ? 64 : 0), x1 = x[1];
        y[0] = int16_t(MulHi(Add(x0, x1), 16384) >> 1);
        y[1] = int16_t(MulHi(Sub(x0, x1), 16384) >> 1);
      },
      [](const int16_t* x, int16_t* y) { F8(x, 0, 2, y); });
}

void IdctHalfSizeC(int16_t* b) {
  Separable<4, 4, 4, 4>(
      b, [](const int16_t* x, int v, int16_t* y) { H4(x, v == 0 ? 64 : 0, 0, y); },
      [](const int16_t* x, int16_t* y) { H4(x, 0, 4, y); });
}

}  // namespace vdec
