// Parameter block, defaults, checks and bit-rate queries, driven through
// the library's exported names.
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "videoenc/tests/venc_api.h"

namespace {

// Drives the parameter side of the library through its exported entry points, with no sequence
// begun. Most tests take the library's defaults for a frame size, change a few fields, pass them
// back in and compare the result code and the values read out again. Fixture tests share one open
// handle per test, while the tests named Closed pass a null handle or call entry points that take
// none. Parameters and quantiser matrices stay in the open library between calls, so the order of
// SetParam, SetQtable and the Get calls matters within a test.
struct Formats {
  BITMAPINFOHEADER in;
  BITMAPINFOHEADER out;
  VideoParamBlock block;
  // The record points into this object, so it must not outlive it. A copied Formats needs a record
  // of its own, because the old one still refers to the original.
  VideoParamRecord record() { return VideoParamRecord{&in, &out, &block}; }
};

// The defaults for a 720 x 480 RGB input, then a change.
struct ParamCase {
  std::string name;
  // Edits the defaults in place, formats as well as block words, before either call sees them.
  std::function<void(Formats&)> change;
  DWORD setParam;      // result of SetParam
  DWORD query;         // result of Query
  DWORD recommended;   // Query's word 17 (0: not checked)
};

// Adds a starting point of library defaults to the base fixture. A test then states only what it
// changes.
class OpenLibrary : public EncoderInstance {
 protected:
  // Fills the output header and the block from the input size alone. The local record is dropped
  // on return because it points at the local object, so callers ask the returned value for a new
  // one. A failed call is recorded but does not stop the test.
  Formats Defaults(LONG width, LONG height) {
    Formats s{RgbFormat(width, height), {}, {}};
    VideoParamRecord r = s.record();
    EXPECT_EQ(api->GetDefaultParam(handle, &r), VENC_OK);
    return s;
  }
};

TEST_F(OpenLibrary, DefaultsFor720x480) {
  Formats s = Defaults(720, 480);
  // The index is the block's word number. Words 1 and 17 both start at 5310000; Query later puts
  // its own recommendation in word 17, 4860000 for this size. Words 30 and 31 are not compared.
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
  // Builds a change that sets one block word. The inner lambda captures the index and value by
  // copy because it is called long after this one has returned.
  auto word = [](DWORD i, DWORD v) { return [i, v](Formats& s) { s.block.word[i] = v; }; };
  // Rows list the expected SetParam result first, then Query's. They differ for word 20, which
  // only Query refuses. The low-rate rows rest on whole-number division: 239 bit/s at 30
  // pictures/s is 239 / 240 of a byte per picture, which gives 0, and 399 / 400 gives 0 as well.
  // With rate control off, 399 is accepted.
  const ParamCase cases[] = {
      {"defaults", [](Formats&) {}, VENC_OK, VENC_OK, 4860000},
      {"2 Mbit/s is low for 720x480", word(VPB_BITRATE, 2000000), VENC_LOW_BITRATE, VENC_LOW_BITRATE, 4860000},
      {"Video CD 352x288",
       [](Formats& s) {
         // Both headers change together, so the case involves no resize from the 720x480 defaults.
         // The assignment replaces the whole output header, including the compression that the
         // defaults wrote there.
         s.in = s.out = RgbFormat(352, 288);
         s.out.biCompression = MAKEFOURCC('m', 'p', 'e', 'g');
         // 1150000 lies just above the 1120000 that Query recommends for this format, so the
         // result is VENC_OK and not VENC_LOW_BITRATE.
         s.block.word[VPB_BITRATE] = 1150000;
         s.block.word[VPB_PICTURE_RATE] = 3;
         s.block.word[VPB_PEL_ASPECT] = 8;
       },
       VENC_OK, VENC_OK, 1120000},
      {"width 721", [](Formats& s) { s.in.biWidth = 721; }, VENC_BAD_PARAM, VENC_BAD_PARAM, 0},
      {"height 577", [](Formats& s) { s.in.biHeight = 577; }, VENC_BAD_PARAM, VENC_BAD_PARAM, 0},
      {"enlargement beyond 22x", [](Formats& s) { s.in = RgbFormat(16, 16); s.out = RgbFormat(720, 352); },
       VENC_BAD_PARAM, VENC_BAD_PARAM, 0},
      {"enlargement of 22x", [](Formats& s) { s.in = RgbFormat(32, 16); s.out = RgbFormat(704, 352); },
       VENC_OK, VENC_OK, 0},
      {"top-down input", [](Formats& s) { s.in.biHeight = -480; }, VENC_BAD_PARAM, VENC_BAD_PARAM, 0},
      {"two planes", [](Formats& s) { s.in.biPlanes = 2; }, VENC_BAD_PARAM, VENC_BAD_PARAM, 0},
      {"15 bits per pixel", [](Formats& s) { s.in.biBitCount = 15; }, VENC_BAD_PARAM, VENC_BAD_PARAM, 0},
      {"IYUV input",
       [](Formats& s) { s.in.biCompression = MAKEFOURCC('I', 'Y', 'U', 'V'); s.in.biBitCount = 12; }, VENC_OK,
       VENC_OK, 0},
      {"other compression", [](Formats& s) { s.in.biCompression = BI_BITFIELDS; }, VENC_BAD_PARAM,
       VENC_BAD_PARAM, 0},
      {"MaxBitRate below BitRate in two-pass",
       [](Formats& s) { s.block.word[VPB_BITRATE_MODE] = 3; s.block.word[VPB_MAX_BITRATE] = 5000000; },
       VENC_BAD_PARAM, VENC_BAD_PARAM, 0},
      {"MaxBitRate below BitRate in constant rate", word(VPB_MAX_BITRATE, 5000000), VENC_OK, VENC_OK, 0},
      {"MaxBitRate above 15000000 in two-pass",
       [](Formats& s) { s.block.word[VPB_BITRATE_MODE] = 3; s.block.word[VPB_MAX_BITRATE] = 15000001; },
       VENC_BAD_PARAM, VENC_BAD_PARAM, 0},
      {"bit rate 0", word(VPB_BITRATE, 0), VENC_BAD_PARAM, VENC_BAD_PARAM, 0},
      {"quantiser 32", word(VPB_QUANT, 32), VENC_BAD_PARAM, VENC_BAD_PARAM, 0},
      {"picture-rate code 0", word(VPB_PICTURE_RATE, 0), VENC_BAD_PARAM, VENC_BAD_PARAM, 0},
      {"picture-rate code 9", word(VPB_PICTURE_RATE, 9), VENC_BAD_PARAM, VENC_BAD_PARAM, 0},
      {"aspect code 15", word(VPB_PEL_ASPECT, 15), VENC_BAD_PARAM, VENC_BAD_PARAM, 0},
      {"no macroblocks per slice", word(VPB_SLICE_MBS, 0), VENC_BAD_PARAM, VENC_BAD_PARAM, 0},
      {"search range 128", word(VPB_MC_SEARCH_AREA, 128), VENC_BAD_PARAM, VENC_BAD_PARAM, 0},
      {"search range 128 without motion",
       [](Formats& s) { s.block.word[VPB_MC_MODE] = 0; s.block.word[VPB_MC_SEARCH_AREA] = 128; }, VENC_OK,
       VENC_OK, 0},
      {"nine B pictures", word(VPB_MAX_FRAME_INTERVAL, 9), VENC_BAD_PARAM, VENC_BAD_PARAM, 0},
      {"GOP length 0", word(VPB_MAX_GROUP_INTERVAL, 0), VENC_BAD_PARAM, VENC_BAD_PARAM, 0},
      {"pre-filter 7", word(VPB_PRE_FILTER, 7), VENC_BAD_PARAM, VENC_BAD_PARAM, 0},
      {"LowBitRate set", word(VPB_LOW_BITRATE, 1), VENC_BAD_PARAM, VENC_BAD_PARAM, 0},
      {"word 20 set", word(VPB_QUERY_ZERO, 1), VENC_OK, VENC_BAD_PARAM, 0},
      {"FieldPrediction 3", word(VPB_FIELD_PREDICTION, 3), VENC_BAD_PARAM, VENC_BAD_PARAM, 0},
      {"FieldPrediction -1", word(VPB_FIELD_PREDICTION, 0xFFFFFFFFu), VENC_BAD_PARAM, VENC_BAD_PARAM, 0},
      {"BitRate Mode 1", word(VPB_BITRATE_MODE, 1), VENC_BAD_PARAM, VENC_BAD_PARAM, 0},
      {"SceneChange 2", word(VPB_SCENE_CHANGE, 2), VENC_BAD_PARAM, VENC_BAD_PARAM, 0},
      {"YConvRatio 0", word(VPB_Y_CONV_RATIO, 0), VENC_BAD_PARAM, VENC_BAD_PARAM, 0},
      {"YConvRatio 200", word(VPB_Y_CONV_RATIO, 200), VENC_BAD_PARAM, VENC_BAD_PARAM, 0},
      {"Yuv Mode 2", word(VPB_YUV_MODE, 2), VENC_BAD_PARAM, VENC_BAD_PARAM, 0},
      {"top field first 2", word(VPB_TOP_FIELD_FIRST, 2), VENC_BAD_PARAM, VENC_BAD_PARAM, 0},
      {"progressive 2", word(VPB_PROGRESSIVE, 2), VENC_BAD_PARAM, VENC_BAD_PARAM, 0},
      // The picture-type list holds 100 entries.
      {"GOP 91 with 8 B pictures",
       [](Formats& s) { s.block.word[VPB_MAX_FRAME_INTERVAL] = 8; s.block.word[VPB_MAX_GROUP_INTERVAL] = 91; },
       VENC_OK, VENC_OK, 0},
      {"GOP 92 with 8 B pictures",
       [](Formats& s) { s.block.word[VPB_MAX_FRAME_INTERVAL] = 8; s.block.word[VPB_MAX_GROUP_INTERVAL] = 92; },
       VENC_BAD_PARAM, VENC_BAD_PARAM, 0},
      // Bytes per picture and bit rate / 400 must not be 0.
      {"bit rate 239 at 30 pictures/s", word(VPB_BITRATE, 239), VENC_BAD_PARAM, VENC_BAD_PARAM, 0},
      {"bit rate 399", word(VPB_BITRATE, 399), VENC_BAD_PARAM, VENC_BAD_PARAM, 0},
      // 13 bits per picture leave no bit for each of the 30 macroblock rows.
      {"bit rate 400 at 720x480", word(VPB_BITRATE, 400), VENC_BAD_PARAM, VENC_BAD_PARAM, 0},
      {"bit rate 399 without rate control",
       [](Formats& s) { s.block.word[VPB_BITRATE] = 399; s.block.word[VPB_RATE_CONTROL] = 0; }, VENC_OK,
       VENC_OK, 0},
  };
  // All rows run on the same open handle, so each accepted SetParam replaces the parameters of an
  // earlier row. Starting again from the defaults keeps one row's change out of the next.
  for (const ParamCase& c : cases) {
    SCOPED_TRACE(c.name);
    Formats s = Defaults(720, 480);
    c.change(s);
    VideoParamRecord r = s.record();
    // Query writes its recommendation into the block it is given. It works on a copy, so SetParam
    // below still gets exactly what the row describes.
    Formats q = s;
    VideoParamRecord qr = q.record();
    EXPECT_EQ(api->Query(handle, &qr), c.query);
    if (c.recommended) {
      EXPECT_EQ(q.block.word[VPB_RECOMMENDED_RATE], c.recommended);
    }
    EXPECT_EQ(api->SetParam(handle, &r), c.setParam);
    // VENC_LOW_BITRATE is a warning: the parameters are taken and can be read back. After a
    // refusal there is nothing of this row to read.
    if (c.setParam == VENC_OK || c.setParam == VENC_LOW_BITRATE) {
      Formats back{};
      VideoParamRecord br = back.record();
      ASSERT_EQ(api->GetParam(handle, &br), VENC_OK);
      // Without rate control the given rate is not kept: the row that asks for 399 reads back
      // 4000000.
      EXPECT_EQ(back.block.word[VPB_BITRATE],
                s.block.word[VPB_RATE_CONTROL] ? s.block.word[VPB_BITRATE] : 4000000u);
    }
  }
}

TEST_F(OpenLibrary, GetParamReportsTheWorkingValues) {
  Formats s = Defaults(720, 480);
  s.block.word[VPB_QUANT] = 1;             // reported as 2
  s.block.word[VPB_FIELD_PREDICTION] = 1;  // cleared by progressive
  // Progressive is what forces FieldPrediction, set to 1 just above, back to 0.
  s.block.word[VPB_PROGRESSIVE] = 1;
  s.block.word[VPB_INT_TRANSFORM] = 7;     // integer transform pair: reported as 1
  s.block.word[30] = 0x1234;               // kept as given
  s.block.word[31] = 0x5678;
  s.out.biWidth = 352;                     // resize: the resize flag reports it
  VideoParamRecord r = s.record();
  ASSERT_EQ(api->SetParam(handle, &r), VENC_OK);
  // Starts from zero, so the nonzero values expected below can only have come from GetParam.
  Formats back{};
  VideoParamRecord br = back.record();
  ASSERT_EQ(api->GetParam(handle, &br), VENC_OK);
  EXPECT_EQ(back.block.word[VPB_QUANT], 2u);
  EXPECT_EQ(back.block.word[VPB_FIELD_PREDICTION], 0u);
  EXPECT_EQ(back.block.word[VPB_INT_TRANSFORM], 1u);
  // The input is 720 wide and the output 352, so the library derives the flag; the test never sets
  // it.
  EXPECT_EQ(back.block.word[VPB_RESIZE_FLAG], 1u);
  // The defaults left 5310000 in this word, yet GetParam reports 0: the recommendation is Query's
  // answer and not a stored parameter.
  EXPECT_EQ(back.block.word[VPB_RECOMMENDED_RATE], 0u);
  EXPECT_EQ(back.block.word[30], 0x1234u);
  EXPECT_EQ(back.block.word[31], 0x5678u);
  EXPECT_EQ(back.out.biWidth, 352);
  EXPECT_EQ(back.in.biWidth, 720);
}

TEST_F(OpenLibrary, OpenTwiceGivesNoHandleAndCloseOfClosedReportsNotOpen) {
  // The fixture already holds the library open, and a second Open is refused while it does.
  EXPECT_EQ(api->Open(), nullptr);
  EXPECT_EQ(api->Close(handle), VENC_OK);
  // The old handle value is still passed here, so Close must recognise a handle that is no longer
  // open.
  EXPECT_EQ(api->Close(handle), VENC_NOT_OPEN);
  // Opens again so that the fixture ends the test as it began, with an open handle.
  handle = api->Open();
  ASSERT_NE(handle, nullptr);
}

TEST_F(OpenLibrary, NullPointersAreRefused) {
  Formats s = Defaults(720, 480);
  // The record itself is valid and only one pointer inside it is null, which shows that the
  // members are checked too.
  VideoParamRecord noInput{nullptr, &s.out, &s.block};
  EXPECT_EQ(api->GetDefaultParam(handle, nullptr), VENC_NULL_POINTER);
  EXPECT_EQ(api->GetDefaultParam(handle, &noInput), VENC_NULL_POINTER);
  EXPECT_EQ(api->SetParam(handle, nullptr), VENC_NULL_POINTER);
  EXPECT_EQ(api->Query(handle, &noInput), VENC_NULL_POINTER);
  EXPECT_EQ(api->SetQtable(handle, nullptr, 1), VENC_NULL_POINTER);
  EXPECT_EQ(api->GetQtable(handle, nullptr, 0), VENC_NULL_POINTER);
  DWORD rate = 0;
  // The bit-rate queries take no handle, so the null pointer is the only thing to refuse.
  EXPECT_EQ(api->GetDefaultBitRate(&noInput, &rate), VENC_NULL_POINTER);
  VideoParamRecord r = s.record();
  EXPECT_EQ(api->GetMaxBitRate(&r, nullptr), VENC_NULL_POINTER);
  EXPECT_EQ(api->GetHeaderInfo(nullptr, 16, nullptr), VENC_NULL_POINTER);
  EXPECT_EQ(api->SkipFrameEncode(handle, nullptr), VENC_NULL_POINTER);
}

// Apart from the handle, most calls get usable arguments, so the result must come from the handle
// check.
TEST(Closed, EntryPointsReportNotOpen) {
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
  // All three arguments are null and the answer is still VENC_NOT_OPEN, so the handle is checked
  // before the pointers.
  EXPECT_EQ(api.Begin(nullptr, nullptr, nullptr), VENC_NOT_OPEN);
  EXPECT_EQ(api.Encode(nullptr, &e), VENC_NOT_OPEN);
  EXPECT_EQ(api.Flush(nullptr, &e), VENC_NOT_OPEN);
  EXPECT_EQ(api.End(nullptr, 1), VENC_NOT_OPEN);
  // Status reports 0 for a null handle instead of an error code, so it cannot tell a caller that
  // the library is closed.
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
    // The peak is twice the given rate, limited to 15000000: 5310000 gives 10620000, while 8000000
    // would give 16000000 and is cut. The default rate ignores the given rate: it stays 4860000 at
    // 720x480 for all three rates tried.
    DWORD defaultRate, maxRate, result;
  } cases[] = {
      {"720x480 defaults", 720, 480, 5310000, 1, 4860000, 10620000, VENC_OK},
      {"8 Mbit/s caps the peak", 720, 480, 8000000, 1, 4860000, 15000000, VENC_OK},
      {"low rate still recommends", 720, 480, 2000000, 1, 4860000, 4000000, VENC_OK},
      {"no rate control: default of the size", 352, 288, 1000000, 0, 1560000, 2000000, VENC_OK},
      {"width 721", 721, 480, 5310000, 1, 0, 0, VENC_BAD_PARAM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BITMAPINFOHEADER in = RgbFormat(c.width, c.height), out = RgbFormat(c.width, c.height);
    VideoParamBlock b{};
    // GetDefaultParam needs an open handle, so the defaults are written out here. Words 1 and 17
    // are left at 0, and the bit rate is then filled in from the case.
    const DWORD defaults[30] = {30, 0, 16, 1, 5, 1, 45, 1, 31, 1, 2, 15, 1, 0, 0,
                                4,  0, 0,  0, 0, 0, 0, 0, 0, 15000000, 0, 100, 0, 1, 0};
    for (int i = 0; i < 30; ++i) b.word[i] = defaults[i];
    b.word[VPB_BITRATE] = c.rate;
    b.word[VPB_RATE_CONTROL] = c.rateControl;
    VideoParamRecord r{&in, &out, &b};
    DWORD rate = 0;
    EXPECT_EQ(api.GetDefaultBitRate(&r, &rate), c.result);
    // After a refusal only the result code is compared, not what is left in the rate.
    if (c.result == VENC_OK) {
      EXPECT_EQ(rate, c.defaultRate);
    }
    EXPECT_EQ(api.GetMaxBitRate(&r, &rate), c.result);
    if (c.result == VENC_OK) {
      EXPECT_EQ(rate, c.maxRate);
    }
  }
}

TEST_F(OpenLibrary, QuantiserMatricesRoundTrip) {
  Formats s = Defaults(720, 480);
  VideoParamRecord r = s.record();
  // SetParam comes first because applying parameters resets the non-intra matrix, which would undo
  // a matrix set earlier.
  ASSERT_EQ(api->SetParam(handle, &r), VENC_OK);
  WORD intra[64], nonIntra[64], back[64];
  for (int i = 0; i < 64; ++i) {
    // The intra DC entry must be 8. The others run from 11 to 73 and the non-intra ones from 255
    // down to 192, all within 1..255. No value repeats within a matrix, so an entry stored or
    // returned in the wrong place shows up.
    intra[i] = static_cast<WORD>(i == 0 ? 8 : 10 + i);
    nonIntra[i] = static_cast<WORD>(255 - i);
  }
  ASSERT_EQ(api->SetQtable(handle, intra, 1), VENC_OK);
  // Both matrices are set before either is read, so a mix-up of the two would be noticed.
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
    // Read afresh for each case, because the matrix in effect must be the same before and after
    // the refused call.
    ASSERT_EQ(api->GetQtable(handle, before, c.intra), VENC_OK);
    // Builds a matrix that either kind accepts, 20 everywhere with a DC of 8, and then spoils one
    // entry. In the DC case 16 replaces the 8; it lies within 1..255, so only the DC rule can
    // refuse it.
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
  // This call opens a mapping only if it already exists, so a handle here shows that loading the
  // library created it.
  HANDLE map = OpenFileMappingA(FILE_MAP_READ, FALSE, "Qz1VideoMap");
  ASSERT_NE(map, nullptr);
  const LONG* count = static_cast<const LONG*>(MapViewOfFile(map, FILE_MAP_READ, 0, 0, 4));
  ASSERT_NE(count, nullptr);
  // Other processes may have the library loaded at the same time, so the count has a lower bound
  // but no exact value.
  EXPECT_GE(*count, 1);
  // The view is released only after the last read through the pointer.
  UnmapViewOfFile(count);
  CloseHandle(map);
}

// Programs that import the library by ordinal find every entry point at
// its number; the numbers past the table resolve to nothing.
TEST(Closed, EveryEntryPointAnswersAtItsOrdinal) {
  VencApi& api = VencApi::Get();
  ASSERT_NE(api.module, nullptr);
  // These pairs are a contract with programs linked by number: renumbering an export would make
  // them call a different function.
  const std::pair<int, const char*> table[] = {
      {1, "QzVideoEncodeOpen"},           {2, "QzVideoEncodeClose"},
      {3, "QzVideoEncodeGetDefaultParam"}, {4, "QzVideoEncodeSetParam"},
      {5, "QzVideoEncodeGetParam"},        {6, "QzVideoEncodeQuery"},
      {7, "QzVideoEncodeBegin"},           {8, "QzVideoEncode"},
      {9, "QzVideoEncodeStatus"},          {10, "QzVideoEncodeFlush"},
      {11, "QzVideoEncodeEnd"},            {12, "QzVideoDecodeGetHeaderInfo"},
      {13, "QzVideoEncodeSetQtable"},      {14, "QzVideoEncodeGetQtable"},
      {15, "QzVideoEncodeGetDefaultBitRate"}, {16, "QzVideoEncodeGetMaxBitRate"},
      {17, "QzVideoSkipFrameEncode"},
  };
  for (auto [ordinal, name] : table) {
    FARPROC byName = GetProcAddress(api.module, name);
    // Stops on a missing name. Otherwise two failed lookups would both be null and compare as
    // equal.
    ASSERT_NE(byName, nullptr) << name;
    // An ordinal is passed in the low word of the name pointer, which is what MAKEINTRESOURCEA
    // produces.
    EXPECT_EQ(GetProcAddress(api.module, MAKEINTRESOURCEA(ordinal)), byName) << name << " @" << ordinal;
  }
  EXPECT_EQ(GetProcAddress(api.module, MAKEINTRESOURCEA(18)), nullptr);
}

// The header parser needs no open library and refuses a buffer that does
// not start with a sequence header.
TEST(Closed, HeaderInfoOfAGroupStartCode) {
  VencApi& api = VencApi::Get();
  ASSERT_NE(api.module, nullptr);
  // Code 0xB8 opens a group of pictures, while a sequence header would have 0xB3 after the same
  // prefix. The remaining twelve bytes are zero.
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
  // Entries are 8 and then 10 to 72, all different, so any entry moved by a wrong reordering is
  // detected.
  for (int i = 0; i < 64; ++i) intra[i] = static_cast<WORD>(i == 0 ? 8 : 9 + i);
  // Set once, outside the loop, so the same matrix has to survive all three applies.
  ASSERT_EQ(api->SetQtable(handle, intra, 1), VENC_OK);
  // The order covers each change of scan: zigzag to alternate at the first apply, back to zigzag,
  // then to alternate again.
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
  // The first two rows differ only in the requested size. In the last, eight bytes cannot hold the
  // picture.
  struct Case { DWORD capacity; DWORD requested; DWORD result; } cases[] = {
      {4096, 0, VENC_OK},
      {4096, 2000, VENC_OK},
      {8, 0, VENC_OUTPUT_FULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.capacity << " " << c.requested);
    // The fill value marks bytes that the call has not touched.
    std::vector<BYTE> buffer(c.capacity, 0xEE);
    VideoSkipFrameRecord r{352, 288, buffer.data(), c.capacity, 1234, 5, 0xFFFF, c.requested};
    EXPECT_EQ(api->SkipFrameEncode(handle, &r), c.result);
    if (c.result != VENC_OK) {
      // A picture that does not fit reports no bytes at all, not a partial count, and there is
      // nothing to parse.
      EXPECT_EQ(r.bytesWritten, 0u);
      continue;
    }
    // Stops the test if the output is too short for the header bytes read below.
    ASSERT_GT(r.bytesWritten, 8u);
    ASSERT_LE(r.bytesWritten, c.capacity);
    const BYTE start[4] = {0x00, 0x00, 0x01, 0x00};
    EXPECT_EQ(std::memcmp(buffer.data(), start, 4), 0);
    // temporal_reference (10 bits) then picture_coding_type 3 (B).
    const DWORD bits = (DWORD(buffer[4]) << 8) | buffer[5];
    // With reference 5 and type 3 the two bytes hold 5 * 64 + 3 * 8 = 344, or 0x0158, plus three
    // low bits that belong to the next field. Shifting right by 6 gives the 5 that was put in the
    // record.
    EXPECT_EQ(bits >> 6, 5u);
    EXPECT_EQ((bits >> 3) & 7u, 3u);
    // The byte just past the reported count still has the fill value, so the count does not fall
    // short of what was written there.
    EXPECT_EQ(buffer[r.bytesWritten], 0xEE);
  }
}

}  // namespace
