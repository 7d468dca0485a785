// KxDisp.dll through LoadLibrary and GetProcAddress by name, as KxDecode
// binds it in each slot's copy.
#include <gtest/gtest.h>

#include <vector>

#include "display/tests/guarded.h"
#include "outside/kxdisp/kxdisp.h"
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
// twice or without Ini; the window calls draw nothing.
TEST(KxDisp, RefusalsAndTheWindowCalls) {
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

  const HWND window = nullptr;
  const RECT rect{0, 0, 64, 4};
  EXPECT_EQ(api.init(window, KxDispSize{64, 16, 64, 4}, 0, 0, 0), KXDISP_OK);
  EXPECT_EQ(api.draw(window, &planes.record), KXDISP_OK);
  EXPECT_NE(api.draw(window, nullptr), KXDISP_OK);
  EXPECT_EQ(api.show(window, &planes.record), KXDISP_OK);
  EXPECT_EQ(api.showRect(window, 0, &rect, &planes.record), KXDISP_OK);
  EXPECT_EQ(api.hide(window), KXDISP_OK);
  EXPECT_EQ(api.windowFini(window), KXDISP_OK);
}

}  // namespace
