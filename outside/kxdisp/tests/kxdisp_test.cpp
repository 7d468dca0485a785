// KxDisp.dll through LoadLibrary and GetProcAddress by name, as KxDecode
// binds it in each slot's copy: drawing into memory, and into the surfaces
// of windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "display/tests/guarded.h"
#include "outside/kxdisp/kxdisp.h"
#include "child_window.h"
#include "ui/ui.h"
#include "win32/modules.h"

namespace {

struct KxDispApi {
  KxDispApi() {
    module = LoadLibraryA("KxDisp.dll");
    if (!module) return;
    drawToMem = Bind<PFN_dvDispDrawToMem>("dvDispDrawToMem");
    ini = Bind<PFN_dvDispDrawToMemIni>("dvDispDrawToMemIni");
    fini = Bind<PFN_dvDispDrawToMemFini>("dvDispDrawToMemFini");
    init = Bind<PFN_dvDispInit>("dvDispInit");
    windowFini = Bind<PFN_dvDispFini>("dvDispFini");
    draw = Bind<PFN_dvDispDraw>("dvDispDraw");
    show = Bind<PFN_dvDispShow>("dvDispShow");
    showRect = Bind<PFN_dvDispShowRect>("dvDispShowRect");
    hide = Bind<PFN_dvDispHide>("dvDispHide");
  }
  ~KxDispApi() {
    if (module) FreeLibrary(module);
  }
  template <class F>
  F Bind(const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }
  HMODULE module = nullptr;
  PFN_dvDispDrawToMem drawToMem = nullptr;
  PFN_dvDispDrawToMemIni ini = nullptr;
  PFN_dvDispDrawToMemFini fini = nullptr;
  PFN_dvDispInit init = nullptr;
  PFN_dvDispFini windowFini = nullptr;
  PFN_dvDispDraw draw = nullptr;
  PFN_dvDispShow show = nullptr;
  PFN_dvDispShowRect showRect = nullptr;
  PFN_dvDispHide hide = nullptr;
};

// The decoder's output-mode-0 planes of a picture: rows of the width
// rounded up to 16, chroma interleaved.
struct Planes {
  Planes(int width, int height, uint8_t y, uint8_t u, uint8_t v)
      : w16((width + 15) & ~15), luma(size_t(w16) * height, y), chroma(size_t(w16) * (height / 2)) {
    for (size_t i = 0; i < chroma.size(); i += 2) {
      chroma[i] = u;
      chroma[i + 1] = v;
    }
    record = {luma.data(), chroma.data()};
  }
  int w16;
  std::vector<uint8_t> luma, chroma;
  DvPlanes record;
};

struct ColourCase {
  uint8_t y, u, v;
  uint8_t r, g, b;
};

// Flat pictures convert to the RGB32 colour of the display library's table,
// bottom-up, in rows of exactly width x 4 bytes, with nothing written past
// the pixel area.
TEST(KxDisp, FlatPicturesConvertToTheTablesColourInExactRows) {
  KxDispApi api;
  ASSERT_NE(api.module, nullptr);
  ASSERT_TRUE(api.drawToMem && api.ini && api.fini);
  const ColourCase colours[] = {
      {16, 128, 128, 0, 0, 0},      {235, 128, 128, 254, 254, 254}, {81, 90, 240, 254, 0, 0},
      {145, 54, 34, 0, 255, 1},     {41, 240, 110, 0, 0, 254},      {0, 0, 0, 0, 154, 0},
      {255, 255, 255, 255, 103, 255},
  };
  for (int width : {100, 720})
    for (const ColourCase& c : colours) {
      const int height = 6;
      Planes planes(width, height, c.y, c.u, c.v);
      const size_t area = size_t(width) * height * 4;
      disptest::Guarded frame(sizeof(BITMAPINFOHEADER) + area, disptest::Guarded::kAfter, 0xEE);
      ASSERT_EQ(api.ini(1280, width, height), KXDISP_OK);
      ASSERT_EQ(api.drawToMem(&planes.record, frame.data(), 1280, width, height), KXDISP_OK);
      const uint8_t* pixels = frame.data() + sizeof(BITMAPINFOHEADER);
      for (size_t i = 0; i < area; i += 4)
        ASSERT_TRUE(pixels[i] == c.b && pixels[i + 1] == c.g && pixels[i + 2] == c.r && pixels[i + 3] == 0)
            << width << " at " << i << ": " << int(pixels[i]) << " " << int(pixels[i + 1]) << " " << int(pixels[i + 2]);
      for (size_t i = 0; i < sizeof(BITMAPINFOHEADER); ++i) ASSERT_EQ(frame.data()[i], 0xEE);  // the header is the caller's
      EXPECT_EQ(api.fini(), KXDISP_OK);
    }
}

// The first picture row is the last row of the pixel area.
TEST(KxDisp, RowsAreBottomUp) {
  KxDispApi api;
  ASSERT_NE(api.module, nullptr);
  const int width = 100, height = 10;
  Planes planes(width, height, 0, 128, 128);
  for (int y = 0; y < height; ++y)
    std::fill_n(planes.luma.begin() + y * planes.w16, planes.w16, uint8_t(16 + 20 * y));
  std::vector<uint8_t> frame(sizeof(BITMAPINFOHEADER) + size_t(width) * height * 4);
  ASSERT_EQ(api.ini(1280, width, height), KXDISP_OK);
  ASSERT_EQ(api.drawToMem(&planes.record, frame.data(), 1280, width, height), KXDISP_OK);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = frame.data() + sizeof(BITMAPINFOHEADER) + size_t(height - 1 - y) * width * 4;
    const int grey = 149 * (20 * y) / 128;
    EXPECT_EQ(row[0], grey > 255 ? 255 : grey) << y;
    EXPECT_EQ(row[(width - 1) * 4], row[0]) << y;
  }
  api.fini();
}

// What cannot be drawn answers nonzero and writes nothing; Fini may come
// twice or without Ini.
TEST(KxDisp, RefusalsOfDrawingIntoMemory) {
  KxDispApi api;
  ASSERT_NE(api.module, nullptr);
  Planes planes(64, 4, 128, 128, 128);
  std::vector<uint8_t> frame(sizeof(BITMAPINFOHEADER) + 64 * 4 * 4, 0xEE);
  EXPECT_EQ(api.fini(), KXDISP_OK);
  EXPECT_EQ(api.fini(), KXDISP_OK);
  EXPECT_NE(api.drawToMem(&planes.record, frame.data(), 1280, 64, 4), KXDISP_OK);  // not prepared
  ASSERT_EQ(api.ini(1280, 32, 4), KXDISP_OK);
  EXPECT_NE(api.drawToMem(&planes.record, frame.data(), 1280, 64, 4), KXDISP_OK);  // wider than prepared
  ASSERT_EQ(api.ini(1280, 64, 4), KXDISP_OK);
  EXPECT_NE(api.drawToMem(nullptr, frame.data(), 1280, 64, 4), KXDISP_OK);
  DvPlanes noLuma{nullptr, planes.chroma.data()};
  EXPECT_NE(api.drawToMem(&noLuma, frame.data(), 1280, 64, 4), KXDISP_OK);
  EXPECT_NE(api.drawToMem(&planes.record, nullptr, 1280, 64, 4), KXDISP_OK);
  EXPECT_NE(api.drawToMem(&planes.record, frame.data(), 1280, 0, 4), KXDISP_OK);
  for (uint8_t b : frame) ASSERT_EQ(b, 0xEE);
  EXPECT_NE(api.ini(1280, 0, 4), KXDISP_OK);
  EXPECT_EQ(api.fini(), KXDISP_OK);
}

using Window = orv::test::ChildWindow;

// A picture of distinct columns and rows (luma ramps across, chroma down),
// and the same picture drawn into memory as the oracle of its pixels.
struct RampPicture {
  RampPicture(KxDispApi& api, int w, int h) : width(w), height(h), planes(w, h, 0, 128, 128) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < planes.w16; ++x) planes.luma[size_t(y) * planes.w16 + x] = uint8_t(16 + (x * 7 + y) % 220);
    for (int y = 0; y < h / 2; ++y)
      for (int x = 0; x < planes.w16; x += 2) planes.chroma[size_t(y) * planes.w16 + x] = uint8_t(40 + 9 * y);
    std::vector<uint8_t> frame(sizeof(BITMAPINFOHEADER) + size_t(w) * h * 4);
    EXPECT_EQ(api.ini(1280, w, h), KXDISP_OK);
    EXPECT_EQ(api.drawToMem(&planes.record, frame.data(), 1280, w, h), KXDISP_OK);
    api.fini();
    pixels.resize(size_t(w) * h);
    std::memcpy(pixels.data(), frame.data() + sizeof(BITMAPINFOHEADER), pixels.size() * 4);
  }
  // The pixel of picture row y (from the top), column x.
  uint32_t At(int x, int y) const { return pixels[size_t(height - 1 - y) * width + x]; }
  int width, height;
  Planes planes;
  std::vector<uint32_t> pixels;  // bottom up, as drawn into memory
};

// Every pixel of a target rectangle shows the picture's pixel nearest below
// it; every other pixel keeps `outside`.
void ExpectScaledInto(const OrvSurface& s, const RECT& r, const RampPicture& p, uint32_t outside) {
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      const bool in = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
      const uint32_t want = in ? p.At(int(int64_t(x - r.left) * p.width / (r.right - r.left)),
                                      int(int64_t(y - r.top) * p.height / (r.bottom - r.top)))
                               : outside;
      ASSERT_EQ(s.pixels[size_t(y) * s.width + x], want) << x << "," << y;
    }
}

// Draw and Show fill the client area, ShowRect its rectangle (cut at the
// surface's edges), by nearest neighbour, up and down; Hide makes it black.
TEST(KxDisp, WindowsShowThePictureScaledByNearestNeighbour) {
  KxDispApi api;
  ASSERT_NE(api.module, nullptr);
  ASSERT_TRUE(api.init && api.windowFini && api.draw && api.show && api.showRect && api.hide);
  RampPicture picture(api, 40, 30);
  Window window(96, 52);
  ASSERT_EQ(api.init(window.child, KxDispSize{48, 32, 40, 30}, 0, 0, 0x00FF00FF), KXDISP_OK);

  EXPECT_EQ(api.draw(window.child, &picture.planes.record), KXDISP_OK);
  ExpectScaledInto(window.Surface(), RECT{0, 0, 96, 52}, picture, 0);
  EXPECT_EQ(api.hide(window.child), KXDISP_OK);
  ExpectScaledInto(window.Surface(), RECT{0, 0, 0, 0}, picture, 0);
  EXPECT_EQ(api.show(window.child, &picture.planes.record), KXDISP_OK);
  ExpectScaledInto(window.Surface(), RECT{0, 0, 96, 52}, picture, 0);

  const uint32_t marker = 0x00123456;
  const RECT rects[] = {{10, 20, 30, 35}, {3, 1, 93, 50}, {-8, -4, 20, 12}, {70, 40, 130, 90}};
  for (const RECT& r : rects) {
    OrvSurface s = window.Surface();
    std::fill_n(s.pixels, size_t(s.width) * s.height, marker);
    EXPECT_EQ(api.showRect(window.child, 0, &r, &picture.planes.record), KXDISP_OK);
    ExpectScaledInto(s, r, picture, marker);
  }
  EXPECT_EQ(api.windowFini(window.child), KXDISP_OK);
}

TEST(KxDisp, WindowCallsRefuseWhatCannotBeDrawn) {
  KxDispApi api;
  ASSERT_NE(api.module, nullptr);
  Planes planes(64, 4, 128, 128, 128);
  Window window(64, 4), other(64, 4);
  const RECT rect{0, 0, 64, 4};
  EXPECT_NE(api.draw(window.child, &planes.record), KXDISP_OK);  // not prepared
  EXPECT_NE(api.init(nullptr, KxDispSize{64, 16, 64, 4}, 0, 0, 0), KXDISP_OK);
  EXPECT_NE(api.init(window.child, KxDispSize{0, 16, 0, 4}, 0, 0, 0), KXDISP_OK);
  ASSERT_EQ(api.init(window.child, KxDispSize{64, 16, 64, 4}, 0, 0, 0), KXDISP_OK);
  EXPECT_NE(api.draw(window.child, nullptr), KXDISP_OK);
  DvPlanes noChroma{planes.luma.data(), nullptr};
  EXPECT_NE(api.draw(window.child, &noChroma), KXDISP_OK);
  EXPECT_NE(api.showRect(window.child, 0, nullptr, &planes.record), KXDISP_OK);
  EXPECT_NE(api.draw(other.child, &planes.record), KXDISP_OK);  // another window
  const OrvSurface s = window.Surface();
  for (int i = 0; i < s.width * s.height; ++i) ASSERT_EQ(s.pixels[i], 0u);
  EXPECT_EQ(api.draw(window.child, &planes.record), KXDISP_OK);
  EXPECT_EQ(api.windowFini(window.child), KXDISP_OK);
  EXPECT_NE(api.showRect(window.child, 0, &rect, &planes.record), KXDISP_OK);  // ended
  DestroyWindow(other.child);
  EXPECT_NE(api.hide(other.child), KXDISP_OK);
}

}  // namespace
