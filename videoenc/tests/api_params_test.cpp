// Parameter block, defaults, checks and bit-rate queries, driven through
// the library's exported names.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "videoenc/tests/venc_api.h"

namespace {

struct Formats {
  BITMAPINFOHEADER in;
  BITMAPINFOHEADER out;
  VideoParamBlock block;
  VideoParamRecord record() { return VideoParamRecord{&in, &out, &block}; }
};

// The defaults for a 720 x 480 RGB input, then a change.
struct ParamCase {
  std::string name;
  std::function<void(Formats&)> change;
  DWORD setParam;      // result of SetParam
  DWORD query;         // result of Query
  DWORD recommended;   // Query's word 17 (0: not checked)
};

class OpenLibrary : public EncoderInstance {
 protected:
  Formats Defaults(LONG width, LONG height) {
    Formats s{RgbFormat(width, height), {}, {}};
    VideoParamRecord r = s.record();
    EXPECT_EQ(api->GetDefaultParam(handle, &r), VENC_OK);
    return s;
  }
};

TEST_F(OpenLibrary, DefaultsFor720x480) {
  Formats s = Defaults(720, 480);
  const DWORD expected[30] = {30, 5310000, 16, 1, 5, 1, 45, 1, 31, 1, 2, 15, 1, 0, 0,
                              4,  0,       5310000, 0, 0, 0, 0, 0, 0, 15000000, 0, 100, 0, 1, 0};
  for (int i = 0; i < 30; ++i) EXPECT_EQ(s.block.word[i], expected[i]) << "word " << i;
  EXPECT_EQ(s.out.biSize, 40u);
  EXPECT_EQ(s.out.biWidth, 720);
  EXPECT_EQ(s.out.biHeight, 480);
  EXPECT_EQ(s.out.biBitCount, 24);
  EXPECT_EQ(s.out.biCompression, MAKEFOURCC('m', 'p', 'e', 'g'));
}

TEST_F(OpenLibrary, SetParamAndQueryEdgeCases) {
  auto word = [](int i, DWORD v) { return [i, v](Formats& s) { s.block.word[i] = v; }; };
  const ParamCase cases[] = {
      {"defaults", [](Formats&) {}, 0, 0, 4860000},
      {"2 Mbit/s is low for 720x480", word(1, 2000000), 11, 11, 4860000},
      {"Video CD 352x288",
       [](Formats& s) {
         s.in = s.out = RgbFormat(352, 288);
         s.out.biCompression = MAKEFOURCC('m', 'p', 'e', 'g');
         s.block.word[1] = 1150000;
         s.block.word[4] = 3;
         s.block.word[5] = 8;
       },
       0, 0, 1120000},
      {"width 721", [](Formats& s) { s.in.biWidth = 721; }, 6, 6, 0},
      {"height 577", [](Formats& s) { s.in.biHeight = 577; }, 6, 6, 0},
      {"enlargement beyond 22x", [](Formats& s) { s.in = RgbFormat(16, 16); s.out = RgbFormat(720, 352); }, 6, 6, 0},
      {"enlargement of 22x", [](Formats& s) { s.in = RgbFormat(32, 16); s.out = RgbFormat(704, 352); }, 0, 0, 0},
      {"top-down input", [](Formats& s) { s.in.biHeight = -480; }, 6, 6, 0},
      {"two planes", [](Formats& s) { s.in.biPlanes = 2; }, 6, 6, 0},
      {"15 bits per pixel", [](Formats& s) { s.in.biBitCount = 15; }, 6, 6, 0},
      {"IYUV input", [](Formats& s) { s.in.biCompression = MAKEFOURCC('I', 'Y', 'U', 'V'); s.in.biBitCount = 12; }, 0, 0, 0},
      {"other compression", [](Formats& s) { s.in.biCompression = BI_BITFIELDS; }, 6, 6, 0},
      {"MaxBitRate below BitRate in two-pass",
       [](Formats& s) { s.block.word[23] = 3; s.block.word[24] = 5000000; }, 6, 6, 0},
      {"MaxBitRate below BitRate in constant rate", word(24, 5000000), 0, 0, 0},
      {"MaxBitRate above 15000000 in two-pass",
       [](Formats& s) { s.block.word[23] = 3; s.block.word[24] = 15000001; }, 6, 6, 0},
      {"bit rate 0", word(1, 0), 6, 6, 0},
      {"quantiser 32", word(2, 32), 6, 6, 0},
      {"picture-rate code 0", word(4, 0), 6, 6, 0},
      {"picture-rate code 9", word(4, 9), 6, 6, 0},
      {"aspect code 15", word(5, 15), 6, 6, 0},
      {"no macroblocks per slice", word(6, 0), 6, 6, 0},
      {"search range 128", word(8, 128), 6, 6, 0},
      {"search range 128 without motion",
       [](Formats& s) { s.block.word[7] = 0; s.block.word[8] = 128; }, 0, 0, 0},
      {"nine B pictures", word(10, 9), 6, 6, 0},
      {"GOP length 0", word(11, 0), 6, 6, 0},
      {"pre-filter 7", word(15, 7), 6, 6, 0},
      {"LowBitRate set", word(18, 1), 6, 6, 0},
      {"word 20 set", word(20, 1), 0, 6, 0},
      {"FieldPrediction 3", word(22, 3), 6, 6, 0},
      {"FieldPrediction -1", word(22, 0xFFFFFFFFu), 6, 6, 0},
      {"BitRate Mode 1", word(23, 1), 6, 6, 0},
      {"SceneChange 2", word(25, 2), 6, 6, 0},
      {"YConvRatio 0", word(26, 0), 6, 6, 0},
      {"YConvRatio 200", word(26, 200), 6, 6, 0},
      {"Yuv Mode 2", word(27, 2), 6, 6, 0},
      {"top field first 2", word(28, 2), 6, 6, 0},
      {"progressive 2", word(29, 2), 6, 6, 0},
      // The picture-type list holds 100 entries.
      {"GOP 91 with 8 B pictures", [](Formats& s) { s.block.word[10] = 8; s.block.word[11] = 91; }, 0, 0, 0},
      {"GOP 92 with 8 B pictures", [](Formats& s) { s.block.word[10] = 8; s.block.word[11] = 92; }, 6, 6, 0},
      // Bytes per picture and bit rate / 400 must not be 0.
      {"bit rate 239 at 30 pictures/s", word(1, 239), 6, 6, 0},
      {"bit rate 399", word(1, 399), 6, 6, 0},
      // 13 bits per picture leave no bit for each of the 30 macroblock rows.
      {"bit rate 400 at 720x480", word(1, 400), 6, 6, 0},
      {"bit rate 399 without rate control",
       [](Formats& s) { s.block.word[1] = 399; s.block.word[3] = 0; }, 0, 0, 0},
  };
  for (const ParamCase& c : cases) {
    SCOPED_TRACE(c.name);
    Formats s = Defaults(720, 480);
    c.change(s);
    VideoParamRecord r = s.record();
    Formats q = s;
    VideoParamRecord qr = q.record();
    EXPECT_EQ(api->Query(handle, &qr), c.query);
    if (c.recommended) {
      EXPECT_EQ(q.block.word[17], c.recommended);
    }
    EXPECT_EQ(api->SetParam(handle, &r), c.setParam);
    if (c.setParam == 0 || c.setParam == 11) {
      Formats back{};
      VideoParamRecord br = back.record();
      ASSERT_EQ(api->GetParam(handle, &br), VENC_OK);
      EXPECT_EQ(back.block.word[1], s.block.word[3] ? s.block.word[1] : 4000000u);
    }
  }
}

TEST_F(OpenLibrary, GetParamReportsTheWorkingValues) {
  Formats s = Defaults(720, 480);
  s.block.word[2] = 1;           // reported as 2
  s.block.word[22] = 1;          // field prediction, cleared by progressive
  s.block.word[29] = 1;
  s.block.word[14] = 7;          // integer transform pair: reported as 1
  s.block.word[30] = 0x1234;     // kept as given
  s.block.word[31] = 0x5678;
  s.out.biWidth = 352;           // resize: word 16 reports it
  VideoParamRecord r = s.record();
  ASSERT_EQ(api->SetParam(handle, &r), VENC_OK);
  Formats back{};
  VideoParamRecord br = back.record();
  ASSERT_EQ(api->GetParam(handle, &br), VENC_OK);
  EXPECT_EQ(back.block.word[2], 2u);
  EXPECT_EQ(back.block.word[22], 0u);
  EXPECT_EQ(back.block.word[14], 1u);
  EXPECT_EQ(back.block.word[16], 1u);
  EXPECT_EQ(back.block.word[17], 0u);
  EXPECT_EQ(back.block.word[30], 0x1234u);
  EXPECT_EQ(back.block.word[31], 0x5678u);
  EXPECT_EQ(back.out.biWidth, 352);
  EXPECT_EQ(back.in.biWidth, 720);
}

TEST_F(OpenLibrary, OpenTwiceGivesZeroAndCloseOfClosedGivesThree) {
  EXPECT_EQ(api->Open(), nullptr);
  EXPECT_EQ(api->Close(handle), VENC_OK);
  EXPECT_EQ(api->Close(handle), VENC_NOT_OPEN);
  handle = api->Open();
  ASSERT_NE(handle, nullptr);
}

TEST_F(OpenLibrary, NullPointersGiveNine) {
  Formats s = Defaults(720, 480);
  VideoParamRecord noInput{nullptr, &s.out, &s.block};
  EXPECT_EQ(api->GetDefaultParam(handle, nullptr), VENC_NULL_POINTER);
  EXPECT_EQ(api->GetDefaultParam(handle, &noInput), VENC_NULL_POINTER);
  EXPECT_EQ(api->SetParam(handle, nullptr), VENC_NULL_POINTER);
  EXPECT_EQ(api->Query(handle, &noInput), VENC_NULL_POINTER);
  EXPECT_EQ(api->SetQtable(handle, nullptr, 1), VENC_NULL_POINTER);
  EXPECT_EQ(api->GetQtable(handle, nullptr, 0), VENC_NULL_POINTER);
  DWORD rate = 0;
  EXPECT_EQ(api->GetDefaultBitRate(&noInput, &rate), VENC_NULL_POINTER);
  VideoParamRecord r = s.record();
  EXPECT_EQ(api->GetMaxBitRate(&r, nullptr), VENC_NULL_POINTER);
  EXPECT_EQ(api->GetHeaderInfo(nullptr, 16, nullptr), VENC_NULL_POINTER);
  EXPECT_EQ(api->SkipFrameEncode(handle, nullptr), VENC_NULL_POINTER);
}

TEST(Closed, EntryPointsGiveThree) {
  VencApi& api = VencApi::Get();
  ASSERT_NE(api.module, nullptr);
  Formats s{RgbFormat(720, 480), {}, {}};
  VideoParamRecord r = s.record();
  WORD m[64] = {};
  VideoEncodeRecord e{};
  EXPECT_EQ(api.GetDefaultParam(nullptr, &r), VENC_NOT_OPEN);
  EXPECT_EQ(api.SetParam(nullptr, &r), VENC_NOT_OPEN);
  EXPECT_EQ(api.GetParam(nullptr, &r), VENC_NOT_OPEN);
  EXPECT_EQ(api.Query(nullptr, &r), VENC_NOT_OPEN);
  EXPECT_EQ(api.SetQtable(nullptr, m, 1), VENC_NOT_OPEN);
  EXPECT_EQ(api.GetQtable(nullptr, m, 1), VENC_NOT_OPEN);
  EXPECT_EQ(api.Begin(nullptr, nullptr, nullptr), VENC_NOT_OPEN);
  EXPECT_EQ(api.Encode(nullptr, &e), VENC_NOT_OPEN);
  EXPECT_EQ(api.Flush(nullptr, &e), VENC_NOT_OPEN);
  EXPECT_EQ(api.End(nullptr, 1), VENC_NOT_OPEN);
  EXPECT_EQ(api.Status(nullptr), 0u);
  EXPECT_EQ(api.Close(nullptr), VENC_NOT_OPEN);
}

// The bit-rate queries need no open library.
TEST(Closed, BitRateQueries) {
  VencApi& api = VencApi::Get();
  ASSERT_NE(api.module, nullptr);
  struct Case {
    const char* name;
    LONG width, height;
    DWORD rate, rateControl;
    DWORD defaultRate, maxRate, result;
  } cases[] = {
      {"720x480 defaults", 720, 480, 5310000, 1, 4860000, 10620000, 0},
      {"8 Mbit/s caps the peak", 720, 480, 8000000, 1, 4860000, 15000000, 0},
      {"low rate still recommends", 720, 480, 2000000, 1, 4860000, 4000000, 0},
      {"no rate control: default of the size", 352, 288, 1000000, 0, 1560000, 2000000, 0},
      {"width 721", 721, 480, 5310000, 1, 0, 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BITMAPINFOHEADER in = RgbFormat(c.width, c.height), out = RgbFormat(c.width, c.height);
    VideoParamBlock b{};
    const DWORD defaults[30] = {30, 0, 16, 1, 5, 1, 45, 1, 31, 1, 2, 15, 1, 0, 0,
                                4,  0, 0,  0, 0, 0, 0, 0, 0, 15000000, 0, 100, 0, 1, 0};
    for (int i = 0; i < 30; ++i) b.word[i] = defaults[i];
    b.word[1] = c.rate;
    b.word[3] = c.rateControl;
    VideoParamRecord r{&in, &out, &b};
    DWORD rate = 0;
    EXPECT_EQ(api.GetDefaultBitRate(&r, &rate), c.result);
    if (c.result == 0) {
      EXPECT_EQ(rate, c.defaultRate);
    }
    EXPECT_EQ(api.GetMaxBitRate(&r, &rate), c.result);
    if (c.result == 0) {
      EXPECT_EQ(rate, c.maxRate);
    }
  }
}

TEST_F(OpenLibrary, QuantiserMatricesRoundTrip) {
  Formats s = Defaults(720, 480);
  VideoParamRecord r = s.record();
  ASSERT_EQ(api->SetParam(handle, &r), VENC_OK);
  WORD intra[64], nonIntra[64], back[64];
  for (int i = 0; i < 64; ++i) {
    intra[i] = static_cast<WORD>(i == 0 ? 8 : 10 + i);
    nonIntra[i] = static_cast<WORD>(255 - i);
  }
  ASSERT_EQ(api->SetQtable(handle, intra, 1), VENC_OK);
  ASSERT_EQ(api->SetQtable(handle, nonIntra, 0), VENC_OK);
  ASSERT_EQ(api->GetQtable(handle, back, 1), VENC_OK);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(back[i], intra[i]) << i;
  ASSERT_EQ(api->GetQtable(handle, back, 0), VENC_OK);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(back[i], nonIntra[i]) << i;
}

TEST_F(OpenLibrary, ApplyMakesTheNonIntraMatrixFlat) {
  Formats s = Defaults(720, 480);
  VideoParamRecord r = s.record();
  ASSERT_EQ(api->SetParam(handle, &r), VENC_OK);
  WORD back[64];
  ASSERT_EQ(api->GetQtable(handle, back, 0), VENC_OK);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(back[i], 16) << i;
}

// Entries outside 1..255 and an intra DC weight other than 8 are refused
// and leave the matrix in effect.
TEST_F(OpenLibrary, UnusableMatricesAreRefused) {
  struct Case { const char* name; int index; WORD value; DWORD intra; } cases[] = {
      {"zero entry", 10, 0, 0},
      {"entry above 255", 63, 256, 0},
      {"intra zero entry", 5, 0, 1},
      {"intra DC 16", 0, 16, 1},
      {"intra entry above 255", 40, 300, 1},
  };
  Formats s = Defaults(720, 480);
  VideoParamRecord r = s.record();
  ASSERT_EQ(api->SetParam(handle, &r), VENC_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WORD before[64], m[64], after[64];
    ASSERT_EQ(api->GetQtable(handle, before, c.intra), VENC_OK);
    for (int i = 0; i < 64; ++i) m[i] = 20;
    m[0] = 8;
    m[c.index] = c.value;
    EXPECT_EQ(api->SetQtable(handle, m, c.intra), VENC_BAD_PARAM);
    ASSERT_EQ(api->GetQtable(handle, after, c.intra), VENC_OK);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(after[i], before[i]);
  }
}

}  // namespace

namespace {

// Loading the library counts the attached process in "Qz1VideoMap".
TEST(Closed, LoadCountsTheProcessInTheAttachMapping) {
  VencApi& api = VencApi::Get();
  ASSERT_NE(api.module, nullptr);
  HANDLE map = OpenFileMappingA(FILE_MAP_READ, FALSE, "Qz1VideoMap");
  ASSERT_NE(map, nullptr);
  const LONG* count = static_cast<const LONG*>(MapViewOfFile(map, FILE_MAP_READ, 0, 0, 4));
  ASSERT_NE(count, nullptr);
  EXPECT_GE(*count, 1);
  UnmapViewOfFile(count);
  CloseHandle(map);
}

// The header parser needs no open library and refuses a buffer that does
// not start with a sequence header.
TEST(Closed, HeaderInfoOfAGroupStartCode) {
  VencApi& api = VencApi::Get();
  ASSERT_NE(api.module, nullptr);
  const BYTE gop[16] = {0x00, 0x00, 0x01, 0xB8};
  VideoHeaderInfo info{};
  EXPECT_EQ(api.GetHeaderInfo(gop, sizeof gop, &info), VENC_WRONG_STATE);
}

}  // namespace

namespace {

// A matrix set before the parameters keeps its meaning when the apply
// changes the scan order (zigzag at open, alternate for interlaced
// sequences, zigzag again for progressive ones).
TEST_F(OpenLibrary, IntraMatrixFollowsTheScanOfAnApply) {
  WORD intra[64], back[64];
  for (int i = 0; i < 64; ++i) intra[i] = static_cast<WORD>(i == 0 ? 8 : 9 + i);
  ASSERT_EQ(api->SetQtable(handle, intra, 1), VENC_OK);
  for (DWORD progressive : {0u, 1u, 0u}) {
    SCOPED_TRACE(progressive);
    Formats s = Defaults(720, 480);
    s.block.word[VPB_PROGRESSIVE] = progressive;
    VideoParamRecord r = s.record();
    ASSERT_EQ(api->SetParam(handle, &r), VENC_OK);
    ASSERT_EQ(api->GetQtable(handle, back, 1), VENC_OK);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(back[i], intra[i]) << i;
  }
}

}  // namespace

namespace {

// A stand-alone picture of skipped macroblocks needs an open library but no
// sequence; word 4 reports its bytes.
TEST_F(OpenLibrary, SkippedPicture) {
  struct Case { DWORD capacity; DWORD requested; DWORD result; } cases[] = {
      {4096, 0, VENC_OK},
      {4096, 2000, VENC_OK},
      {8, 0, VENC_OUTPUT_FULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.capacity << " " << c.requested);
    std::vector<BYTE> buffer(c.capacity, 0xEE);
    VideoSkipFrameRecord r{352, 288, buffer.data(), c.capacity, 1234, 5, 0xFFFF, c.requested};
    EXPECT_EQ(api->SkipFrameEncode(handle, &r), c.result);
    if (c.result != VENC_OK) {
      EXPECT_EQ(r.bytesWritten, 0u);
      continue;
    }
    ASSERT_GT(r.bytesWritten, 8u);
    ASSERT_LE(r.bytesWritten, c.capacity);
    const BYTE start[4] = {0x00, 0x00, 0x01, 0x00};
    EXPECT_EQ(std::memcmp(buffer.data(), start, 4), 0);
    // temporal_reference (10 bits) then picture_coding_type 3 (B).
    const DWORD bits = (DWORD(buffer[4]) << 8) | buffer[5];
    EXPECT_EQ(bits >> 6, 5u);
    EXPECT_EQ((bits >> 3) & 7u, 3u);
    EXPECT_EQ(buffer[r.bytesWritten], 0xEE);
  }
}

}  // namespace
