// KxDisp.dll: drawing into memory and into windows' surfaces through the
// display library's RGB32 rows.
#include "outside/kxdisp/kxdisp.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "display/convert/convert.h"
#include "ui/gdi.h"
#include "win32/system.h"

namespace {

// Converts planar luma and chroma pictures to RGB32, either into a caller's memory or scaled into
// a window's surface. The two paths keep separate state: `g` holds one row for memory drawing,
// `gw` a whole picture for window drawing. Each needs its Ini or Init call to succeed before it
// draws, and its Fini call frees the buffer. Window draws convert the full picture first and then
// sample it, so the scaling never touches the source planes.
constexpr uint32_t kRgb32Bytes = 4;

// The state of this copy: the row buffer of drawing into memory.
struct MemoryDrawing {
  disp::RgbRowKernels kernels{};
  uint8_t* row = nullptr;  // one converted row of the rounded width
  uint32_t roundedWidth = 0;
};
MemoryDrawing g;

// The state of drawing into the window of this copy: the picture size
// given to dvDispInit and the shown picture converted at that size.
struct WindowDrawing {
  disp::RgbRowKernels kernels{};
  HWND window = nullptr;
  uint32_t width = 0, height = 0;
  uint32_t roundedWidth = 0;      // row length of the converted picture
  std::vector<uint32_t> picture;  // top down
};
WindowDrawing gw;

// Adds 15 and clears the low four bits: 100 becomes 112, while 112 stays 112.
uint32_t Rounded16(int32_t value) { return (uint32_t(value) + 15) & ~15u; }

// Safe to repeat, since deleting null does nothing. The zeroed width goes with the null row, so
// drawing is refused until the next Ini.
void ReleaseRow() {
  delete[] g.row;
  g.row = nullptr;
  g.roundedWidth = 0;
}

}  // namespace

int32_t WINAPI dvDispDrawToMemIni(int32_t, int32_t width, int32_t height) {
  // Released before the checks, so a refused Ini leaves nothing prepared, not the earlier buffer.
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
  // Widths are compared after rounding, so a row prepared for 100 also serves 112. The height is
  // not compared with the one given to Ini.
  if (!planes || !planes->luma || !planes->chroma || !frameBuffer || width <= 0 || height <= 0 || !g.row ||
      Rounded16(width) > g.roundedWidth)
    return KXDISP_FAILED;
  const uint32_t w16 = Rounded16(width);
  const size_t rowBytes = size_t(width) * kRgb32Bytes;
  uint8_t* pixels = static_cast<uint8_t*>(frameBuffer) + sizeof(BITMAPINFOHEADER);
  for (int32_t y = 0; y < height; ++y) {
    // Two luma rows share one chroma row. The kernel fills the rounded width, so it writes to the
    // private row first: at width 100 it makes 448 bytes, of which 400 are copied out.
    g.kernels.rgb32(planes->luma + size_t(y) * w16, planes->chroma + size_t(y / 2) * w16, w16, g.row, 0);
    std::memcpy(pixels + size_t(height - 1 - y) * rowBytes, g.row, rowBytes);
  }
  return KXDISP_OK;
}

namespace {

// Converts the shown picture at the size of dvDispInit.
bool ConvertShownPicture(const DvPlanes* planes) {
  if (!planes || !planes->luma || !planes->chroma || gw.picture.empty()) return false;
  // Rows keep the rounded length so the kernel's extra columns fit; DrawInto scales by `gw.width`
  // and never samples them.
  const uint32_t w16 = gw.roundedWidth;
  for (uint32_t y = 0; y < gw.height; ++y)
    gw.kernels.rgb32(planes->luma + size_t(y) * w16, planes->chroma + size_t(y / 2) * w16, w16,
                     reinterpret_cast<uint8_t*>(gw.picture.data() + size_t(y) * w16), 0);
  return true;
}

// Draws the shown picture into the window's surface, scaled to `target` by
// nearest neighbour; what lies outside the surface is cut off.
int32_t DrawInto(HWND window, const RECT& target, const DvPlanes* planes) {
  OrvSurface surface{};
  // After Fini a null window would equal `gw.window`; the empty picture still makes the conversion
  // refuse.
  if (window != gw.window || !OrvGetWindowSurface(window, &surface) || !ConvertShownPicture(planes))
    return KXDISP_FAILED;
  const int64_t targetWidth = int64_t(target.right) - target.left;
  const int64_t targetHeight = int64_t(target.bottom) - target.top;
  if (targetWidth <= 0 || targetHeight <= 0) return KXDISP_OK;
  // Clipping limits only the loop; scaling still counts from the unclipped edge. For a target from
  // -8 to 20 and a picture 40 wide, surface column 0 samples 8 * 40 / 28 = 11.
  const int64_t left = std::max<int64_t>(target.left, 0), right = std::min<int64_t>(target.right, surface.width);
  const int64_t top = std::max<int64_t>(target.top, 0), bottom = std::min<int64_t>(target.bottom, surface.height);
  for (int64_t y = top; y < bottom; ++y) {
    const uint32_t* source = gw.picture.data() + size_t((y - target.top) * gw.height / targetHeight) * gw.roundedWidth;
    uint32_t* row = surface.pixels + size_t(y) * surface.width;
    for (int64_t x = left; x < right; ++x) row[x] = source[(x - target.left) * gw.width / targetWidth];
  }
  return KXDISP_OK;
}

int32_t DrawIntoClientArea(HWND window, const DvPlanes* planes) {
  RECT client{};
  if (!GetClientRect(window, &client)) return KXDISP_FAILED;
  return DrawInto(window, client, planes);
}

}  // namespace

int32_t WINAPI dvDispInit(HWND window, KxDispSize size, int32_t, int32_t, uint32_t) {
  // Ends the earlier preparation first, so a failed Init leaves no window drawable. Swapping with
  // an empty vector frees the memory, which clear() need not do.
  gw.window = nullptr;
  std::vector<uint32_t>().swap(gw.picture);
  if (!IsWindow(window) || size.width == 0 || size.height == 0 || size.width > 0x10000 || size.height > 0x10000)
    return KXDISP_FAILED;
  const uint32_t w16 = Rounded16(int32_t(size.width));
  try {
    gw.picture.assign(size_t(w16) * size.height, 0);
  } catch (const std::bad_alloc&) {
    return KXDISP_FAILED;
  }
  disp::InitRgbRowKernels(&gw.kernels, OrvCpuFeatures());
  // Set only once the picture is allocated.
  gw.window = window;
  gw.width = size.width;
  gw.height = size.height;
  gw.roundedWidth = w16;
  return KXDISP_OK;
}

int32_t WINAPI dvDispFini(HWND window) {
  // Another window's Fini leaves the prepared one intact and still answers OK.
  if (window == gw.window) {
    gw.window = nullptr;
    std::vector<uint32_t>().swap(gw.picture);
  }
  return KXDISP_OK;
}

int32_t WINAPI dvDispDraw(HWND window, DvPlanes* planes) { return DrawIntoClientArea(window, planes); }

int32_t WINAPI dvDispShow(HWND window, DvPlanes* planes) { return DrawIntoClientArea(window, planes); }

int32_t WINAPI dvDispShowRect(HWND window, int32_t, const RECT* rect, DvPlanes* planes) {
  if (!rect) return KXDISP_FAILED;
  return DrawInto(window, *rect, planes);
}

// Uses no prepared state, so it works on any window that has a surface, even without Init.
int32_t WINAPI dvDispHide(HWND window) {
  OrvSurface surface{};
  if (!OrvGetWindowSurface(window, &surface)) return KXDISP_FAILED;
  std::fill_n(surface.pixels, size_t(surface.width) * surface.height, 0u);
  return KXDISP_OK;
}
