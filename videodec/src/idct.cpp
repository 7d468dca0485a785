// Inverse transforms, portable versions. All additions of 16-bit values
// saturate, mulhi keeps the upper half of the signed product and every
// shift is arithmetic, as the SIMD versions do lane by lane.
#include <algorithm>

#include "idct_ops.h"
#include "kernels.h"
#include "win32/system.h"

namespace vdec {

namespace {

using namespace idct;

// Four-input form of the fast transform (low frequencies only).
void L4(const int16_t x[4], int16_t b, int s, int16_t y[8]) {
  // 23170 / 65536 is about 0.354, so this scales the DC term by 1 / (2 * sqrt 2); two passes give
  // 1/8, and the shift by 4 that closes the second pass makes it 1/128.
  int16_t a0 = MulHi(Add(x[0], b), 23170);
  int16_t c2 = MulHi(x[2], 30274), c6 = MulHi(x[2], 12540);
  int16_t e0 = Add(a0, c2), e3 = Sub(a0, c2), e1 = Add(a0, c6), e2 = Sub(a0, c6);
  int16_t o0 = Add(MulHi(x[1], 32138), MulHi(x[3], 27246));
  int16_t o1 = Sub(MulHi(x[1], 27246), MulHi(x[3], 6393));
  int16_t o2 = Sub(MulHi(x[1], 18205), MulHi(x[3], 32138));
  int16_t o3 = Sub(MulHi(x[1], 6393), MulHi(x[3], 18205));
  const int16_t even[4] = {e0, e1, e2, e3}, odd[4] = {o0, o1, o2, o3};
  Butterfly8(even, odd, s, y);
}

// Divides by 32 with halves going away from zero: 16 gives 32 >> 5 = 1 and -16 gives -1 >> 5 = -1,
// where adding 16 to both would turn -16 into 0.
inline int16_t FinalRound(int16_t y) {
  return y >= 0 ? int16_t(Add(y, 16) >> 5) : int16_t(Add(y, 15) >> 5);
}

// Precise eight-point transform (times the square root of 2).
void P8(const int16_t x[8], int16_t b, bool final, int16_t y[8]) {
  // Each pair of products is summed in 32 bits and rounded once. The largest case, 2 * 23170 *
  // 32768 or about 1.52e9 for m and n, still fits a signed 32-bit integer.
  int16_t g = Rnd(21407 * x[2] + 8867 * x[6]);
  int16_t h = Rnd(8867 * x[2] - 21407 * x[6]);
  int16_t e = int16_t(x[0] >> 1), f = int16_t(x[4] >> 1);
  int16_t S = Add(Add(e, f), b), D = Sub(e, f);
  int16_t e0 = Add(S, g), e3 = Sub(S, g), e1 = Add(D, h), e2 = Sub(D, h);
  int16_t r1 = Rnd(22725 * x[1] + 4520 * x[7]);
  int16_t r2 = Rnd(4520 * x[1] - 22725 * x[7]);
  int16_t r3 = Rnd(19266 * x[5] - 12873 * x[3]);
  int16_t r4 = Rnd(19266 * x[3] + 12873 * x[5]);
  int16_t p = Add(r1, r4), q = Add(r2, r3), A = Sub(r2, r3), B = Sub(r1, r4);
  // 23170 / 32768 is about 1 / sqrt 2: m is (A + B) / sqrt 2 and n is (B - A) / sqrt 2, the two
  // middle odd terms.
  int16_t m = Rnd(23170 * A + 23170 * B), n = Rnd(23170 * B - 23170 * A);
  const int16_t even[4] = {e0, e1, e2, e3}, odd[4] = {p, m, n, q};
  Butterfly8(even, odd, 0, y);
  if (final)
    for (int i = 0; i < 8; ++i) y[i] = FinalRound(y[i]);
}

// P8 with x[4..7] taken as zero, but each odd term is rounded once, so results can differ
// slightly: x[1] = x[3] = 1 gives o0 = 1 here and p = 2 in P8.
void P4(const int16_t x[4], int16_t b, bool final, int16_t y[8]) {
  int16_t g = Rnd(21407 * x[2]), h = Rnd(8867 * x[2]);
  int16_t e = Add(int16_t(x[0] >> 1), b);
  int16_t e0 = Add(e, g), e3 = Sub(e, g), e1 = Add(e, h), e2 = Sub(e, h);
  int16_t o0 = Rnd(22725 * x[1] + 19266 * x[3]);
  int16_t o1 = Rnd(19266 * x[1] - 4520 * x[3]);
  int16_t o2 = Rnd(12873 * x[1] - 22725 * x[3]);
  int16_t o3 = Rnd(4520 * x[1] - 12873 * x[3]);
  const int16_t even[4] = {e0, e1, e2, e3}, odd[4] = {o0, o1, o2, o3};
  Butterfly8(even, odd, 0, y);
  if (final)
    for (int i = 0; i < 8; ++i) y[i] = FinalRound(y[i]);
}

}  // namespace

// The bias of 64 is half of the total divisor 128 (shifts of 2, 2 and 3) and enters only at b[0]:
// 800 becomes 864, then 216, 54 and 6.
void IdctFastC(int16_t* b) {
  Separable<8, 8, 8, 8>(
      b, [](const int16_t* x, int v, int16_t* y) { F8(x, v == 0 ? 64 : 0, 0, y); },
      [](const int16_t* x, int16_t* y) { F8(x, 0, 3, y); });
}

// Reads only the 4 by 4 low-frequency corner yet overwrites all 64 words. L4's gain is sqrt 2
// times F8's in each pass, hence a closing shift of 4 instead of 3.
void IdctFastLowC(int16_t* b) {
  Separable<4, 4, 8, 8>(
      b, [](const int16_t* x, int v, int16_t* y) { L4(x, v == 0 ? 64 : 0, 0, y); },
      [](const int16_t* x, int16_t* y) { L4(x, 0, 4, y); });
}

void IdctPreciseC(int16_t* b) {
  Separable<8, 8, 8, 8>(
      b, [](const int16_t* x, int v, int16_t* y) { P8(x, v == 0 ? 1 : 0, false, y); },
      [](const int16_t* x, int16_t* y) { P8(x, 0, true, y); });
}

void IdctPreciseLowC(int16_t* b) {
  Separable<4, 4, 8, 8>(
      b, [](const int16_t* x, int v, int16_t* y) { P4(x, v == 0 ? 1 : 0, false, y); },
      [](const int16_t* x, int16_t* y) { P4(x, 0, true, y); });
}

// Same scale as the full transforms, for a block with only b[0] set. The saturating addition keeps
// 32767 at 255 instead of wrapping negative.
void IdctDcC(int16_t* b) {
  int16_t v = int16_t(Add(b[0], 64) >> 7);
  for (int i = 0; i < 64; ++i) b[i] = v;
}

// Later tiers overwrite earlier entries, so the order of the blocks matters; dc stays portable in
// every tier.
void InitIdctKernels(IdctKernels* k, uint32_t features) {
  k->fast = IdctFastC;
  k->fastLow = IdctFastLowC;
  k->precise = IdctPreciseC;
  k->preciseLow = IdctPreciseLowC;
  k->dc = IdctDcC;
  k->halfWidth = IdctHalfWidthC;
  k->quarterWidth = IdctQuarterWidthC;
  k->halfSize = IdctHalfSizeC;
  if (features & ORV_CPU_SSE2) {
    k->halfWidth = IdctHalfWidthSse2;
    k->quarterWidth = IdctQuarterWidthSse2;
    k->halfSize = IdctHalfSizeSse2;
    k->fast = IdctFastSse2;
    k->precise = IdctPreciseSse2;
    k->fastLow = IdctFastLowSse2;
    k->preciseLow = IdctPreciseLowSse2;
  }
  // Replaces the full-size entries only; the reduced sizes keep what was set above.
  if (HasAvx2Tier(features)) {
    k->fast = IdctFastAvx2;
    k->precise = IdctPreciseAvx2;
    k->fastLow = IdctFastLowAvx2;
    k->preciseLow = IdctPreciseLowAvx2;
  }
}

}  // namespace vdec
