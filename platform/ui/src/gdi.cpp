// Device contexts without state, the windows' pixel surfaces, and the
// made-up screen's facts.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <new>

#include "ui_internal.h"

namespace {

// The handle GetDC gives for the screen.
HDC const kScreenDc = reinterpret_cast<HDC>(uintptr_t(0x5C4EE));

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;
constexpr int kDefaultBits = 32;
constexpr UINT kPaletteSize = 256;
constexpr int kStaticColours = 20;

// Atomic, so that GetDeviceCaps can read the depth without a lock while a test changes it.
std::atomic<int> g_screenBits{kDefaultBits};

using Palette = std::array<PALETTEENTRY, kPaletteSize>;

// Fills only the two ends of the palette, entries 0 to 15 and 240 to 255; the 224 between them
// stay zero, which is black.
Palette FixedPalette() {
  Palette p{};
  struct Rgb {
    BYTE r, g, b;
  };
  constexpr Rgb kLow[16] = {{0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},
                            {0, 0, 128},     {128, 0, 128},   {0, 128, 128},   {192, 192, 192},
                            {192, 220, 192}, {166, 202, 240}, {16, 16, 16},    {32, 32, 32},
                            {48, 48, 48},    {64, 64, 64},    {80, 80, 80},    {96, 96, 96}};
  constexpr Rgb kHigh[16] = {{112, 112, 112}, {144, 144, 144}, {176, 176, 176}, {208, 208, 208},
                             {224, 224, 224}, {240, 240, 240}, {255, 251, 240}, {160, 160, 164},
                             {128, 128, 128}, {255, 0, 0},     {0, 255, 0},     {255, 255, 0},
                             {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
  for (int i = 0; i < 16; ++i) {
    p[i] = {kLow[i].r, kLow[i].g, kLow[i].b, 0};
    // The second table is laid against the end: its first colour lands at 240 and its last, white,
    // at 255.
    p[kPaletteSize - 16 + i] = {kHigh[i].r, kHigh[i].g, kHigh[i].b, 0};
  }
  return p;
}

std::mutex g_paletteLock;
// Callers hold g_paletteLock while they use the reference, since OrvSetSystemPalette overwrites
// the palette in place.
Palette& SystemPalette() {
  static Palette palette = FixedPalette();
  return palette;
}

// The window's surface at its client size, made (black) when the size
// changed since; false when memory runs out. Under Lock().
bool SurfaceLocked(orv::ui::Window* w, OrvSurface* surface) {
  const int width = std::max(0, int(w->rect.right - w->rect.left));
  const int height = std::max(0, int(w->rect.bottom - w->rect.top));
  // While the size stays the same the pixels are kept, so drawings add up from call to call. A
  // resize loses them.
  if (width != w->surfaceWidth || height != w->surfaceHeight) {
    try {
      // The swap also frees the old storage, which assigning zeros to the vector might keep.
      std::vector<uint32_t>(size_t(width) * size_t(height), 0).swap(w->surface);
    } catch (const std::bad_alloc&) {
      // Back to an empty 0 by 0 surface, so that size and storage still agree and the next call
      // tries again.
      std::vector<uint32_t>().swap(w->surface);
      w->surfaceWidth = w->surfaceHeight = 0;
      return false;
    }
    w->surfaceWidth = width;
    w->surfaceHeight = height;
  }
  *surface = OrvSurface{w->surface.empty() ? nullptr : w->surface.data(), width, height};
  return true;
}

}  // namespace

HDC GetDC(HWND hWnd) {
  if (!hWnd) return kScreenDc;
  if (!IsWindow(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // The context is the window handle itself under another type. Nothing is allocated, so ReleaseDC
  // has nothing to free, and StretchDIBits simply casts back.
  return reinterpret_cast<HDC>(hWnd);
}

int ReleaseDC(HWND, HDC hDC) { return hDC ? 1 : 0; }

COLORREF GetNearestColor(HDC hdc, COLORREF color) { return hdc ? color : CLR_INVALID; }

// Hands out a pointer into the window's own pixels, not a copy. It goes stale once the surface is
// made anew for another size or the window is gone.
BOOL OrvGetWindowSurface(HWND hWnd, OrvSurface* surface) {
  using namespace orv::ui;
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindLocked(hWnd);
  if (!w || !surface) {
    SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (!SurfaceLocked(w, surface)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}

int StretchDIBits(HDC hdc, int xDest, int yDest, int DestWidth, int DestHeight, int xSrc, int ySrc, int SrcWidth,
                  int SrcHeight, const void* lpBits, const BITMAPINFO* lpbmi, UINT iUsage, DWORD rop) {
  using namespace orv::ui;
  // The screen's context has no surface to draw on, and plain copying of RGB pixels is the only
  // operation carried out; anything else returns 0.
  if (!hdc || hdc == kScreenDc || !lpBits || !lpbmi || iUsage != DIB_RGB_COLORS || rop != SRCCOPY) return 0;
  const BITMAPINFOHEADER& h = lpbmi->bmiHeader;
  if (h.biBitCount != 32 || h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0 ||
      h.biHeight == LONG(0x80000000))
    return 0;
  const int64_t bitmapWidth = h.biWidth;
  // Widened before the sign is turned. A negative height marks a bitmap stored from the top down.
  const int64_t bitmapHeight = h.biHeight < 0 ? -int64_t(h.biHeight) : int64_t(h.biHeight);
  // The source rectangle must lie wholly inside the bitmap, since nothing clips reads from it. The
  // sums are made in 64 bits so that large values cannot wrap past the test.
  if (DestWidth <= 0 || DestHeight <= 0 || SrcWidth <= 0 || SrcHeight <= 0 || xSrc < 0 || ySrc < 0 ||
      int64_t(xSrc) + SrcWidth > bitmapWidth || int64_t(ySrc) + SrcHeight > bitmapHeight)
    return 0;
  const bool bottomUp = h.biHeight > 0;
  const auto* bits = static_cast<const uint32_t*>(lpBits);

  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindLocked(reinterpret_cast<HWND>(hdc));
  OrvSurface surface{};
  if (!w || !SurfaceLocked(w, &surface)) return 0;
  // Only the destination is clipped. The source position is still worked out from the unclipped
  // corner, so a partly covered picture keeps its scale.
  const int64_t left = std::max<int64_t>(xDest, 0);
  const int64_t right = std::min<int64_t>(int64_t(xDest) + DestWidth, surface.width);
  const int64_t top = std::max<int64_t>(yDest, 0);
  const int64_t bottom = std::min<int64_t>(int64_t(yDest) + DestHeight, surface.height);
  for (int64_t y = top; y < bottom; ++y) {
    // Nearest-row scaling by whole division: 2 source rows over 4 destination rows give 0, 0, 1,
    // 1.
    const int64_t shown = (y - yDest) * SrcHeight / DestHeight;  // the source row, counted from the top
    // In a bottom-up bitmap the top row is stored last: with ySrc 0 and SrcHeight 2, shown row 0
    // is stored row 1.
    const int64_t row = bottomUp ? ySrc + SrcHeight - 1 - shown : ySrc + shown;
    // 32-bit rows need no padding, so the width alone is the step from row to row.
    const uint32_t* from = bits + size_t(row) * size_t(bitmapWidth) + xSrc;
    uint32_t* to = surface.pixels + size_t(y) * size_t(surface.width);
    // The top byte of a 32-bit RGB pixel holds no colour and is cleared.
    for (int64_t x = left; x < right; ++x) to[x] = from[(x - xDest) * SrcWidth / DestWidth] & 0x00FFFFFFu;
  }
  // The full source height is returned even when clipping left nothing to draw, so 0 always means
  // refusal or failure.
  return SrcHeight;
}

int GetDeviceCaps(HDC hdc, int index) {
  if (!hdc) return 0;
  const int bits = g_screenBits.load();
  // At 8 bits or fewer the screen reports itself as a palette device, and the colour answers below
  // change together.
  const bool palette = bits <= 8;
  switch (index) {
    case HORZRES:
      return kScreenWidth;
    case VERTRES:
      return kScreenHeight;
    case BITSPIXEL:
      return bits;
    case PLANES:
      return 1;
    case NUMCOLORS:
      return palette ? kStaticColours : -1;
    case RASTERCAPS:
      return palette ? RC_PALETTE : 0;
    case SIZEPALETTE:
      return palette ? int(kPaletteSize) : 0;
    case NUMRESERVED:
      return palette ? kStaticColours : 0;
    default:
      return 0;
  }
}

UINT GetSystemPaletteEntries(HDC hdc, UINT start, UINT count, LPPALETTEENTRY entries) {
  if (!hdc) return 0;
  // Without a buffer the call just tells how many entries there are.
  if (!entries) return kPaletteSize;
  if (start >= kPaletteSize) return 0;
  // The start was checked above, so the subtraction cannot wrap: start 250 with count 20 copies 6.
  const UINT n = std::min(count, kPaletteSize - start);
  std::lock_guard<std::mutex> g(g_paletteLock);
  std::memcpy(entries, SystemPalette().data() + start, n * sizeof(PALETTEENTRY));
  return n;
}

BOOL OrvSetScreenBitsPerPixel(int bits) {
  // 0 brings back the default depth.
  if (bits == 0) bits = kDefaultBits;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return FALSE;
  g_screenBits.store(bits);
  return TRUE;
}

void OrvSetSystemPalette(const PALETTEENTRY* entries) {
  std::lock_guard<std::mutex> g(g_paletteLock);
  if (entries) {
    // Always copies 256 entries, so the caller's array must hold that many; null restores the
    // fixed palette.
    std::memcpy(SystemPalette().data(), entries, kPaletteSize * sizeof(PALETTEENTRY));
  } else {
    SystemPalette() = FixedPalette();
  }
}
