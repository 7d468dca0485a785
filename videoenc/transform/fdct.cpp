// Forward DCT block kernels, portable versions: the 16-bit fixed-point
// transform and the 32-bit integer transform.
#include "transform/dct_internal.h"

namespace venc::dct {

namespace {

// The butterfly of the 16-bit forward transform on x[0..7]; `first` selects
// the output scaling of the first (vertical) pass.
void ForwardButterfly(const int16_t x[8], int16_t out[8], bool first) {
  int16_t s07 = Sat(x[0] + x[7]), d07 = Sat(x[0] - x[7]);
  int16_t s16 = Sat(x[1] + x[6]), d16 = Sat(x[1] - x[6]);
  int16_t s25 = Sat(x[2] + x[5]), d25 = Sat(x[2] - x[5]);
  int16_t s34 = Sat(x[3] + x[4]), d34 = Sat(x[3] - x[4]);
  int16_t e0 = Sat(s07 + s34), e1 = Sat(s07 - s34);
  int16_t e2 = Sat(s16 + s25), e3 = Sat(s16 - s25);
  int16_t y0 = Sat(e0 + e2), y4 = Sat(e0 - e2);
  int16_t g = Sat(e1 - e3);
  int16_t m = Wrap(MulHi(e3, 23170) * 4);
  int16_t y2 = MulHi(Sat(g + m), 21406);
  int16_t y6 = MulHi(Sat(g - m), 8866);
  int16_t p = MulHi(Sat(d07 + d34), 19265);
  int16_t a3 = Sat(p - MulHi(d34, 32137));
  int16_t b3 = Sat(p - MulHi(d07, 6393));
  int16_t r = MulHi(Sat(d16 + d25), 22725);
  int16_t a1 = Sat(r - MulHi(d16, 18204));
  int16_t b1 = Sat(r - MulHi(d25, 27244));
  int16_t y3 = Sat(a3 - a1), y5 = Sat(b3 - b1);
  int16_t sa = Sat(a3 + a1), sb = Sat(b3 + b1);
  int16_t h1 = MulHi(Sat(sa + sb), 23170);
  int16_t h7 = MulHi(Sat(sa - sb), 23170);
  if (first) {
    out[0] = static_cast<int16_t>(y0 >> 2);
    out[4] = static_cast<int16_t>(y4 >> 2);
    out[2] = y2;
    out[6] = y6;
    out[3] = y3;
    out[5] = y5;
    out[1] = Wrap(h1 * 2);
    out[7] = Wrap(h7 * 2);
  } else {
    out[0] = static_cast<int16_t>(y0 >> 4);
    out[4] = static_cast<int16_t>(y4 >> 4);
    out[2] = static_cast<int16_t>(y2 >> 2);
    out[6] = static_cast<int16_t>(y6 >> 2);
    out[3] = static_cast<int16_t>(y3 >> 2);
    out[5] = static_cast<int16_t>(y5 >> 2);
    out[1] = static_cast<int16_t>(h1 >> 1);
    out[7] = static_cast<int16_t>(h7 >> 1);
  }
}

// The integer transform's 1-D stage: sums and differences, then the eight
// outputs with rounding constant `round` and shift `shift`; the even outputs
// 0 and 4 are scaled by `evenScale` first (1 in the row pass, 4096 in the
// column pass). Arithmetic wraps at 32 bits.
void IntegerForward1D(const int32_t x[8], int32_t out[8], int32_t evenScale, uint32_t round, int shift,
                      bool roundEven) {
  auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
  uint32_t s07 = u(x[0]) + u(x[7]), d07 = u(x[0]) - u(x[7]);
  uint32_t s16 = u(x[1]) + u(x[6]), d16 = u(x[1]) - u(x[6]);
  uint32_t s25 = u(x[2]) + u(x[5]), d25 = u(x[2]) - u(x[5]);
  uint32_t s34 = u(x[3]) + u(x[4]), d34 = u(x[3]) - u(x[4]);
  uint32_t e0 = s07 + s34, e1 = s07 - s34, e2 = s16 + s25, e3 = s16 - s25;
  auto fin = [&](uint32_t v) { return static_cast<int32_t>(v + round) >> shift; };
  if (roundEven) {
    out[0] = fin(u(evenScale) * (e0 + e2));
    out[4] = fin(u(evenScale) * (e0 - e2));
  } else {
    out[0] = static_cast<int32_t>(e0 + e2);
    out[4] = static_cast<int32_t>(e0 - e2);
  }
  out[2] = fin(5352u * e1 + 2217u * e3);
  out[6] = fin(2217u * e1 - 5352u * e3);
  out[1] = fin(5681u * d07 + 4816u * d16 + 3218u * d25 + 1130u * d34);
  out[3] = fin(4816u * d07 - 1130u * d16 - 5681u * d25 - 3218u * d34);
  out[5] = fin(3218u * d07 - 5681u * d16 + 1130u * d25 + 4816u * d34);
  out[7] = fin(1130u * d07 - 3218u * d16 + 4816u * d25 - 5681u * d34);
}

}  // namespace

void FdctBlockPortable(const int16_t* const rows[8], int16_t* dst, const uint8_t* scan) {
  int16_t in[64], tmp[64], f[64];
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) in[8 * r + c] = Wrap(rows[r][c] * 8);
  // First pass, vertical.
  for (int c = 0; c < 8; ++c) {
    int16_t x[8], o[8];
    for (int r = 0; r < 8; ++r) x[r] = in[8 * r + c];
    ForwardButterfly(x, o, true);
    for (int k = 0; k < 8; ++k) tmp[8 * k + c] = o[k];
  }
  // Second pass, horizontal.
  for (int v = 0; v < 8; ++v) ForwardButterfly(&tmp[8 * v], &f[8 * v], false);
  for (int i = 0; i < 64; ++i) dst[i] = f[scan[i]];
}

void FdctIntBlockPortable(const int16_t* const rows[8], int16_t* dst, const uint8_t* scan) {
  int32_t r[64];
  for (int row = 0; row < 8; ++row) {
    int32_t x[8];
    for (int c = 0; c < 8; ++c) x[c] = rows[row][c];
    IntegerForward1D(x, &r[8 * row], 1, 2048, 12, false);
  }
  int16_t f[64];
  for (int u = 0; u < 8; ++u) {
    int32_t x[8], o[8];
    for (int row = 0; row < 8; ++row) x[row] = r[8 * row + u];
    IntegerForward1D(x, o, 4096, 16384, 15, true);
    for (int v = 0; v < 8; ++v) f[8 * v + u] = static_cast<int16_t>(o[v]);
  }
  for (int i = 0; i < 64; ++i) dst[i] = f[scan[i]];
}

}  // namespace venc::dct
