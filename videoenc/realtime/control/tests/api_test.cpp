// RTQz3Video2U.dll through its exported names: the parameter block's
// defaults, checks, recommendations and caps, the result codes of every
// entry point, and Begin and End.
#include <malloc.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "realtime/control/tests/rt_api.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer's runtime has its own allocator (mallinfo2 sees nothing of it)
// and counts what it holds.
#define ORV_SANITIZER_ALLOCATOR 1
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace {

// Bytes the process holds on its heap.
size_t AllocatedBytes() {
#if defined(ORV_SANITIZER_ALLOCATOR)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// Opens the library before each test and closes it afterwards. A test that closes it itself must
// leave handle null or newly opened, or the Close in TearDown would answer VENC_NOT_OPEN. The
// record an RtFormats gives points at that object's own formats and block, so what the library
// writes back lands in the object the test holds.
class RtLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    api = &RtApi::Get();
    ASSERT_NE(api->module, nullptr);
    handle = api->Open();
    ASSERT_NE(handle, nullptr);
  }
  void TearDown() override {
    if (handle) EXPECT_EQ(api->Close(handle), VENC_OK);
  }

  // The defaults for a capture format, with the output the defaults write.
  RtFormats Defaults(BITMAPINFOHEADER in) {
    RtFormats s;
    s.in = in;
    RtVideoParamRecord r = s.record();
    EXPECT_EQ(api->GetDefaultParam(handle, &r), VENC_OK);
    return s;
  }
  DWORD SetParam(RtFormats& s) {
    RtVideoParamRecord r = s.record();
    return api->SetParam(handle, &r);
  }
  DWORD Query(RtFormats& s) {
    RtVideoParamRecord r = s.record();
    return api->Query(handle, &r);
  }
  DWORD Begin(BITMAPINFOHEADER in, BITMAPINFOHEADER out) {
    // The formats are copied into the fixture, so the pointers handed over stay valid for as long
    // as the test runs, whatever the test does with its own copies.
    formatIn = in;
    formatOut = out;
    formats[0] = &formatIn;
    formats[1] = &formatOut;
    // A fresh record each time, so a completion event seen afterwards comes from this Begin. The
    // result cell is required, as the null-cell case of ResultCodesOfEveryEntryPoint shows.
    begin = VideoBeginRecord{};
    begin.resultCell = &cell;
    return api->Begin(handle, formats, &begin);
  }

  RtApi* api = nullptr;
  HANDLE handle = nullptr;
  BITMAPINFOHEADER formatIn{}, formatOut{};
  BITMAPINFOHEADER* formats[2] = {};
  VideoBeginRecord begin{};
  DWORD cell = 0;
};

// The process's first apply is refused: GetParam and Begin find parameters
// given but never applied (ctest runs each test in a process of its own).
TEST_F(RtLibrary, GivenButNeverApplied) {
  RtFormats s = Defaults(CaptureFormat(320, 240));
  // One word that the checks refuse is enough, as the block is turned down before it is applied.
  // With no SetParam at all GetParam would answer the defaults instead, as
  // GetParamReturnsTheBlockAsApplied shows.
  s.block.word[VPB_LOW_BITRATE] = 1;
  ASSERT_EQ(SetParam(s), VENC_BAD_PARAM);
  RtVideoParamRecord r = s.record();
  EXPECT_EQ(api->GetParam(handle, &r), VENC_NO_PARAMS);
  EXPECT_EQ(Begin(s.in, s.out), VENC_NO_PARAMS);
}

TEST_F(RtLibrary, DefaultsOfTwoCaptureSizes) {
  struct Case {
    LONG width, height;
    DWORD rate, recommended, sliceMbs;
  };
  // The slice length is the width in macroblocks, 640 / 16 = 40 and 352 / 16 = 22. The recommended
  // rate is a value of its own, below the default rate in both cases.
  for (const Case& c : {Case{640, 480, 7000000, 6800000, 40}, Case{352, 240, 6000000, 1190000, 22}}) {
    SCOPED_TRACE(c.width);
    RtFormats s = Defaults(CaptureFormat(c.width, c.height));
    const DWORD* w = s.block.word;
    EXPECT_EQ(w[VPB_BITRATE], c.rate);
    EXPECT_EQ(w[VPB_RECOMMENDED_RATE], c.recommended);
    EXPECT_EQ(w[VPB_SLICE_MBS], c.sliceMbs);
    const DWORD fixed[][2] = {{VPB_FRAMES, 30}, {VPB_QUANT, 16}, {VPB_PICTURE_RATE, 4}, {VPB_MC_SEARCH_AREA, 6},
                              {VPB_HALF_PEL, 0}, {VPB_MAX_FRAME_INTERVAL, 2}, {VPB_MAX_GROUP_INTERVAL, 3},
                              {VPB_PRE_FILTER, 4}, {VPB_MAX_BITRATE, 15000000}, {VPB_Y_CONV_RATIO, 100},
                              {RTVPB_KERNEL_OPTION, 0}};
    for (const auto& f : fixed) EXPECT_EQ(w[f[0]], f[1]) << "word " << f[0];
    EXPECT_EQ(s.out.biWidth, c.width);
    EXPECT_EQ(s.out.biHeight, c.height);
    EXPECT_EQ(s.out.biBitCount, 24);
    EXPECT_EQ(s.out.biCompression, MAKEFOURCC('m', 'p', 'e', 'g'));
    // The defaults pass every check.
    EXPECT_EQ(SetParam(s), VENC_OK);
  }
}

TEST_F(RtLibrary, RecommendedRatesBySize) {
  struct Case {
    const char* name;
    LONG width, height;
    std::function<void(RtFormats&)> change;
    DWORD recommended;
  };
  const auto none = [](RtFormats&) {};
  const Case cases[] = {
      {"352x288", 352, 288, none, 1430000},
      {"320x240", 320, 240, none, 1080000},
      {"704x480", 704, 480, none, 4750000},
      {"720x480", 720, 480, none, 6800000},
      {"Video CD shape", 352, 240,
       [](RtFormats& s) {
         // These four words alone move the recommendation: with unchanged defaults 352x240 is
         // given 1190000 in DefaultsOfTwoCaptureSizes, and here 1120000.
         DWORD* w = s.block.word;
         w[VPB_PEL_ASPECT] = 12;
         w[VPB_MC_SEARCH_AREA] = 15;
         w[VPB_HALF_PEL] = 1;
         w[VPB_MAX_GROUP_INTERVAL] = 15;
       },
       1120000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RtFormats s = Defaults(CaptureFormat(c.width, c.height));
    c.change(s);
    // No case expects this value, so the check passes only if Query writes the word itself.
    s.block.word[VPB_RECOMMENDED_RATE] = 1234;
    EXPECT_EQ(Query(s), VENC_OK);
    EXPECT_EQ(s.block.word[VPB_RECOMMENDED_RATE], c.recommended);
  }
}

TEST_F(RtLibrary, BitRateQueriesNeedNoInstance) {
  RtFormats s = Defaults(CaptureFormat(720, 480));
  // Closing first shows that the two rate queries work from the record alone.
  ASSERT_EQ(api->Close(handle), VENC_OK);
  handle = nullptr;
  RtVideoParamRecord r = s.record();
  DWORD rate = 0;
  // Both answers fit twice the rate with a ceiling of 15000000: 6000000 gives 12000000, and
  // 9000000 would give 18000000 but is held to 15000000.
  for (const auto& c : {std::pair<DWORD, DWORD>{9000000, 15000000}, {6000000, 12000000}}) {
    s.block.word[VPB_BITRATE] = c.first;
    EXPECT_EQ(api->GetMaxBitRate(&r, &rate), VENC_OK);
    EXPECT_EQ(rate, c.second);
  }
  // The block's rate is set away from the recommendation, so an answer of 6800000 shows that this
  // word is not simply handed back.
  s.block.word[VPB_BITRATE] = 5000000;
  EXPECT_EQ(api->GetDefaultBitRate(&r, &rate), VENC_OK);
  EXPECT_EQ(rate, 6800000u);
  // No recommendation without rate control: the block's own rate.
  s.block.word[VPB_RATE_CONTROL] = 0;
  EXPECT_EQ(api->GetDefaultBitRate(&r, &rate), VENC_OK);
  EXPECT_EQ(rate, 5000000u);
  s.block.word[VPB_LOW_BITRATE] = 1;
  EXPECT_EQ(api->GetDefaultBitRate(&r, &rate), VENC_BAD_PARAM);
  EXPECT_EQ(api->GetMaxBitRate(&r, &rate), VENC_BAD_PARAM);
  RtVideoParamRecord noBlock{&s.in, &s.out, nullptr};
  EXPECT_EQ(api->GetDefaultBitRate(&noBlock, &rate), VENC_NULL_POINTER);
  EXPECT_EQ(api->GetMaxBitRate(&r, nullptr), VENC_NULL_POINTER);
  handle = api->Open();
}

// Each case starts from the 720x480 defaults and makes one named change, so a refusal can be put
// down to that change. The two calls differ both ways: word 20 stops Query alone, while four of
// the input formats and conversions stop SetParam alone.
TEST_F(RtLibrary, ChecksOfSetParamAndQuery) {
  struct Case {
    const char* name;
    std::function<void(RtFormats&)> change;
    DWORD setParam, query;
  };
  // The arguments are captured by value, because the returned function runs later, in the loop
  // below, when the parameters are gone.
  auto word = [](DWORD i, DWORD v) { return [i, v](RtFormats& s) { s.block.word[i] = v; }; };
  auto sizes = [](BITMAPINFOHEADER in, LONG w, LONG h) {
    return [in, w, h](RtFormats& s) {
      s.in = in;
      s.out.biWidth = w;
      s.out.biHeight = h;
    };
  };
  const Case cases[] = {
      {"defaults", [](RtFormats&) {}, VENC_OK, VENC_OK},
      {"word 18 set", word(VPB_LOW_BITRATE, 1), VENC_BAD_PARAM, VENC_BAD_PARAM},
      {"word 20 set", word(VPB_QUERY_ZERO, 1), VENC_OK, VENC_BAD_PARAM},
      {"two-pass with a peak below the rate",
       [](RtFormats& s) {
         s.block.word[VPB_BITRATE_MODE] = 3;
         s.block.word[VPB_MAX_BITRATE] = s.block.word[VPB_BITRATE] - 1;
       },
       VENC_BAD_PARAM, VENC_BAD_PARAM},
      {"kernel option 2", word(RTVPB_KERNEL_OPTION, 2), VENC_BAD_PARAM, VENC_BAD_PARAM},
      {"quantiser 32", word(VPB_QUANT, 32), VENC_BAD_PARAM, VENC_BAD_PARAM},
      {"B count 9", word(VPB_MAX_FRAME_INTERVAL, 9), VENC_BAD_PARAM, VENC_BAD_PARAM},
      {"GOP length 0", word(VPB_MAX_GROUP_INTERVAL, 0), VENC_BAD_PARAM, VENC_BAD_PARAM},
      // The picture-type list has 100 pairs.
      {"8 B pictures, GOP 90", [](RtFormats& s) { s.block.word[VPB_MAX_FRAME_INTERVAL] = 8, s.block.word[VPB_MAX_GROUP_INTERVAL] = 90; },
       VENC_OK, VENC_OK},
      {"8 B pictures, GOP 91", [](RtFormats& s) { s.block.word[VPB_MAX_FRAME_INTERVAL] = 8, s.block.word[VPB_MAX_GROUP_INTERVAL] = 91; },
       VENC_BAD_PARAM, VENC_BAD_PARAM},
      {"GOP length 0xFFFFFFFF", word(VPB_MAX_GROUP_INTERVAL, 0xFFFFFFFFu), VENC_BAD_PARAM, VENC_BAD_PARAM},
      {"uncompressed input", [](RtFormats& s) { s.in.biCompression = 0; }, VENC_BAD_PARAM, VENC_OK},
      {"IYUV input", [](RtFormats& s) { s.in.biCompression = MAKEFOURCC('I', 'Y', 'U', 'V'); }, VENC_BAD_PARAM,
       VENC_BAD_PARAM},
      {"640x480 to 320x240", sizes(CaptureFormat(640, 480), 320, 240), VENC_BAD_PARAM, VENC_BAD_PARAM},
      {"320x240 to 320x480", sizes(CaptureFormat(320, 240), 320, 480), VENC_OK, VENC_OK},
      {"UYVY 320x240 to 320x480", sizes(CaptureFormat(320, 240, RTV_FOURCC_UYVY), 320, 480), VENC_OK, VENC_OK},
      {"Y41P 340 wide", sizes(CaptureFormat(340, 240, RTV_FOURCC_Y41P, 12), 340, 240), VENC_BAD_PARAM, VENC_OK},
      {"Y41P to twice its height", sizes(CaptureFormat(320, 240, RTV_FOURCC_Y41P, 12), 320, 480), VENC_BAD_PARAM,
       VENC_OK},
      {"halving a 24-bit 640x480 frame", sizes(CaptureFormat(640, 480, RTV_FOURCC_YUY2, 24), 320, 480), VENC_OK,
       VENC_OK},
      {"halving a 16-bit 640x480 frame", sizes(CaptureFormat(640, 480), 320, 480), VENC_BAD_PARAM, VENC_OK},
      {"width 721", sizes(CaptureFormat(721, 480), 721, 480), VENC_BAD_PARAM, VENC_BAD_PARAM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RtFormats s = Defaults(CaptureFormat(720, 480));
    c.change(s);
    // Query gets a copy taken before SetParam, so neither call sees what the other may have
    // written.
    RtFormats q = s;
    EXPECT_EQ(SetParam(s), c.setParam);
    EXPECT_EQ(Query(q), c.query);
  }
}

TEST_F(RtLibrary, GetParamReturnsTheBlockAsApplied) {
  RtFormats s = Defaults(CaptureFormat(320, 240));
  RtVideoParamRecord r = s.record();
  // Before any SetParam, GetParam gives the defaults.
  RtFormats d;
  d.in = s.in;
  RtVideoParamRecord dr = d.record();
  EXPECT_EQ(api->GetParam(handle, &dr), VENC_OK);
  EXPECT_EQ(0, std::memcmp(d.block.word, s.block.word, sizeof s.block.word));

  s.out.biHeight = 480;
  DWORD* w = s.block.word;
  // The changes mix values the apply replaces with values it keeps: aspect 3 comes back as 2, the
  // transform word as 0 and quantiser 1 as 2, while motion mode 2 and the kernel option come back
  // as given. Coding 240 lines as 480 is what raises the resize flag.
  w[VPB_PEL_ASPECT] = 3;
  w[VPB_INT_TRANSFORM] = 1;
  w[VPB_QUANT] = 1;
  w[VPB_MC_MODE] = 2;
  w[RTVPB_KERNEL_OPTION] = 1;
  // Each carried word gets a value holding its own index, so a shifted or swapped word would show
  // as well as a lost one.
  for (DWORD i = RTVPB_CARRIED_FIRST; i < RTVPB_WORDS; ++i) w[i] = 0xC0DE0000u + i;
  ASSERT_EQ(api->SetParam(handle, &r), VENC_OK);
  RtFormats back;
  RtVideoParamRecord br = back.record();
  ASSERT_EQ(api->GetParam(handle, &br), VENC_OK);
  const DWORD* b = back.block.word;
  EXPECT_EQ(b[VPB_PEL_ASPECT], 2u);
  EXPECT_EQ(b[VPB_INT_TRANSFORM], 0u);
  EXPECT_EQ(b[VPB_QUANT], 2u);
  EXPECT_EQ(b[VPB_MC_MODE], 2u);
  EXPECT_EQ(b[VPB_RESIZE_FLAG], 1u);
  EXPECT_EQ(b[VPB_RECOMMENDED_RATE], 0u);
  EXPECT_EQ(b[RTVPB_KERNEL_OPTION], 1u);
  for (DWORD i = RTVPB_CARRIED_FIRST; i < RTVPB_WORDS; ++i) EXPECT_EQ(b[i], 0xC0DE0000u + i);
  EXPECT_EQ(back.out.biHeight, 480);

  // Rate control off: the nominal rate is in effect.
  w[VPB_RATE_CONTROL] = 0;
  ASSERT_EQ(api->SetParam(handle, &r), VENC_OK);
  ASSERT_EQ(api->GetParam(handle, &br), VENC_OK);
  EXPECT_EQ(b[VPB_BITRATE], 4000000u);
}

// Every entry point's answers for a closed library, null arguments and the
// wrong state.
TEST_F(RtLibrary, ResultCodesOfEveryEntryPoint) {
  // The test walks one library through three states, open, begun and closed. The sections must
  // keep that order, because each expectation depends on the state the section before has left.
  RtFormats s = Defaults(CaptureFormat(320, 240));
  RtVideoParamRecord r = s.record();
  RtVideoParamRecord noInput{nullptr, &s.out, &s.block};
  // Left unset: it is passed only once the library is closed, when the answer is VENC_NOT_OPEN.
  WORD matrix[64];
  VideoEncodeRecord encode{&s.in, nullptr, nullptr, 0, 0, 0, 0, 0};
  VideoPreEncodeRecord pre{};

  // A second Open while open.
  EXPECT_EQ(api->Open(), nullptr);

  // Open, not begun.
  EXPECT_EQ(api->GetDefaultParam(handle, &noInput), VENC_NULL_POINTER);
  EXPECT_EQ(api->SetParam(handle, nullptr), VENC_NULL_POINTER);
  EXPECT_EQ(api->SetParam(handle, &noInput), VENC_NULL_POINTER);
  EXPECT_EQ(api->Query(handle, &noInput), VENC_NULL_POINTER);
  EXPECT_EQ(api->SetQtable(handle, nullptr, 1), VENC_NULL_POINTER);
  EXPECT_EQ(api->GetQtable(handle, nullptr, 0), VENC_NULL_POINTER);
  EXPECT_EQ(api->GetHeaderInfo(nullptr, 0, nullptr), VENC_NULL_POINTER);
  EXPECT_EQ(api->Encode(handle, &encode), VENC_WRONG_STATE);
  EXPECT_EQ(api->Flush(handle, &encode), VENC_WRONG_STATE);
  EXPECT_EQ(api->PreEncode(handle, &pre), VENC_WRONG_STATE);
  EXPECT_EQ(api->End(handle, 1), VENC_WRONG_STATE);
  EXPECT_EQ(api->Status(handle), 0u);
  EXPECT_EQ(api->Suspend(handle), VENC_WRONG_STATE);
  EXPECT_EQ(api->Resume(handle), VENC_WRONG_STATE);
  // Begin is called directly here because the output format and then the result cell are left
  // null, and the fixture's Begin would fill both in.
  formats[0] = &s.in;
  formats[1] = nullptr;
  begin = VideoBeginRecord{};
  begin.resultCell = &cell;
  EXPECT_EQ(api->Begin(handle, formats, &begin), VENC_NULL_POINTER);
  formats[1] = &s.out;
  begin.resultCell = nullptr;
  EXPECT_EQ(api->Begin(handle, formats, &begin), VENC_NULL_POINTER);

  // Begun.
  ASSERT_EQ(Begin(s.in, s.out), VENC_OK);
  EXPECT_EQ(Begin(s.in, s.out), VENC_WRONG_STATE);
  EXPECT_EQ(api->PreEncode(handle, nullptr), VENC_NULL_POINTER);
  EXPECT_EQ(api->PreEncode(handle, &pre), VENC_WRONG_STATE);  // null words
  EXPECT_EQ(api->Encode(handle, nullptr), VENC_NULL_POINTER);
  EXPECT_EQ(api->Flush(handle, nullptr), VENC_NULL_POINTER);
  EXPECT_EQ(api->Suspend(handle), VENC_OK);
  EXPECT_EQ(api->Resume(handle), VENC_OK);
  EXPECT_EQ(api->End(handle, 1), VENC_OK);

  // Closed.
  ASSERT_EQ(api->Close(handle), VENC_OK);
  EXPECT_EQ(api->Close(handle), VENC_NOT_OPEN);
  EXPECT_EQ(api->GetDefaultParam(handle, &r), VENC_NOT_OPEN);
  EXPECT_EQ(api->SetParam(handle, &r), VENC_NOT_OPEN);
  EXPECT_EQ(api->GetParam(handle, &r), VENC_NOT_OPEN);
  EXPECT_EQ(api->Query(handle, &r), VENC_NOT_OPEN);
  EXPECT_EQ(api->Begin(handle, formats, &begin), VENC_NOT_OPEN);
  EXPECT_EQ(api->Encode(handle, &encode), VENC_NOT_OPEN);
  EXPECT_EQ(api->Flush(handle, &encode), VENC_NOT_OPEN);
  EXPECT_EQ(api->End(handle, 1), VENC_NOT_OPEN);
  EXPECT_EQ(api->SetQtable(handle, matrix, 1), VENC_NOT_OPEN);
  EXPECT_EQ(api->GetQtable(handle, matrix, 1), VENC_NOT_OPEN);
  EXPECT_EQ(api->PreEncode(handle, &pre), VENC_NOT_OPEN);
  EXPECT_EQ(api->Status(handle), 0u);
  // Reopened so that TearDown has a live handle to close.
  handle = api->Open();
}

// An instance opens with built-in set A (the set of a clear kernel option),
// not the offline library's defaults.
TEST_F(RtLibrary, OpenHoldsBuiltInSetA) {
  // The first rows are enough to tell set A from set B: intra column 5 is 36 against 40, non-intra
  // column 3 is 20 against 24. The matrix comes back in raster order, so row 7 starts at entry 56.
  const WORD intraRow0[8] = {8, 16, 19, 22, 26, 36, 42, 50};
  const WORD nonIntraRow0[8] = {8, 12, 14, 20, 22, 28, 30, 26};
  const WORD intraRow7[8] = {27, 29, 29, 30, 46, 56, 69, 83};
  WORD intra[64], nonIntra[64];
  ASSERT_EQ(api->GetQtable(handle, intra, 1), VENC_OK);
  ASSERT_EQ(api->GetQtable(handle, nonIntra, 0), VENC_OK);
  EXPECT_EQ(0, std::memcmp(intra, intraRow0, sizeof intraRow0));
  EXPECT_EQ(0, std::memcmp(intra + 56, intraRow7, sizeof intraRow7));
  EXPECT_EQ(0, std::memcmp(nonIntra, nonIntraRow0, sizeof nonIntraRow0));
  EXPECT_EQ(nonIntra[63], 83);
}

// Bytes of a stream start, packed most significant bit first.
struct StreamBytes {
  std::vector<BYTE> bytes;
  // Bits written so far, padding included. The count modulo 8 is the next free position in the
  // last byte, and 0 means that a new byte is due.
  int bits = 0;
  // Writes the low n bits of v, highest first; n may be at most 32. Put(0x1B3, 32) gives the bytes
  // 00 00 01 B3, and Put(5, 3) on an empty stream gives the single byte A0.
  void Put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (bits % 8 == 0) bytes.push_back(0);
      if ((v >> i) & 1) bytes.back() |= BYTE(0x80 >> (bits % 8));
      ++bits;
    }
  }
  // Start codes begin on a byte boundary, so a section is filled up with zero bits; an aligned
  // stream gains nothing.
  void Align() {
    while (bits % 8) Put(0, 1);
  }
  // The closing zero of the string is not written, because the rate value has to follow the last
  // character directly.
  void Text(const char* t) {
    for (; *t; ++t) Put(BYTE(*t), 8);
  }
};

// The real-time library reads its own user data: the 18-bit rate value
// right after the identification. 720x480 at bit_rate_value 15000
// (6,000,000 bit/s) in every case.
TEST(RtHeaderInfo, ReadsTheRateOfItsOwnUserData) {
  // Bit rates count in units of 400 bit/s: 15000 is 6000000, 17000 is 6800000 and 15500 is
  // 6200000. Where the user data yields no rate, userDataBitRate is expected to repeat the 6000000
  // of the sequence header.
  struct Case {
    const char* name;
    bool intraMatrix, extension;
    const char* identification;  // null: no user data
    int tailBits;                // bits after the identification
    uint32_t tail;
    bool gop;
    DWORD mpeg2, userDataBitRate;
  };
  const Case cases[] = {
      {"rate value 17000", true, true, "Orv Video Encoder Ver 2.0", 18, 17000, true, 1, 6800000},
      {"rate value 15500, no matrix", false, true, "Orv Video Encoder Ver 2.0", 18, 15500, true, 1, 6200000},
      {"group start code after the identification", false, true, "Orv Video Encoder Ver 2.0", 0, 0, true, 1, 6000000},
      {"another encoder's user data", false, true, "Orv Video Encoder Ver 1.0", 18, 17000, true, 1, 6000000},
      {"no user data", false, true, nullptr, 0, 0, true, 1, 6000000},
      {"no extension", false, false, "Orv Video Encoder Ver 2.0", 18, 17000, true, 0, 6000000},
      {"the input ends within the rate value", false, true, "Orv Video Encoder Ver 2.0", 16, 17000 >> 2, false, 1,
       6000000},
  };
  RtApi& api = RtApi::Get();
  ASSERT_NE(api.module, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamBytes b;
    // The sequence header's fields in the order MPEG-2 gives them. They fill whole bytes, 12
    // without the matrix and 76 with it.
    b.Put(0x1B3, 32);
    b.Put(720, 12);
    b.Put(480, 12);
    b.Put(2, 4);
    b.Put(4, 4);
    b.Put(15000, 18);
    b.Put(1, 1);
    // The buffer size counts in units of 16384 bits: 112 is 1835008, the full VBV size of the
    // set-up.
    b.Put(112, 10);
    b.Put(0, 1);
    b.Put(c.intraMatrix, 1);
    if (c.intraMatrix)
      for (int i = 0; i < 64; ++i) b.Put(16 + i, 8);
    b.Put(0, 1);
    b.Align();
    if (c.extension) {
      // The sequence extension marks the stream as MPEG-2. The case without it expects mpeg2 to be
      // 0 and the rate in the user data to go unused.
      b.Put(0x1B5, 32);
      b.Put(0x14820001, 32);
      b.Put(0x0000, 16);
    }
    if (c.identification) {
      b.Put(0x1B2, 32);
      b.Text(c.identification);
      // With 0 bits nothing is written and the group start code follows at once: its first 18 bits
      // are zero, and the reader must not take them for a rate. The 16-bit case holds the top 16
      // of the 18 bits, 17000 >> 2 = 4250, and the input ends there.
      b.Put(c.tail, c.tailBits);
      b.Align();
    }
    if (c.gop) {
      b.Put(0x1B8, 32);
      b.Put(0x00000040, 32);
    }
    VideoHeaderInfo info{};
    info.userDataFrameCount = 0xFEEDFACE;
    ASSERT_EQ(api.GetHeaderInfo(b.bytes.data(), DWORD(b.bytes.size()), &info), VENC_OK);
    EXPECT_EQ(info.horizontalSize, 720u);
    EXPECT_EQ(info.verticalSize, 480u);
    EXPECT_EQ(info.bitRate, 6000000u);
    EXPECT_EQ(info.loadIntraMatrix, c.intraMatrix ? 1u : 0u);
    if (c.intraMatrix) EXPECT_EQ(info.intraMatrix[63], 79);
    EXPECT_EQ(info.mpeg2, c.mpeg2);
    EXPECT_EQ(info.userDataBitRate, c.userDataBitRate);
    EXPECT_EQ(info.userDataFrameCount, 0xFEEDFACEu) << "the real-time reader writes no frame count";
  }
}

TEST_F(RtLibrary, BeginEndBeginAndFailedBegins) {
  // No SetParam: Begin applies the defaults of its formats.
  const BITMAPINFOHEADER capture = CaptureFormat(640, 480);
  BITMAPINFOHEADER coded = capture;
  coded.biCompression = MAKEFOURCC('m', 'p', 'e', 'g');
  ASSERT_EQ(Begin(capture, coded), VENC_OK);
  EXPECT_NE(begin.completionEvent, nullptr);
  EXPECT_EQ(api->Status(handle), 0u);
  EXPECT_EQ(api->End(handle, 0), VENC_OK);
  ASSERT_EQ(Begin(capture, coded), VENC_OK);
  EXPECT_EQ(api->End(handle, 1), VENC_OK);

  // Line doubling past 576 lines: no picture this encoder codes.
  RtFormats tall = Defaults(CaptureFormat(320, 480));
  tall.out.biHeight = 960;
  // SetParam accepts the block; the limit of 576 lines is applied at Begin, where
  // PrepareEncodeSession refuses 960.
  ASSERT_EQ(SetParam(tall), VENC_OK);
  EXPECT_EQ(Begin(tall.in, tall.out), VENC_BAD_PARAM);
  // Two-pass coding has no statistics in this library.
  RtFormats twoPass = Defaults(CaptureFormat(320, 240));
  twoPass.block.word[VPB_BITRATE_MODE] = 3;
  ASSERT_EQ(SetParam(twoPass), VENC_OK);
  EXPECT_EQ(Begin(twoPass.in, twoPass.out), VENC_BAD_PARAM);
  // Both left the library open and not begun.
  VideoEncodeRecord encode{&twoPass.in, nullptr, nullptr, 0, 0, 0, 0, 0};
  EXPECT_EQ(api->Encode(handle, &encode), VENC_WRONG_STATE);
  EXPECT_EQ(api->End(handle, 1), VENC_WRONG_STATE);
  // A normal run after the two refusals shows that they left nothing in its way.
  RtFormats fine = Defaults(CaptureFormat(320, 240));
  ASSERT_EQ(SetParam(fine), VENC_OK);
  ASSERT_EQ(Begin(fine.in, fine.out), VENC_OK);
  EXPECT_EQ(api->End(handle, 1), VENC_OK);
}

// A run's buffers, tables and worker go with End: Begin, End, Begin, End
// hold no more than the first run left behind.
TEST_F(RtLibrary, EndGivesBackWhatBeginTook) {
  const BITMAPINFOHEADER capture = CaptureFormat(720, 576);
  BITMAPINFOHEADER coded = capture;
  // The first run is not measured: what it leaves allocated for good becomes the base line that
  // the later runs are held against.
  ASSERT_EQ(Begin(capture, coded), VENC_OK);
  ASSERT_EQ(api->End(handle, 1), VENC_OK);
  const size_t settled = AllocatedBytes();
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(Begin(capture, coded), VENC_OK);
    // The floor is 1658880 bytes above the base line. It proves that the counter sees the run's
    // buffers; if it did not, the check after End would pass without showing anything.
    EXPECT_GT(AllocatedBytes(), settled + 4 * 720 * 576) << "the run's buffers are on the heap";
    ASSERT_EQ(api->End(handle, 1), VENC_OK);
    // The 4096 bytes of slack allow for small blocks that outlive a run, and are far less than one
    // picture of this size.
    EXPECT_LE(AllocatedBytes(), settled + 4096) << "run " << run;
  }
  // A failed Begin leaves nothing either.
  RtFormats twoPass = Defaults(CaptureFormat(720, 576));
  twoPass.block.word[VPB_BITRATE_MODE] = 3;
  ASSERT_EQ(SetParam(twoPass), VENC_OK);
  EXPECT_EQ(Begin(twoPass.in, twoPass.out), VENC_BAD_PARAM);
  EXPECT_LE(AllocatedBytes(), settled + 4096);
}

TEST_F(RtLibrary, BegunRunUsesTheBuiltInMatricesAndRefusesNewOnes) {
  WORD steep[64];
  // A ramp from 8 to 134 that matches neither built-in set, so finding set A or B after Begin
  // proves that it was replaced.
  for (int i = 0; i < 64; ++i) steep[i] = WORD(8 + 2 * i);
  for (DWORD option : {0u, 1u}) {
    SCOPED_TRACE(option);
    RtFormats s = Defaults(CaptureFormat(720, 480));
    s.block.word[RTVPB_KERNEL_OPTION] = option;
    ASSERT_EQ(SetParam(s), VENC_OK);
    // Before Begin a matrix is stored (and read back) ...
    ASSERT_EQ(api->SetQtable(handle, steep, 1), VENC_OK);
    WORD back[64];
    ASSERT_EQ(api->GetQtable(handle, back, 1), VENC_OK);
    EXPECT_EQ(0, std::memcmp(back, steep, sizeof back));
    // ... and Begin installs the built-in set of the kernel option.
    ASSERT_EQ(Begin(s.in, s.out), VENC_OK);
    ASSERT_EQ(api->GetQtable(handle, back, 1), VENC_OK);
    EXPECT_EQ(back[5], option ? 40 : 36);  // row 0, column 5 of intra A or B
    // From here on back holds the non-intra matrix, and the comparison after the refused SetQtable
    // relies on that.
    ASSERT_EQ(api->GetQtable(handle, back, 0), VENC_OK);
    EXPECT_EQ(back[3], option ? 24 : 20);  // row 0, column 3 of non-intra A or B
    // While begun a matrix would change the header without the tables.
    EXPECT_EQ(api->SetQtable(handle, steep, 0), VENC_WRONG_STATE);
    WORD after[64];
    ASSERT_EQ(api->GetQtable(handle, after, 0), VENC_OK);
    EXPECT_EQ(0, std::memcmp(after, back, sizeof back));
    EXPECT_EQ(api->End(handle, 1), VENC_OK);
  }
}

TEST_F(RtLibrary, PreEncodeConvertsIntoTheCallersPicture) {
  RtFormats s = Defaults(CaptureFormat(320, 240, RTV_FOURCC_UYVY));
  // With the pre-filter off, the flat frame is expected to come through with its sample values
  // unchanged.
  s.block.word[VPB_PRE_FILTER] = 0;
  ASSERT_EQ(SetParam(s), VENC_OK);
  ASSERT_EQ(Begin(s.in, s.out), VENC_OK);
  // A flat frame: Cb 90, Y 100, Cr 200, Y 100, ...
  std::vector<BYTE> frame(320 * 240 * 2);
  for (size_t i = 0; i < frame.size(); i += 4) {
    frame[i] = 90;
    frame[i + 1] = 100;
    frame[i + 2] = 200;
    frame[i + 3] = 100;
  }
  // The 240 lines are coded as 16 macroblock rows, 256 lines, so the luma plane is 81920 bytes and
  // the picture with its interleaved chroma 122880. The sample at luma - 1 therefore lies below
  // the captured lines and shows that the padding is filled too.
  const size_t luma = 320 * 256;
  std::vector<BYTE> picture(luma * 3 / 2, 0);
  BITMAPINFOHEADER header = s.in;
  VideoPreEncodeRecord pre{&header, frame.data(), picture.data(), DWORD(picture.size()), 0, 0};
  ASSERT_EQ(api->PreEncode(handle, &pre), VENC_OK);
  EXPECT_EQ(picture[0], 100);
  EXPECT_EQ(picture[luma - 1], 100);
  EXPECT_EQ(picture[luma], 90);
  EXPECT_EQ(picture[luma + 1], 200);
  // The worker collects the frame (the first segment needs four); the
  // format word becomes the library's copy of the pre-encoded header.
  VideoEncodeRecord encode{&header, picture.data(), nullptr, 0, 7, 0, 1, 0};
  // Set to something other than VENC_OK, so the later check proves that a result was written.
  cell = 99;
  ASSERT_EQ(api->Encode(handle, &encode), VENC_OK);
  // Encode only hands the frame over, so the cell and the record are read after the event has
  // signalled that the worker is done.
  ASSERT_EQ(WaitForSingleObject(begin.completionEvent, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(cell, VENC_OK);
  EXPECT_EQ(encode.bytesWritten, 0u);
  ASSERT_NE(encode.format, nullptr);
  EXPECT_NE(encode.format, &header);
  EXPECT_EQ(encode.format->biCompression, RTV_FOURCC_UYVY);
  EXPECT_EQ(api->End(handle, 1), VENC_OK);
}

}  // namespace
