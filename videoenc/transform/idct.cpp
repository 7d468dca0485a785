// Inverse DCT block kernels, portable versions: the 16-bit fixed-point
// transform and the 32-bit integer transform.
#include "transform/dct_internal.h"

namespace venc::dct {

namespace {

// One pass with a DC gain of 1/4. Each rotation needs three multiplications by sharing a product:
// p17 serves both u1 and u7. Saturations and truncations must keep the order of the SSE2
// butterfly, or the two stop agreeing bit for bit.
void InverseButterfly(const int16_t X[8], int16_t y[8]) {
  int16_t p17 = MulHi(Sat(X[1] + X[7]), 4520);
  int16_t u1 = Sat(MulHi(X[1], 18205) + p17);
  int16_t u7 = Sat(p17 - MulHi(X[7], 27246));
  int16_t p35 = MulHi(Sat(X[3] + X[5]), 19266);
  int16_t u3 = Sat(p35 - MulHi(X[3], 32138));
  int16_t u5 = Sat(p35 - MulHi(X[5], 6393));
  int16_t b0 = Sat(u1 + u5), b3 = Sat(u3 + u7);
  int16_t q = Sat(u1 - u5), w = Sat(u7 - u3);
  // The factor wanted is 1/sqrt(2), but 46341 exceeds a signed 16-bit multiplier, so half of it is
  // used and the product doubled.
  int16_t m1 = Wrap(MulHi(Sat(q + w), 23170) * 2);
  int16_t m2 = Wrap(MulHi(Sat(q - w), 23170) * 2);
  int16_t z0 = static_cast<int16_t>(X[0] >> 2), z4 = static_cast<int16_t>(X[4] >> 2);
  int16_t a0 = Sat(z0 + z4), a1 = Sat(z0 - z4);
  int16_t p26 = MulHi(Sat(X[2] + X[6]), 8867);
  int16_t c2 = Sat(MulHi(X[2], 12540) + p26);
  int16_t c6 = Sat(p26 - MulHi(X[6], 30274));
  int16_t t0 = Sat(a0 + c2), t3 = Sat(a0 - c2), t1 = Sat(a1 + c6), t2 = Sat(a1 - c6);
  y[0] = Sat(t0 + b0);
  y[7] = Sat(t0 - b0);
  y[1] = Sat(t1 + m1);
  y[6] = Sat(t1 - m1);
  y[2] = Sat(t2 + m2);
  y[5] = Sat(t2 - m2);
  y[3] = Sat(t3 + b3);
  y[4] = Sat(t3 - b3);
}

// The integer 1-D inverse; each result becomes (y + round) >> shift.
// Arithmetic wraps at 32 bits.
void IntegerInverse1D(const int32_t X[8], int32_t out[8], uint32_t round, int shift) {
  auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
  uint32_t a = 4096u * (u(X[0]) + u(X[4])), b = 4096u * (u(X[0]) - u(X[4]));
  uint32_t c = 2217u * u(X[2]) - 5352u * u(X[6]), d = 5352u * u(X[2]) + 2217u * u(X[6]);
  uint32_t e0 = a + d, e3 = a - d, e1 = b + c, e2 = b - c;
  uint32_t o0 = 5681u * u(X[1]) + 4816u * u(X[3]) + 3218u * u(X[5]) + 1130u * u(X[7]);
  uint32_t o1 = 4816u * u(X[1]) - 1130u * u(X[3]) - 5681u * u(X[5]) - 3218u * u(X[7]);
  uint32_t o2 = 3218u * u(X[1]) - 5681u * u(X[3]) + 1130u * u(X[5]) + 4816u * u(X[7]);
  uint32_t o3 = 1130u * u(X[1]) - 3218u * u(X[3]) + 4816u * u(X[5]) - 5681u * u(X[7]);
  uint32_t y[8] = {e0 + o0, e1 + o1, e2 + o2, e3 + o3, e3 - o3, e2 - o2, e1 - o1, e0 - o0};
  // The cast back to signed comes before the shift so that negative sums shift arithmetically.
  for (int i = 0; i < 8; ++i) out[i] = static_cast<int32_t>(y[i] + round) >> shift;
}

}  // namespace

// All of src is copied into f before any row is written, so rows may point into the same block.
void IdctBlockPortable(const int16_t* src, int16_t* const rows[8], const uint8_t* scan) {
  int16_t f[64], tmp[64];
  for (int i = 0; i < 64; ++i) f[scan[i]] = Wrap(src[i] * 16);
  // The bias reaches every sample through the DC path: 64 >> 2 = 16, 16 >> 2 = 4, half of the
  // final divisor 8. For DC 80: 1280 + 64 = 1344, then 336, 84, and 84 >> 3 = 10.
  f[0] = Sat(f[0] + 64);
  // First pass, horizontal.
  for (int v = 0; v < 8; ++v) InverseButterfly(&f[8 * v], &tmp[8 * v]);
  // Second pass, vertical.
  for (int x = 0; x < 8; ++x) {
    int16_t X[8], y[8];
    for (int r = 0; r < 8; ++r) X[r] = tmp[8 * r + x];
    InverseButterfly(X, y);
    for (int r = 0; r < 8; ++r) rows[r][x] = static_cast<int16_t>(y[r] >> 3);
  }
}

// Columns come first here, the reverse of the kernel above. DC 80 is still 80 after the first
// pass, then (327680 + 16384) >> 15 = 10.
void IdctIntBlockPortable(const int16_t* src, int16_t* const rows[8], const uint8_t* scan) {
  int16_t f[64], mid[64];
  for (int i = 0; i < 64; ++i) f[scan[i]] = src[i];
  for (int u = 0; u < 8; ++u) {
    int32_t X[8], y[8];
    for (int v = 0; v < 8; ++v) X[v] = f[8 * v + u];
    IntegerInverse1D(X, y, 2048, 12);
    for (int r = 0; r < 8; ++r) mid[8 * r + u] = static_cast<int16_t>(y[r]);
  }
  for (int r = 0; r < 8; ++r) {
    int32_t X[8], y[8];
    for (int k = 0; k < 8; ++k) X[k] = mid[8 * r + k];
    IntegerInverse1D(X, y, 16384, 15);
    for (int x = 0; x < 8; ++x) rows[r][x] = static_cast<int16_t>(y[x]);
  }
}

}  // namespace venc::dct
