// The conversion as a program sees it: Qz3Video2.dll loaded with
// LoadLibrary, uniform frames of the worked colours coded as I pictures,
// and the reconstruction handed to the VideoCallBack carrying the colour
// table's values (a uniform picture codes its DC exactly).
#include <gtest/gtest.h>


#include <string>
#include <vector>

#include "input/convert.h"
#include "input/resize.h"
#include "peers.h"
#include "picture_util.h"
#include "venc_entries.h"
#include "videoenc/videoenc.h"
#include "win32/win32.h"

using namespace venc::input::test;

namespace {

struct Api : orv::test::VideoEncoderEntries {
  void Load() {
    std::string missing;
    ASSERT_TRUE(VideoEncoderEntries::Load(&missing)) << missing << " is missing";
  }
  ~Api() {
    if (module) FreeLibrary(module);
  }
};

// One coding run through the entry points: opened, given the defaults for
// the input and output headers as `adjust` changes them, and begun.
struct CodingRun {
  HANDLE handle = nullptr;
  BITMAPINFOHEADER in{}, out{};
  VideoParamBlock block{};
  DWORD cell = 0;
  VideoBeginRecord begin{};
};

template <typename Adjust>
void StartRun(const Api& api, const BITMAPINFOHEADER& input, const BITMAPINFOHEADER& output, Adjust adjust,
              VideoCallBack callBack, CodingRun* run) {
  run->handle = api.Open();
  ASSERT_NE(run->handle, nullptr);
  run->in = input;
  run->out = output;
  VideoParamRecord params{&run->in, &run->out, &run->block};
  ASSERT_EQ(api.GetDefaultParam(run->handle, &params), VENC_OK);
  adjust(run->block, run->out);
  const DWORD set = api.SetParam(run->handle, &params);
  ASSERT_TRUE(set == VENC_OK || set == VENC_LOW_BITRATE) << set;
  BITMAPINFOHEADER* formats[2] = {&run->in, &run->out};
  run->begin.resultCell = &run->cell;
  run->begin.callBack = callBack;
  ASSERT_EQ(api.Begin(run->handle, formats, &run->begin), VENC_OK);
}

// Codes picture `number` (pixels under the caller's header; the flush when
// `pixels` is null), waits for it, and appends what it wrote to `stream`.
void CodePicture(const Api& api, CodingRun& run, const BITMAPINFOHEADER* header, const uint8_t* pixels, DWORD number,
                 std::vector<BYTE>& buffer, std::vector<BYTE>& stream) {
  VideoEncodeRecord record{const_cast<BITMAPINFOHEADER*>(header),
                           const_cast<uint8_t*>(pixels),
                           buffer.data(),
                           DWORD(buffer.size()),
                           0,
                           0,
                           number,
                           0};
  ASSERT_EQ(pixels ? api.Encode(run.handle, &record) : api.Flush(run.handle, &record), VENC_OK);
  ASSERT_EQ(WaitForSingleObject(run.begin.completionEvent, INFINITE), WAIT_OBJECT_0);
  ASSERT_EQ(run.cell, VENC_OK);
  stream.insert(stream.end(), buffer.begin(), buffer.begin() + record.bytesWritten);
}

void EndRun(const Api& api, CodingRun& run) {
  const DWORD ended = api.End(run.handle, 1);
  EXPECT_TRUE(ended == VENC_OK || ended == VENC_WAITED) << ended;
  EXPECT_EQ(api.Close(run.handle), VENC_OK);
}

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
    CodingRun run;
    ASSERT_NO_FATAL_FAILURE(StartRun(
        api, *frame.info(), MakeHeader(kW, kH, 24),
        [&](VideoParamBlock& block, BITMAPINFOHEADER&) {
          block.word[VPB_FRAMES] = kFrames;
          block.word[VPB_MAX_GROUP_INTERVAL] = 1;
          block.word[VPB_MAX_FRAME_INTERVAL] = 0;
          block.word[VPB_YUV_MODE] = DWORD(c.yuvMode);
          block.word[VPB_PRE_FILTER] = 0;
        },
        OnPicture, &run));
    g_recon.clear();
    std::vector<BYTE> buffer(1u << 20), stream;
    // The caller's header, with its colour table for 8 bits.
    for (int i = 0; i < kFrames; ++i)
      ASSERT_NO_FATAL_FAILURE(CodePicture(api, run, frame.info(), frame.pixels.data(), DWORD(i + 1), buffer, stream));
    EndRun(api, run);
    ASSERT_EQ(g_recon.size(), size_t(kFrames));
    for (const Samples& s : g_recon) {
      EXPECT_EQ(s.y, c.y);
      EXPECT_EQ(s.cb, c.cb);
      EXPECT_EQ(s.cr, c.cr);
    }
  }
}

}  // namespace

namespace {

// A 320 x 240 input coded as 352 x 240 pictures: the stream has the output
// size, and what ffmpeg decodes is the widened picture.
TEST(Library, Input320x240CodesA352x240Stream) {
  namespace peers = orv::test;
  Api api;
  ASSERT_NO_FATAL_FAILURE(api.Load());
  constexpr int kW = 320, kH = 240, kOutW = 352, kFrames = 4;
  const Bitmap frame = MakeBitmap(kW, kH, 24, [](int x, int y) {
    return Bgr{uint8_t((x * 3 + y) & 255), uint8_t((x / 8) * 20), uint8_t(255 - y)};
  });
  CodingRun run;
  ASSERT_NO_FATAL_FAILURE(StartRun(
      api, *frame.info(), MakeHeader(kOutW, kH, 24),
      [&](VideoParamBlock& block, BITMAPINFOHEADER& out) {
        block.word[VPB_FRAMES] = kFrames;
        block.word[VPB_MAX_GROUP_INTERVAL] = 1;
        block.word[VPB_MAX_FRAME_INTERVAL] = 0;
        block.word[VPB_PRE_FILTER] = 0;
        // The defaults give the input size as the output size: ask for 352 again.
        out = MakeHeader(kOutW, kH, 24);
      },
      nullptr, &run));
  const VideoParamBlock& block = run.block;
  std::vector<BYTE> buffer(1u << 20), stream;
  for (int i = 0; i < kFrames; ++i)
    ASSERT_NO_FATAL_FAILURE(CodePicture(api, run, frame.info(), frame.pixels.data(), DWORD(i + 1), buffer, stream));
  EndRun(api, run);
  ASSERT_FALSE(stream.empty());

  const peers::TempDir dir("venc_resize_352");
  peers::WriteFile(dir / "out.m2v", stream);
  const peers::ProbeInfo info = peers::Probe(dir / "out.m2v");
  EXPECT_EQ(info.Video().width, kOutW);
  EXPECT_EQ(info.Video().height, kH);
  EXPECT_EQ(info.Video().frames, kFrames);

  // The expected picture: the frame converted at 320 x 240, then widened.
  std::vector<uint8_t> small(venc::input::PictureBytes(kW, kH)),
      wide(venc::input::PictureBytes(kOutW, kH));
  const venc::RgbYuvCoefficients weights = venc::input::MakeRgbYuvCoefficients(
      int(block.word[VPB_YUV_MODE]), int(block.word[VPB_Y_CONV_RATIO]));
  venc::input::InputKernels kernels;
  venc::input::InitInputKernels(&kernels, 0);
  venc::input::ConvertRgb24ToYuv420(kernels, kW, kH, frame.pixels.data(), small.data(), weights);
  venc::input::Widen320To352(small.data(), wide.data());
  peers::DecodeToYuv(dir / "out.m2v", dir / "out.yuv");
  const peers::Yuv420Video decoded = peers::ReadYuv420(dir / "out.yuv", kOutW, kH);
  ASSERT_EQ(decoded.FrameCount(), size_t(kFrames));
  std::vector<uint8_t> wantLuma, gotLuma;
  for (int y = 0; y < kH; ++y) {
    wantLuma.insert(wantLuma.end(), wide.begin() + y * kOutW, wide.begin() + (y + 1) * kOutW);
    gotLuma.insert(gotLuma.end(), decoded.data.begin() + y * kOutW,
                   decoded.data.begin() + (y + 1) * kOutW);
  }
  double mse = 0;
  for (size_t i = 0; i < wantLuma.size(); ++i) {
    const double d = double(wantLuma[i]) - double(gotLuma[i]);
    mse += d * d;
  }
  EXPECT_GT(peers::PsnrFromMse(mse / double(wantLuma.size())), 30.0);
}

}  // namespace

namespace {

// A clip with a hard cut, coded with scene-change detection on and off:
// with it, the anchor at the cut frame is an I picture. (Three B pictures
// per anchor: frame 20 is an anchor, the last of the segment the cut ends.)
TEST(Library, HardCutStartsAnIPicture) {
  namespace peers = orv::test;
  Api api;
  ASSERT_NO_FATAL_FAILURE(api.Load());
  constexpr int kW = 176, kH = 144, kFrames = 45, kCut = 20;
  // Scene A: a slowly moving gradient; scene B: moving coarse squares.
  std::vector<Bitmap> frames;
  for (int f = 0; f < kFrames; ++f) {
    frames.push_back(MakeBitmap(kW, kH, 24, [f](int x, int y) {
      if (f < kCut) return Bgr{uint8_t(x + f), uint8_t(y + 2 * x), uint8_t(128 + y / 4)};
      const bool on = (((x + 2 * f) / 16) + (y / 16)) & 1;
      return on ? Bgr{240, 30, 200} : Bgr{10, 220, 40};
    }));
  }
  for (DWORD sceneChange : {DWORD(1), DWORD(0)}) {
    SCOPED_TRACE(sceneChange);
    CodingRun run;
    ASSERT_NO_FATAL_FAILURE(StartRun(
        api, *frames[0].info(), MakeHeader(kW, kH, 24),
        [&](VideoParamBlock& block, BITMAPINFOHEADER&) {
          block.word[VPB_FRAMES] = kFrames;
          block.word[VPB_MAX_GROUP_INTERVAL] = 30;
          block.word[VPB_MAX_FRAME_INTERVAL] = 3;
          block.word[VPB_SCENE_CHANGE] = sceneChange;
        },
        nullptr, &run));
    std::vector<BYTE> buffer(4u << 20), stream;
    for (int i = 0; i <= kFrames; ++i)
      ASSERT_NO_FATAL_FAILURE(CodePicture(api, run, frames[0].info(), i < kFrames ? frames[i].pixels.data() : nullptr,
                                          DWORD(i + 1), buffer, stream));
    EndRun(api, run);

    const peers::TempDir dir("venc_scene_cut");
    peers::WriteFile(dir / "cut.m2v", stream);
    const std::string types = peers::PictureTypes(dir / "cut.m2v");
    ASSERT_EQ(types.size(), size_t(kFrames)) << types;
    EXPECT_EQ(types[0], 'I') << types;
    if (sceneChange) {
      EXPECT_EQ(types[kCut], 'I') << types;
      EXPECT_EQ(types.find('I', 1), size_t(kCut)) << types;
    } else {
      EXPECT_NE(types[kCut], 'I') << types;
    }
  }
}

}  // namespace
