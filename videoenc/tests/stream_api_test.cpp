// Coded pictures through the exported names, in a process of their own (a
// freshly loaded library counts its pictures from 0): intra-only sequences,
// the slice loop, the callback, a too-small output buffer and the flush.
#include <cstring>
#include <vector>

#include "videoenc/tests/venc_api.h"

namespace {

constexpr LONG kW = 176, kH = 144;
constexpr int kRows = kH / 16;

// Start codes of a stream: (offset, code byte).
std::vector<std::pair<size_t, BYTE>> StartCodes(const BYTE* s, size_t n) {
  std::vector<std::pair<size_t, BYTE>> codes;
  for (size_t i = 0; i + 3 < n; ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) codes.emplace_back(i, s[i + 3]);
  return codes;
}

// A bottom-up 24-bit picture that moves with t.
std::vector<BYTE> Picture(int t) {
  std::vector<BYTE> p(size_t(kW) * 3 * kH);
  for (LONG y = 0; y < kH; ++y)
    for (LONG x = 0; x < kW; ++x) {
      BYTE* q = &p[(size_t(y) * kW + x) * 3];
      q[0] = BYTE((x * 5 + t * 7) & 255);
      q[1] = BYTE((y * 3 + x + t) & 255);
      q[2] = BYTE(((x ^ y) * 9 + t * 3) & 255);
    }
  return p;
}

struct Callbacks {
  std::vector<DWORD> counts;
  std::vector<bool> nonNull;
} g_calls;

DWORD WINAPI OnPicture(HANDLE, DWORD count, BYTE* reconstruction) {
  g_calls.counts.push_back(count);
  g_calls.nonNull.push_back(reconstruction != nullptr);
  return 0;
}

class Stream : public EncoderInstance {
 protected:
  void SetUp() override {
    EncoderInstance::SetUp();
    if (HasFatalFailure()) return;
    in = RgbFormat(kW, kH);
    out = RgbFormat(kW, kH);
    VideoParamRecord r{&in, &out, &block};
    ASSERT_EQ(api->GetDefaultParam(handle, &r), VENC_OK);
    g_calls = Callbacks{};
  }
  // Parameters: frames, GOP length, B count; everything else the defaults.
  void Begin(DWORD frames, DWORD gop, DWORD bCount, DWORD sliceMbs = 0) {
    block.word[VPB_FRAMES] = frames;
    block.word[VPB_BITRATE] = 1500000;
    block.word[VPB_MAX_GROUP_INTERVAL] = gop;
    block.word[VPB_MAX_FRAME_INTERVAL] = bCount;
    block.word[VPB_PROGRESSIVE] = 1;
    if (sliceMbs) block.word[VPB_SLICE_MBS] = sliceMbs;
    VideoParamRecord p{&in, &out, &block};
    const DWORD set = api->SetParam(handle, &p);
    ASSERT_TRUE(set == VENC_OK || set == VENC_LOW_BITRATE) << set;
    ASSERT_EQ(BeginSequence(OnPicture), VENC_OK);
  }
};

// GOP length 1: every frame is its own segment, coded at once, with its own
// sequence and GOP headers, temporal_reference 0 and a slice per row.
TEST_F(Stream, EveryFrameOfAnIntraOnlySequenceIsCodedAtOnce) {
  constexpr int kFrames = 4;
  // Word 6 asks for one macroblock per slice; slices stay whole rows.
  Begin(kFrames, 1, 0, 1);
  std::vector<BYTE> all;
  for (int i = 0; i < kFrames; ++i) {
    std::vector<BYTE> pixels = Picture(i), buffer(1 << 18);
    VideoEncodeRecord r{&in, pixels.data(), buffer.data(), DWORD(buffer.size()), 0, 0, DWORD(i + 1), 0};
    ASSERT_EQ(Run(api->Encode, &r), VENC_OK) << i;
    ASSERT_GT(r.bytesWritten, 0u) << i;
    all.insert(all.end(), buffer.begin(), buffer.begin() + r.bytesWritten);
  }
  std::vector<BYTE> buffer(64);
  VideoEncodeRecord flush{&in, nullptr, buffer.data(), DWORD(buffer.size()), 0, 0, 0, 0};
  EXPECT_EQ(Run(api->Flush, &flush), VENC_OK);
  EXPECT_EQ(flush.bytesWritten, 0u) << "the last frame's segment ended the stream";
  EXPECT_EQ(api->End(handle, 1), VENC_OK);

  int sequences = 0, userData = 0, gops = 0, pictures = 0, ends = 0;
  std::vector<int> slicesPerPicture;
  for (auto [at, code] : StartCodes(all.data(), all.size())) {
    switch (code) {
      case 0xB3: ++sequences; break;
      case 0xB2: ++userData; break;
      case 0xB8: ++gops; break;
      case 0xB7: ++ends; break;
      case 0x00: {
        ++pictures;
        slicesPerPicture.push_back(0);
        const int temporalReference = (all[at + 4] << 2) | (all[at + 5] >> 6);
        const int type = (all[at + 5] >> 3) & 7;
        EXPECT_EQ(temporalReference, 0);
        EXPECT_EQ(type, 1);
        break;
      }
      default:
        if (code >= 0x01 && code <= 0xAF) {
          ASSERT_FALSE(slicesPerPicture.empty());
          EXPECT_EQ(code, slicesPerPicture.back() + 1) << "slice_vertical_position in row order";
          ++slicesPerPicture.back();
        }
    }
  }
  EXPECT_EQ(sequences, kFrames);
  EXPECT_EQ(userData, 1) << "user data after the first sequence header only";
  EXPECT_EQ(gops, kFrames);
  EXPECT_EQ(pictures, kFrames);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(slicesPerPicture, std::vector<int>(kFrames, kRows));
  const BYTE end[4] = {0, 0, 1, 0xB7};
  EXPECT_EQ(std::memcmp(all.data() + all.size() - 4, end, 4), 0);

  // The callback after every anchor: the pictures coded before it.
  EXPECT_EQ(g_calls.counts, (std::vector<DWORD>{0, 1, 2, 3}));
  EXPECT_EQ(g_calls.nonNull, std::vector<bool>(kFrames, true));
}

// Room for the headers and the first slice, but not for twice that slice.
TEST_F(Stream, AnOutputBufferTooSmallForTheNextSliceEndsTheCommand) {
  Begin(3, 1, 0);
  std::vector<BYTE> pixels = Picture(0), buffer(1 << 18);
  VideoEncodeRecord r{&in, pixels.data(), buffer.data(), DWORD(buffer.size()), 0, 0, 1, 0};
  ASSERT_EQ(Run(api->Encode, &r), VENC_OK);
  const auto codes = StartCodes(buffer.data(), r.bytesWritten);
  size_t firstSlice = 0, secondSlice = 0;
  for (auto [at, code] : codes)
    if (code == 0x01) firstSlice = at;
    else if (code == 0x02) secondSlice = at;
  ASSERT_GT(secondSlice, firstSlice);
  EXPECT_EQ(api->End(handle, 1), VENC_OK);

  Begin(3, 1, 0);
  std::vector<BYTE> small(secondSlice + 8, 0xCC);
  VideoEncodeRecord s{&in, pixels.data(), small.data(), DWORD(small.size()), 99, 0, 1, 0};
  EXPECT_EQ(Run(api->Encode, &s), VENC_OUTPUT_FULL);
  EXPECT_EQ(s.bytesWritten, 0u);
  EXPECT_EQ(api->End(handle, 1), VENC_OK);
}

// One frame buffered in the first segment of a GOP of 15 with two B
// pictures: the flush codes it alone as an I picture and ends the stream.
TEST_F(Stream, AFlushCodesASingleBufferedFrameAsAnIntraPicture) {
  Begin(30, 15, 2);
  std::vector<BYTE> pixels = Picture(0), buffer(1 << 18);
  VideoEncodeRecord r{&in, pixels.data(), buffer.data(), DWORD(buffer.size()), 0, 0, 1, 0};
  ASSERT_EQ(Run(api->Encode, &r), VENC_OK);
  EXPECT_EQ(r.bytesWritten, 0u);
  VideoEncodeRecord flush{&in, nullptr, buffer.data(), DWORD(buffer.size()), 0, 0, 0, 0};
  ASSERT_EQ(Run(api->Flush, &flush), VENC_OK);
  ASSERT_GT(flush.bytesWritten, 4u);
  std::vector<BYTE> kinds;
  for (auto [at, code] : StartCodes(buffer.data(), flush.bytesWritten))
    if (code == 0xB3 || code == 0xB8 || code == 0x00 || code == 0xB7) kinds.push_back(code);
  EXPECT_EQ(kinds, (std::vector<BYTE>{0xB3, 0xB8, 0x00, 0xB7}));
  EXPECT_EQ(api->End(handle, 1), VENC_OK);
}

// An 8-bit frame whose pixels name a colour its table does not hold is
// refused, not read past the header.
TEST_F(Stream, AFrameTheConverterRefusesIsReported) {
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD colours[2];
  } palette{};
  palette.header = RgbFormat(kW, kH, 8);
  palette.header.biClrUsed = 2;
  in = palette.header;
  Begin(3, 1, 0);
  std::vector<BYTE> pixels(size_t(kW) * kH, 1), buffer(1 << 18);
  pixels[100] = 7;  // beyond the two colours
  VideoEncodeRecord r{&palette.header, pixels.data(), buffer.data(), DWORD(buffer.size()), 0, 0, 1, 0};
  EXPECT_EQ(Run(api->Encode, &r), VENC_BAD_PARAM);
  EXPECT_EQ(r.bytesWritten, 0u);
  EXPECT_EQ(api->End(handle, 1), VENC_OK);
}

// A frame whose header differs from the run's input format in width,
// height, bit count or compression is refused (6) when it is posted:
// nothing of it is buffered, nothing is kept as an error, and the run codes
// every good frame. The run is 176x144 IYUV.
TEST_F(Stream, FramesOfAnotherFormatAreRefusedWhenPosted) {
  const DWORD iyuv = MAKEFOURCC('I', 'Y', 'U', 'V');
  in.biBitCount = 12;
  in.biCompression = iyuv;
  in.biSizeImage = DWORD(kW * kH * 3 / 2);
  VideoParamRecord r{&in, &out, &block};
  ASSERT_EQ(api->GetDefaultParam(handle, &r), VENC_OK);
  struct Case {
    const char* name;
    LONG width, height;
    WORD bits;
    DWORD compression;
  };
  const Case cases[] = {
      {"larger, 720x576", 720, 576, 12, iyuv}, {"smaller, 160x128", 160, 128, 12, iyuv},
      {"odd, 175x143", 175, 143, 12, iyuv},    {"top-down", kW, -kH, 12, iyuv},
      {"24 bits", kW, kH, 24, BI_RGB},         {"12 bits, not IYUV", kW, kH, 12, BI_RGB},
  };
  constexpr int kFrames = 7;
  Begin(kFrames, 3, 1);
  std::vector<BYTE> pixels(size_t(720) * 576 * 3, 0x80), buffer(1 << 18), all;
  for (int i = 0; i < kFrames; ++i) {
    if (i > 0) {
      const Case& c = cases[(i - 1) % std::size(cases)];
      BITMAPINFOHEADER bad = in;
      bad.biWidth = c.width;
      bad.biHeight = c.height;
      bad.biBitCount = c.bits;
      bad.biCompression = c.compression;
      bad.biSizeImage = 0;
      VideoEncodeRecord b{&bad, pixels.data(), buffer.data(), DWORD(buffer.size()), 0, 0, 100, 0};
      EXPECT_EQ(api->Encode(handle, &b), VENC_BAD_PARAM) << c.name;
      EXPECT_EQ(api->Status(handle), 0u) << c.name;
    }
    for (size_t k = 0; k < size_t(kW) * kH * 3 / 2; ++k) pixels[k] = BYTE(k * 7 + i * 13);
    VideoEncodeRecord good{&in, pixels.data(), buffer.data(), DWORD(buffer.size()), 0, 0, DWORD(i + 1), 0};
    ASSERT_EQ(Run(api->Encode, &good), VENC_OK) << "frame " << i;
    all.insert(all.end(), buffer.begin(), buffer.begin() + good.bytesWritten);
  }
  VideoEncodeRecord flush{&in, nullptr, buffer.data(), DWORD(buffer.size()), 0, 0, 0, 0};
  ASSERT_EQ(Run(api->Flush, &flush), VENC_OK);
  all.insert(all.end(), buffer.begin(), buffer.begin() + flush.bytesWritten);
  EXPECT_EQ(api->End(handle, 1), VENC_OK);
  int pictures = 0;
  for (auto [at, code] : StartCodes(all.data(), all.size())) pictures += code == 0x00;
  EXPECT_EQ(pictures, kFrames);
  const BYTE end[4] = {0, 0, 1, 0xB7};
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ(std::memcmp(all.data() + all.size() - 4, end, 4), 0);
}

// Word 6 reads back as set until a picture has been coded, then as the
// macroblock columns (every slice is one row), whatever was set.
TEST_F(Stream, GetParamGivesTheMacroblockColumnsAsWord6OnceAPictureIsCoded) {
  for (DWORD sliceMbs : {1u, 3u, 11u, 40u}) {
    SCOPED_TRACE(testing::Message() << "word 6 set to " << sliceMbs);
    Begin(2, 1, 0, sliceMbs);
    auto word6 = [&] {
      BITMAPINFOHEADER i{}, o{};
      VideoParamBlock b{};
      VideoParamRecord r{&i, &o, &b};
      EXPECT_EQ(api->GetParam(handle, &r), VENC_OK);
      return b.word[VPB_SLICE_MBS];
    };
    EXPECT_EQ(word6(), sliceMbs);
    std::vector<BYTE> pixels = Picture(0), buffer(1 << 18);
    VideoEncodeRecord r{&in, pixels.data(), buffer.data(), DWORD(buffer.size()), 0, 0, 1, 0};
    ASSERT_EQ(Run(api->Encode, &r), VENC_OK);
    EXPECT_EQ(word6(), DWORD(kW / 16));
    EXPECT_EQ(api->End(handle, 1), VENC_OK);
  }
}

}  // namespace
