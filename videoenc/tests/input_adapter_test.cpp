// The conversion stage inside the encoder: after SetParam and Begin the
// frame input fills FrameStore entries exactly as the conversion routines
// do with the parameters in effect (Yuv Mode, YConvRatio, PreFilter), copies
// repeated frames and leaves refused frames alone. The whole library's
// stages are linked in and driven through its entry points.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoder/input_adapter.h"
#include "input/convert.h"
#include "input/prefilter.h"
#include "picture_util.h"

using namespace venc::input::test;
namespace in = venc::input;

namespace {

BITMAPINFOHEADER Rgb24(LONG w, LONG h) { return MakeHeader(w, h, 24); }

class EncoderInput : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = QzVideoEncodeOpen();
    ASSERT_NE(handle_, nullptr);
  }
  void TearDown() override {
    if (begun_) {
      EXPECT_EQ(QzVideoEncodeEnd(handle_, 1), VENC_OK);
    }
    EXPECT_EQ(QzVideoEncodeClose(handle_), VENC_OK);
  }
  // SetParam with the input format and conversion words, then Begin.
  void Start(const BITMAPINFOHEADER& input, int yuvMode, int ratio, int preFilter) {
    in_ = input;
    out_ = Rgb24(input.biWidth, input.biHeight);
    VideoParamRecord r{&in_, &out_, &block_};
    ASSERT_EQ(QzVideoEncodeGetDefaultParam(handle_, &r), VENC_OK);
    block_.word[VPB_YUV_MODE] = DWORD(yuvMode);
    block_.word[VPB_Y_CONV_RATIO] = DWORD(ratio);
    block_.word[VPB_PRE_FILTER] = DWORD(preFilter);
    ASSERT_EQ(QzVideoEncodeSetParam(handle_, &r), VENC_OK);
    formats_[0] = &in_;
    formats_[1] = &out_;
    begin_ = VideoBeginRecord{};
    begin_.resultCell = &cell_;
    ASSERT_EQ(QzVideoEncodeBegin(handle_, formats_, &begin_), VENC_OK);
    begun_ = true;
  }
  static std::vector<uint8_t> Picture(DWORD index) {
    const venc::FrameStoreEntry& e = venc::g.frameStore[index];
    return std::vector<uint8_t>(e.y, e.y + in::EntryPictureBytes(e));
  }

  HANDLE handle_ = nullptr;
  bool begun_ = false;
  BITMAPINFOHEADER in_{}, out_{};
  VideoParamBlock block_{};
  BITMAPINFOHEADER* formats_[2] = {};
  VideoBeginRecord begin_{};
  DWORD cell_ = 0;
};

// A caller frame of every route, with colours from its place.
Bitmap MakeFrame(int width, int height, int bits) {
  const ColourFn colour = [](int x, int y) {
    return Bgr{uint8_t(x * 5), uint8_t(y * 3 + x), uint8_t(255 - y)};
  };
  if (bits == 8) {
    std::vector<Bgr> table(256);
    for (int i = 0; i < 256; ++i) table[i] = Bgr{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)};
    return MakePaletteBitmap(width, height, table, [](int x, int y) { return uint8_t(x + 3 * y); });
  }
  if (bits == 12) {
    Bitmap bm;
    BITMAPINFOHEADER h = MakeHeader(width, height, 12);
    h.biCompression = MAKEFOURCC('I', 'Y', 'U', 'V');
    bm.header.resize(sizeof h);
    std::memcpy(bm.header.data(), &h, sizeof h);
    bm.pixels.resize(in::PictureBytes(width, height));
    for (size_t i = 0; i < bm.pixels.size(); ++i) bm.pixels[i] = uint8_t(i * 13 + i / 700);
    return bm;
  }
  return MakeBitmap(width, height, bits, colour);
}

TEST_F(EncoderInput, EntriesHoldTheConvertedPicture) {
  struct Case {
    int width, height, bits, yuvMode, ratio, preFilter;
  };
  const Case cases[] = {
      {720, 480, 24, 0, 100, 0}, {352, 240, 32, 1, 150, 0}, {45, 33, 16, 1, 100, 0},
      {176, 144, 8, 0, 80, 0},   {352, 288, 12, 0, 100, 0}, {45, 33, 24, 0, 100, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
                 std::to_string(c.bits) + " bits");
    const Bitmap frame = MakeFrame(c.width, c.height, c.bits);
    Start(*frame.info(), c.yuvMode, c.ratio, c.preFilter);

    // What the conversion routines make of the frame over the entry as it is.
    std::vector<uint8_t> expected = Picture(1);
    Workspace ws(c.width, c.height, nullptr, in::MakeRgbYuvCoefficients(c.yuvMode, c.ratio));
    // The smoothed route smooths with the weight of the sequence's bit rate.
    ws.setup.smoothing =
        in::SelectPreFilterWeights(venc::g.params.bitRate, venc::g.geometry.macroblocks,
                                   venc::g.params.pictureRateCode, DWORD(c.preFilter))
            .smoothing;
    if (c.preFilter >= 4) {
      EXPECT_GT(ws.setup.smoothing, 0);
    }
    const in::ConvertInputFn convert =
        c.preFilter >= 4 ? in::ConvertInputFrameFiltered : in::ConvertInputFrame;
    ASSERT_TRUE(convert(ws.setup, frame.pixels.data(), frame.info(), expected.data()));

    venc::g.seq.identity[0] = 1;
    venc::g.seq.identity[1] = 2;
    venc::ConvertFrameStoreInput(frame.pixels.data(), frame.info(), 1);
    EXPECT_EQ(Picture(1), expected);

    // The next frame with the same identity is a copy, whatever its pixels.
    venc::g.seq.identity[2] = 2;
    const Bitmap other = MakeFrame(c.width, c.height, c.bits == 8 ? 24 : c.bits);
    venc::ConvertFrameStoreInput(other.pixels.data(), frame.info(), 2);
    EXPECT_EQ(Picture(2), expected);

    ASSERT_EQ(QzVideoEncodeEnd(handle_, 1), VENC_OK);
    begun_ = false;
  }
}

// Frames after the first come with the sequence's copy of the first
// frame's header, which has no colour table behind it: they still convert
// with the first frame's colours.
TEST_F(EncoderInput, LaterPaletteFramesKeepTheFirstFramesColours) {
  std::vector<Bgr> table(200);
  for (int i = 0; i < 200; ++i) table[i] = Bgr{uint8_t(i), uint8_t(3 * i), uint8_t(200 - i)};
  const Bitmap frame =
      MakePaletteBitmap(96, 64, table, [](int x, int y) { return uint8_t((x * 7 + y) % 200); });
  Start(*frame.info(), 1, 100, 0);
  std::vector<uint8_t> expected = Picture(1);
  Workspace ws(96, 64, nullptr, in::MakeRgbYuvCoefficients(1, 100));
  ASSERT_TRUE(in::ConvertInputFrame(ws.setup, frame.pixels.data(), frame.info(), expected.data()));

  venc::g.seq.identity[0] = 1;
  venc::g.seq.identity[1] = 2;
  venc::g.seq.identity[2] = 3;
  venc::ConvertFrameStoreInput(frame.pixels.data(), frame.info(), 1);
  venc::g.seq.firstFrameFormat = *frame.info();
  venc::ConvertFrameStoreInput(frame.pixels.data(), &venc::g.seq.firstFrameFormat, 2);
  EXPECT_EQ(Picture(1), expected);
  EXPECT_EQ(Picture(2), expected);
}

TEST_F(EncoderInput, RefusedPaletteFrameLeavesTheEntry) {
  Bitmap frame = MakePaletteBitmap(64, 48, std::vector<Bgr>(4, Bgr{1, 2, 3}),
                                   [](int x, int) { return uint8_t(x == 63 ? 9 : 0); });
  Start(*frame.info(), 0, 100, 0);
  const std::vector<uint8_t> before = Picture(0);
  venc::g.seq.identity[0] = 1;
  venc::ConvertFrameStoreInput(frame.pixels.data(), frame.info(), 0);
  EXPECT_EQ(Picture(0), before);
}

// Levels 1 to 3 in the encoder: the first picture is smoothed vertically
// and FilterReference keeps it unfiltered; the next picture is filtered
// against it with the weights of the sequence's bit rate.
TEST_F(EncoderInput, TemporalFilterFollowsTheFirstPicture) {
  constexpr int kW = 64, kH = 48;
  const Bitmap first = MakeFrame(kW, kH, 24);
  const Bitmap second = MakeBitmap(kW, kH, 24, [](int x, int y) {
    return Bgr{uint8_t(x * 5 + 3), uint8_t(y * 3 + x + (x & 4 ? 30 : 0)), uint8_t(250 - y)};
  });
  Start(*first.info(), 0, 100, 2);
  const in::PreFilterWeights w =
      in::SelectPreFilterWeights(venc::g.params.bitRate, venc::g.geometry.macroblocks,
                                 venc::g.params.pictureRateCode, 2);
  // The filters take the coded height (interlaced: whole macroblock pairs).
  const int fh = int(venc::g.geometry.mbRows * 16);
  ASSERT_EQ(in::PaddedRows(fh), in::PaddedRows(kH));
  Workspace ws(kW, kH, nullptr, in::MakeRgbYuvCoefficients(0, 100));
  std::vector<uint8_t> plain1 = Picture(0), plain2 = Picture(1);
  ASSERT_TRUE(in::ConvertInputFrame(ws.setup, first.pixels.data(), first.info(), plain1.data()));
  ASSERT_TRUE(in::ConvertInputFrame(ws.setup, second.pixels.data(), second.info(), plain2.data()));

  venc::g.seq.identity[0] = 1;
  venc::g.seq.identity[1] = 2;
  venc::ConvertFrameStoreInput(first.pixels.data(), first.info(), 0);
  std::vector<uint8_t> smoothed(plain1.size());
  in::SmoothPictureVertical(smoothed.data(), plain1.data(), kW, fh, w.smoothing);
  const std::vector<uint8_t> entry0 = Picture(0);
  for (int y = 0; y < fh; ++y)
    for (int x = 0; x < kW; ++x)
      ASSERT_EQ(entry0[size_t(y) * kW + x], smoothed[size_t(y) * kW + x]) << x << "," << y;
  for (int x = 0; x < kW; ++x) EXPECT_EQ(entry0[x], entry0[kW + x]);

  venc::ConvertFrameStoreInput(second.pixels.data(), second.info(), 1);
  std::vector<uint8_t> reference = plain1, map(size_t(kW) * in::PaddedRows(kH));
  in::TemporalNoiseFilter(reference.data(), plain2.data(), map.data(), kW, fh, w);
  const std::vector<uint8_t> entry1 = Picture(1);
  for (int p = 0; p < 3; ++p) {
    const size_t luma = size_t(kW) * in::PaddedRows(kH);
    const size_t at = p == 0 ? 0 : p == 1 ? luma : luma + luma / 4;
    const size_t n = p == 0 ? size_t(kW) * fh : size_t(kW / 2) * (fh / 2);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(entry1[at + i], plain2[at + i]) << p << " " << i;
  }
  EXPECT_NE(entry1, Picture(0));
}

}  // namespace
