// KxDisp.dll: drawing into memory through the display library's RGB32 rows;
// the window entry points have no surface to draw on yet.
#include "outside/kxdisp/kxdisp.h"

#include <cstring>
#include <new>

#include "display/convert/convert.h"
#include "win32/system.h"

namespace {

constexpr uint32_t kRgb32Bytes = 4;

// The state of this copy: the row buffer of drawing into memory.
struct MemoryDrawing {
  disp::RgbRowKernels kernels{};
  uint8_t* row = nullptr;  // one converted row of the rounded width
  uint32_t roundedWidth = 0;
};
MemoryDrawing g;

uint32_t Rounded16(int32_t value) { return (uint32_t(value) + 15) & ~15u; }

void ReleaseRow() {
  delete[] g.row;
  g.row = nullptr;
  g.roundedWidth = 0;
}

}  // namespace

int32_t WINAPI dvDispDrawToMemIni(int32_t, int32_t width, int32_t height) {
  ReleaseRow();
  if (width <= 0 || height <= 0 || width > 0x10000) return KXDISP_FAILED;
  g.row = new (std::nothrow) uint8_t[size_t(Rounded16(width)) * kRgb32Bytes];
  if (!g.row) return KXDISP_FAILED;
  g.roundedWidth = Rounded16(width);
  disp::InitRgbRowKernels(&g.kernels, OrvCpuFeatures());
  return KXDISP_OK;
}

int32_t WINAPI dvDispDrawToMemFini() {
  ReleaseRow();
  return KXDISP_OK;
}

int32_t WINAPI dvDispDrawToMem(DvPlanes* planes, void* frameBuffer, int32_t, int32_t width, int32_t height) {
  if (!planes || !planes->luma || !planes->chroma || !frameBuffer || width <= 0 || height <= 0 || !g.row ||
      Rounded16(width) > g.roundedWidth)
    return KXDISP_FAILED;
  const uint32_t w16 = Rounded16(width);
  const size_t rowBytes = size_t(width) * kRgb32Bytes;
  uint8_t* pixels = static_cast<uint8_t*>(frameBuffer) + sizeof(BITMAPINFOHEADER);
  for (int32_t y = 0; y < height; ++y) {
    g.kernels.rgb32(planes->luma + size_t(y) * w16, planes->chroma + size_t(y / 2) * w16, w16, g.row, 0);
    std::memcpy(pixels + size_t(height - 1 - y) * rowBytes, g.row, rowBytes);
  }
  return KXDISP_OK;
}

int32_t WINAPI dvDispInit(HWND, KxDispSize, int32_t, int32_t, uint32_t) { return KXDISP_OK; }

int32_t WINAPI dvDispFini(HWND) { return KXDISP_OK; }

int32_t WINAPI dvDispDraw(HWND, DvPlanes* planes) { return planes ? KXDISP_OK : KXDISP_FAILED; }

int32_t WINAPI dvDispShow(HWND, DvPlanes* planes) { return planes ? KXDISP_OK : KXDISP_FAILED; }

int32_t WINAPI dvDispShowRect(HWND, int32_t, const RECT*, DvPlanes* planes) {
  return planes ? KXDISP_OK : KXDISP_FAILED;
}

int32_t WINAPI dvDispHide(HWND) { return KXDISP_OK; }
