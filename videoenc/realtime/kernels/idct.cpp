// Inverse DCT and store kernels, portable: the class's coefficients scaled
// by 16 (the DC with its rounding addend), the first pass along each
// frequency row, the second down each column, the samples shifted down by 3
// and saturated into the destination lines.
#include "realtime/kernels/active_table.h"
#include "realtime/kernels/kernels_internal.h"
#include "transform/scan.h"

namespace rtvenc {

namespace {

// Whether the coefficient at vertical frequency v, horizontal frequency u
// (scan position n) takes part in a class.
template <IdctClass C>
inline bool InClass(int n, int v, int u) {
  if constexpr (C == kIdctFull) return u <= 3 || v <= 3;
  else if constexpr (C == kIdctFour) return u <= 3;
  else return n < 8;
}

struct Portable {
  template <IdctClass C, bool Luma, typename W>
  static void Store(const int16_t* coefficients, uint8_t* dst, W width) {
    int16_t s[8][8] = {};  // s[v][u]
    for (int n = 0; n < 64; ++n) {
      const int v = venc::kAlternateScan[n] >> 3, u = venc::kAlternateScan[n] & 7;
      if (InClass<C>(n, v, u)) s[v][u] = lane::Shl(coefficients[n], 4);
    }
    s[0][0] = lane::Add(s[0][0], dct::kIdctRounding);
    int16_t h[8][8], column[8], out[8];  // h[v][x]
    for (int v = 0; v < 8; ++v) dct::InverseStage<dct::Scalar>(s[v], h[v]);
    const int step = Luma ? 2 * int(width) : int(width) / 2;
    for (int x = 0; x < 8; ++x) {
      for (int v = 0; v < 8; ++v) column[v] = h[v][x];
      dct::InverseStage<dct::Scalar>(column, out);
      for (int y = 0; y < 8; ++y) dst[y * step + x] = lane::PackU8(lane::Sar(out[y], 3));
    }
  }
};

}  // namespace

void InitIdctKernels(IdctKernels* k, uint32_t features) {
  FillIdctKernels<Portable>(k);
  if (features & ORV_CPU_SSE2) InstallSse2IdctKernels(k);
}

const IdctKernels& ActiveIdctKernels() { return ActiveTable<IdctKernels, InitIdctKernels>(); }

}  // namespace rtvenc
