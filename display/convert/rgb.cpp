// The RGB output of one picture: row pairs for the 32-, 24- and 16-bit
// outputs, single rows (or bands of 8 when flipped) for the dithered 8-bit
// output.
#include <cstddef>

#include "display/convert/convert.h"

namespace disp {
namespace {

// Two luma rows share one chroma row; an odd last row is not drawn. The
// rows go one step (the pitch cut to a multiple of 4) apart, downwards from
// the destination, or upwards from its last row when flipped.
void DrawRowPairs(RgbRowFn row, const DvPlanes& p, uint8_t* dst, uint32_t w16, int32_t height, int32_t pitch,
                  int32_t flip) {
  const ptrdiff_t step = ptrdiff_t(pitch / 4 * 4);
  uint8_t* first = flip ? dst + ptrdiff_t(height - 1) * pitch : dst;
  const ptrdiff_t advance = flip ? -step : step;
  for (int32_t r = 0; r < height / 2 * 2; ++r)
    row(p.luma + size_t(r) * w16, p.chroma + size_t(r / 2) * w16, w16, first + r * advance, 0);
}

// Top-down: every row, the exact pitch apart; an odd height's last row
// takes the last chroma row. Flipped: whole bands of 8 rows only.
void DrawDithered(RgbRowFn row, const DvPlanes& p, uint8_t* dst, uint32_t w16, int32_t height, int32_t pitch,
                  int32_t flip) {
  const int32_t chromaRows = height / 2;
  if (chromaRows == 0) return;
  if (!flip) {
    for (int32_t r = 0; r < height; ++r) {
      const int32_t c = r / 2 < chromaRows ? r / 2 : chromaRows - 1;
      row(p.luma + size_t(r) * w16, p.chroma + size_t(c) * w16, w16, dst + ptrdiff_t(r) * pitch, uint32_t(r % 8));
    }
    return;
  }
  const ptrdiff_t step = ptrdiff_t(pitch / 4 * 4);
  uint8_t* first = dst + ptrdiff_t(height - 1) * pitch;
  for (int32_t r = 0; r < height / 8 * 8; ++r)
    row(p.luma + size_t(r) * w16, p.chroma + size_t(r / 2) * w16, w16, first - r * step, uint32_t(r % 8));
}

}  // namespace

void DrawRgb(const RgbRowKernels& k, const DvPlanes& source, uint8_t* destination, int32_t width, int32_t height,
             int32_t pitch, int32_t flip, int32_t type) {
  const int64_t w16 = (int64_t(width) + 15) / 16 * 16;
  if (w16 <= 0 || height <= 0) return;
  const uint32_t w = uint32_t(w16);
  switch (type) {
    case RGB_OUTPUT_32: DrawRowPairs(k.rgb32, source, destination, w, height, pitch, flip); break;
    case RGB_OUTPUT_24: DrawRowPairs(k.rgb24, source, destination, w, height, pitch, flip); break;
    case RGB_OUTPUT_565: DrawRowPairs(k.rgb565, source, destination, w, height, pitch, flip); break;
    case RGB_OUTPUT_555: DrawRowPairs(k.rgb555, source, destination, w, height, pitch, flip); break;
    case RGB_OUTPUT_8_DITHERED: DrawDithered(k.dither8, source, destination, w, height, pitch, flip); break;
    default: break;
  }
}

}  // namespace disp
