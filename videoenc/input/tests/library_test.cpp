// The conversion as a program sees it: Qz3Video2.dll loaded with
// LoadLibrary, uniform frames of the worked colours coded as I pictures,
// and the reconstruction handed to the VideoCallBack carrying the colour
// table's values (a uniform picture codes its DC exactly).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "picture_util.h"
#include "videoenc/videoenc.h"
#include "win32/win32.h"

using namespace venc::input::test;

namespace {

struct Api {
  HMODULE lib = nullptr;
  PFN_QzVideoEncodeOpen Open = nullptr;
  PFN_QzVideoEncodeClose Close = nullptr;
  PFN_QzVideoEncodeParam GetDefaultParam = nullptr, SetParam = nullptr;
  PFN_QzVideoEncodeBegin Begin = nullptr;
  PFN_QzVideoEncode Encode = nullptr, Flush = nullptr;
  PFN_QzVideoEncodeEnd End = nullptr;

  template <typename T>
  void Bind(const char* name, T* slot) {
    *slot = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(lib, name)));
    ASSERT_NE(*slot, nullptr) << name;
  }
  void Load() {
    lib = LoadLibraryA("Qz3Video2.dll");
    ASSERT_NE(lib, nullptr);
    Bind("QzVideoEncodeOpen", &Open);
    Bind("QzVideoEncodeClose", &Close);
    Bind("QzVideoEncodeGetDefaultParam", &GetDefaultParam);
    Bind("QzVideoEncodeSetParam", &SetParam);
    Bind("QzVideoEncodeBegin", &Begin);
    Bind("QzVideoEncode", &Encode);
    Bind("QzVideoEncodeFlush", &Flush);
    Bind("QzVideoEncodeEnd", &End);
  }
  ~Api() {
    if (lib) FreeLibrary(lib);
  }
};

// First luma, Cb and Cr samples of every reconstruction handed over.
struct Samples {
  int y, cb, cr;
};
std::vector<Samples> g_recon;
size_t g_lumaBytes = 0, g_chromaBytes = 0;

DWORD WINAPI OnPicture(HANDLE, DWORD, BYTE* y) {
  g_recon.push_back({y[0], y[g_lumaBytes], y[g_lumaBytes + g_chromaBytes]});
  return 0;
}

TEST(Library, ReconstructionCarriesTheConvertedColours) {
  struct Case {
    int bits, yuvMode;
    Bgr colour;
    int y, cb, cr;
  };
  const Case cases[] = {
      {24, 1, {0, 0, 255}, 82, 90, 240},       {32, 1, {255, 0, 0}, 41, 239, 110},
      {24, 0, {255, 255, 255}, 246, 131, 128}, {32, 0, {0, 0, 255}, 75, 85, 255},
      {8, 1, {0, 255, 0}, 144, 54, 34},
  };
  Api api;
  ASSERT_NO_FATAL_FAILURE(api.Load());
  constexpr int kW = 64, kH = 48, kFrames = 3;
  g_lumaBytes = size_t(kW) * venc::input::PaddedRows(kH);
  g_chromaBytes = g_lumaBytes / 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, mode " + std::to_string(c.yuvMode));
    const Bitmap frame =
        c.bits == 8 ? MakePaletteBitmap(kW, kH, {c.colour}, [](int, int) { return uint8_t(0); })
                    : MakeBitmap(kW, kH, c.bits, [&](int, int) { return c.colour; });
    HANDLE handle = api.Open();
    ASSERT_NE(handle, nullptr);
    BITMAPINFOHEADER in = *frame.info(), out = MakeHeader(kW, kH, 24);
    VideoParamBlock block{};
    VideoParamRecord params{&in, &out, &block};
    ASSERT_EQ(api.GetDefaultParam(handle, &params), VENC_OK);
    block.word[VPB_FRAMES] = kFrames;
    block.word[VPB_MAX_GROUP_INTERVAL] = 1;
    block.word[VPB_MAX_FRAME_INTERVAL] = 0;
    block.word[VPB_YUV_MODE] = DWORD(c.yuvMode);
    block.word[VPB_PRE_FILTER] = 0;
    const DWORD set = api.SetParam(handle, &params);
    ASSERT_TRUE(set == VENC_OK || set == VENC_LOW_BITRATE) << set;
    BITMAPINFOHEADER* formats[2] = {&in, &out};
    DWORD cell = 0;
    VideoBeginRecord begin{};
    begin.resultCell = &cell;
    begin.callBack = OnPicture;
    ASSERT_EQ(api.Begin(handle, formats, &begin), VENC_OK);
    g_recon.clear();
    std::vector<BYTE> buffer(1u << 20);
    for (int i = 0; i < kFrames; ++i) {
      // The caller's header, with its colour table for 8 bits.
      VideoEncodeRecord record{const_cast<BITMAPINFOHEADER*>(frame.info()),
                               const_cast<uint8_t*>(frame.pixels.data()),
                               buffer.data(),
                               DWORD(buffer.size()),
                               0,
                               0,
                               DWORD(i + 1),
                               0};
      ASSERT_EQ(api.Encode(handle, &record), VENC_OK);
      ASSERT_EQ(WaitForSingleObject(begin.completionEvent, INFINITE), WAIT_OBJECT_0);
      ASSERT_EQ(cell, VENC_OK);
    }
    const DWORD ended = api.End(handle, 1);
    EXPECT_TRUE(ended == VENC_OK || ended == VENC_WAITED) << ended;
    EXPECT_EQ(api.Close(handle), VENC_OK);
    ASSERT_EQ(g_recon.size(), size_t(kFrames));
    for (const Samples& s : g_recon) {
      EXPECT_EQ(s.y, c.y);
      EXPECT_EQ(s.cb, c.cb);
      EXPECT_EQ(s.cr, c.cr);
    }
  }
}

}  // namespace
