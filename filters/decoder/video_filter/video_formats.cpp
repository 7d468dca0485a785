/*
 * Maps output subtypes to codes and scaling settings to shifts, and builds the colours for 8-bit
 * output. The functions keep no state and don't call one another. The palette's middle is computed
 * first, then both ends are taken from the screen.
 */
#include "filters/decoder/video_filter/video_formats.h"

#include <algorithm>

#include "dshow/formats.h"
#include "filters/decoder/video/engine.h"
#include "ui/gdi.h"

namespace orv::videofilter {

int OutputCodeOf(const GUID& subtype) {
  const struct {
    const GUID* subtype;
    int code;
  } codes[] = {
      {&MEDIASUBTYPE_YUY2, kOutputYuy2},     {&MEDIASUBTYPE_UYVY, kOutputUyvy},
      {&MEDIASUBTYPE_RGB32, kOutputRgb32},   {&MEDIASUBTYPE_RGB24, kOutputRgb24},
      {&MEDIASUBTYPE_RGB565, kOutputRgb565}, {&MEDIASUBTYPE_RGB555, kOutputRgb555},
      {&MEDIASUBTYPE_RGB8, kOutputRgb8},
  };
  for (const auto& c : codes)
    if (IsEqualGUID(subtype, *c.subtype)) return c.code;
  return -1;
}

DownScaleShifts ShiftsOfDownScale(int downScale) {
  switch (downScale) {
    case 1: return {1, 0};
    case 2:
    case 3: return {1, 1};
    case 4: return {2, 0};
    case 5: return {2, 1};
    default: return {0, 0};
  }
}

void BuildRgb8Palette(RGBQUAD palette[256]) {
  // The duplicate search below starts at entry 0, so entries 0 to 15 must already be black here.
  std::fill(palette, palette + 256, RGBQUAD{});
  auto clamp = [](int v) { return BYTE(std::clamp(v, 0, 255)); };
  for (int i = 16; i < 240; ++i) {
    // The upper four bits, 1 to 14, give luma as 76309 * (16 * n - 8) in 16.16 fixed point: 610472
    // for i = 16.
    const int y = ((i >> 4) & 15) * 1220944 - 610472;
    const int u = (i & 3) * 32 - 48;
    const int v = ((i >> 2) & 3) * 32 - 48;
    RGBQUAD& e = palette[i];
    // This is y + 104597 * u + 0x8000 multiplied out: 48 * 104597 - 0x8000 = 4987888.
    e.rgbRed = clamp((y + (i & 3) * 3347104 - 4987888) >> 16);
    e.rgbGreen = clamp((y - u * 53279 - v * 25675 + 0x8000) >> 16);
    e.rgbBlue = clamp((v * 14689 + y + v * 117512 + 32786) >> 16);
    e.rgbReserved = 0;
    // A colour the palette already has is told apart by its red.
    for (int j = 0; j < i; ++j) {
      const RGBQUAD& o = palette[j];
      if (o.rgbRed == e.rgbRed && o.rgbGreen == e.rgbGreen && o.rgbBlue == e.rgbBlue) {
        e.rgbRed = e.rgbRed == 255 ? 254 : BYTE(e.rgbRed + 1);
        break;
      }
    }
  }
  // The screen's own colours at both ends.
  PALETTEENTRY system[256] = {};
  HDC screen = GetDC(nullptr);
  GetSystemPaletteEntries(screen, 0, 16, system);
  GetSystemPaletteEntries(screen, 240, 16, system + 240);
  ReleaseDC(nullptr, screen);
  // RGBQUAD starts with blue, PALETTEENTRY with red; entries the system call leaves unwritten stay
  // black.
  for (int i : {0, 240})
    for (int j = i; j < i + 16; ++j) palette[j] = RGBQUAD{system[j].peBlue, system[j].peGreen, system[j].peRed, 0};
  for (int i = 0; i < 256; ++i) palette[i].rgbReserved = 0;
}

}  // namespace orv::videofilter
