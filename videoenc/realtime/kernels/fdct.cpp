// Forward DCT kernels, portable: the rows of a block loaded and prescaled,
// the first pass down each column, the second along each frequency row,
// the coefficients stored in alternate-scan order.
#include "realtime/kernels/active_table.h"
#include "realtime/kernels/kernels_internal.h"
#include "transform/scan.h"

namespace rtvenc {

namespace {

using dct::Prune;
using dct::Source;

// Row y of the block, eight lanes times 8.
template <Source S, typename W>
inline void LoadRow(const void* source, int y, W width, int16_t* row) {
  const uint8_t* bytes = static_cast<const uint8_t*>(source);
  const int16_t* words = static_cast<const int16_t*>(source);
  for (int x = 0; x < 8; ++x) {
    int16_t v;
    if constexpr (S == Source::kLuma) v = bytes[y * 2 * int(width) + x];
    else if constexpr (S == Source::kCb) v = bytes[y * int(width) + 2 * x];
    else if constexpr (S == Source::kCr) v = bytes[y * int(width) + 2 * x + 1];
    // One field of a fetched half: rows 0, 2, 4, 6 of the frame block and
    // of the block beneath it (128 words on).
    else if constexpr (S == Source::kResidualY) v = words[(y & 3) * 16 + (y >> 2) * 128 + x];
    else v = words[y * 8 + x];
    row[x] = lane::Shl(v, 3);
  }
}

struct Portable {
  template <Source S, bool SetA, Prune P, typename W>
  static void Transform(const void* source, int16_t* dst, W width) {
    const dct::FdctConstants& k = SetA ? dct::kFdctSetA : dct::kFdctSetB;
    int16_t rows[8][8], column[8], t[8][8], f[8][8];
    for (int y = 0; y < 8; ++y) LoadRow<S>(source, y, width, rows[y]);
    // t[v][x]: vertical frequency v of column x.
    for (int x = 0; x < 8; ++x) {
      for (int y = 0; y < 8; ++y) column[y] = rows[y][x];
      int16_t out[8];
      dct::ForwardStage<dct::Scalar, false>(column, out, k);
      for (int v = 0; v < 8; ++v) t[v][x] = out[v];
    }
    // f[v][u]: horizontal frequency u of row v.
    for (int v = 0; v < 8; ++v) dct::ForwardStage<dct::Scalar, true>(t[v], f[v], k);
    for (int n = 0; n < 48; ++n) {
      const int v = venc::kAlternateScan[n] >> 3, u = venc::kAlternateScan[n] & 7;
      if (P == Prune::kLuma && n >= 42) break;
      if (P == Prune::kResidual && n >= 36) break;
      dst[n] = P == Prune::kResidual && u >= 4 ? 0 : f[v][u];
    }
  }
};

}  // namespace

void InitFdctKernels(FdctKernels* k, uint32_t features) {
  *k = FdctKernels{};
  FillFdctKernels<Portable>(k);
  if (features & ORV_CPU_SSE2) InstallSse2FdctKernels(k);
}

const FdctKernels& ActiveFdctKernels() { return ActiveTable<FdctKernels, InitFdctKernels>(); }

}  // namespace rtvenc
