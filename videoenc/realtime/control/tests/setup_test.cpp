// The set-up's choices (converter, picture encoder, transform and quantiser
// slots, by the identity of the member each slot holds), the run's
// picture-type list, matrices, quantiser tables and buffers.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "realtime/control/packed_input.h"
#include "realtime/control/rt_control.h"
#include "realtime/control/tests/rt_api.h"
#include "transform/scan.h"

namespace {

using namespace rtvenc;
using venc::g;

// Each test gets its own handle, but what it checks sits in the library's globals: g, g_rt and
// g_packedInput. The calls go in a fixed order: Apply, then changes to block followed by Reapply,
// then Begin, the checks, and QzVideoEncodeEnd before the next Apply on the same handle.
class Setup : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests can use handle without
  // checking it again.
  void SetUp() override {
    handle = QzVideoEncodeOpen();
    ASSERT_NE(handle, nullptr);
  }
  void TearDown() override { EXPECT_EQ(QzVideoEncodeClose(handle), VENC_OK); }

  // Defaults for `in`, changed, then applied to the output given.
  DWORD Apply(BITMAPINFOHEADER input, LONG outWidth, LONG outHeight, DWORD preFilter = 4,
              DWORD kernelOption = 0) {
    in = input;
    // The record holds only pointers, so the defaults call writes straight into the fixture's out
    // and block. The output size and the two option words are therefore set after that call, and
    // whatever a test leaves alone keeps its default.
    VideoParamRecord r{&in, &out, reinterpret_cast<VideoParamBlock*>(&block)};
    // EXPECT rather than ASSERT, because gtest's fatal assertions return void and cannot be used
    // in a function that returns a value.
    EXPECT_EQ(QzVideoEncodeGetDefaultParam(handle, &r), VENC_OK);
    out.biWidth = outWidth;
    out.biHeight = outHeight;
    block.word[VPB_PRE_FILTER] = preFilter;
    block.word[RTVPB_KERNEL_OPTION] = kernelOption;
    return Reapply();
  }
  // The block again, after a change of the test's.
  DWORD Reapply() {
    VideoParamRecord r{&in, &out, reinterpret_cast<VideoParamBlock*>(&block)};
    return QzVideoEncodeSetParam(handle, &r);
  }
  // Starts a single-pass run: the fresh record leaves pass at its default. A test that needs
  // another pass value has to fill the record and call QzVideoEncodeBegin itself, since this
  // helper would reset it.
  DWORD Begin() {
    formats[0] = &in;
    formats[1] = &out;
    record = VideoBeginRecord{};
    record.resultCell = &cell;
    return QzVideoEncodeBegin(handle, formats, &record);
  }

  // The records and the formats array passed to the library point at these members, so they are
  // kept in the fixture, where they outlive the run, rather than in the helpers' locals.
  HANDLE handle = nullptr;
  BITMAPINFOHEADER in{}, out{};
  RtVideoParamBlock block{};
  BITMAPINFOHEADER* formats[2] = {};
  VideoBeginRecord record{};
  DWORD cell = 0;
};

// The converter and picture encoder an apply chooses by format, size
// relation and filter, and what Begin leaves for the frames to come: that
// converter, and the geometry it writes the caller's picture in.
TEST_F(Setup, ConverterPictureEncoderAndGeometryBySizeRelation) {
  // Expected converters are looked up in the active kernel table by format, walk and filter, so
  // the comparison by address holds whichever set of kernels is active.
  const ConvertKernels& k = ActiveConvertKernels();
  struct Case {
    const char* name;
    BITMAPINFOHEADER input;
    LONG outWidth, outHeight;
    DWORD preFilter;
    ConvertFn converter;
    PictureEncoderFn encoder;
    // The first three values follow the output and the last two the captured picture. Luma rows
    // are a multiple of 32: 240 lines give 256 luma and 128 chroma rows, while 480 already fits
    // and gives 240. A width of 344 is coded as 22 macroblocks, 352 across, with frameWidth still
    // 344.
    PictureGeometry geometry;  // mbAcross, chromaRows, lumaSize, frame width and height
  };
  // Halving takes 640 columns to 320, which is 20 macroblocks, and keeps all 480 lines. The frame
  // stays 640x480 because the converter still reads the full captured picture.
  const PictureGeometry halved{20, 240, 320 * 480, 640, 480};
  // In these cases the captured height decides the picture encoder: 480 and 576 lines expect
  // EncodePictureRtIntra, 240 lines expect EncodePictureRt even when doubled to 480. Filters 4 and
  // 6 select their own converter, 0 and 2 select the unfiltered one, and the halving walk is
  // unfiltered whatever filter is asked for.
  const Case cases[] = {
      {"640x480 YUY2, filter 4", CaptureFormat(640, 480), 640, 480, 4,
       k.member[kFormatYuy2][kWalkSameSize][kSmoothFilter4], EncodePictureRtIntra, {40, 240, 640 * 480, 640, 480}},
      {"720x576 YUY2, filter 6", CaptureFormat(720, 576), 720, 576, 6,
       k.member[kFormatYuy2][kWalkSameSize][kSmoothFilter6], EncodePictureRtIntra, {45, 288, 720 * 576, 720, 576}},
      {"352x240 YUY2, no filter", CaptureFormat(352, 240), 352, 240, 0,
       k.member[kFormatYuy2][kWalkSameSize][kSmoothNone], EncodePictureRt, {22, 128, 352 * 256, 352, 240}},
      {"344x240 YUY2, no filter", CaptureFormat(344, 240), 344, 240, 0,
       k.member[kFormatYuy2][kWalkSameSize][kSmoothNone], EncodePictureRt, {22, 128, 352 * 256, 344, 240}},
      {"24-bit 640x480 YUY2 halved", CaptureFormat(640, 480, RTV_FOURCC_YUY2, 24), 320, 480, 4,
       k.member[kFormatYuy2][kWalkHalve][kSmoothNone], EncodePictureRtIntra, halved},
      {"24-bit 640x480 UYVY halved", CaptureFormat(640, 480, RTV_FOURCC_UYVY, 24), 320, 480, 6,
       k.member[kFormatUyvy][kWalkHalve][kSmoothNone], EncodePictureRtIntra, halved},
      {"24-bit 640x480 Y41P halved", CaptureFormat(640, 480, RTV_FOURCC_Y41P, 24), 320, 480, 5,
       k.member[kFormatY41p][kWalkHalve][kSmoothNone], EncodePictureRtIntra, halved},
      {"320x240 UYVY doubled, filter 6", CaptureFormat(320, 240, RTV_FOURCC_UYVY), 320, 480, 6,
       k.member[kFormatUyvy][kWalkLineDouble][kSmoothFilter6], EncodePictureRt, {20, 240, 320 * 480, 320, 240}},
      {"352x240 YUY2 doubled, filter 4", CaptureFormat(352, 240), 352, 480, 4,
       k.member[kFormatYuy2][kWalkLineDouble][kSmoothFilter4], EncodePictureRt, {22, 240, 352 * 480, 352, 240}},
      {"320x240 YUY2 doubled, filter 2", CaptureFormat(320, 240), 320, 480, 2,
       k.member[kFormatYuy2][kWalkLineDouble][kSmoothNone], EncodePictureRt, {20, 240, 320 * 480, 320, 240}},
      {"Y41P 704x480, filter 4", CaptureFormat(704, 480, RTV_FOURCC_Y41P, 12), 704, 480, 4,
       k.member[kFormatY41p][kWalkSameSize][kSmoothFilter4], EncodePictureRtIntra, {44, 240, 704 * 480, 704, 480}},
      {"Y41P 704x576, filter 6", CaptureFormat(704, 576, RTV_FOURCC_Y41P, 12), 704, 576, 6,
       k.member[kFormatY41p][kWalkSameSize][kSmoothFilter6], EncodePictureRtIntra, {44, 288, 704 * 576, 704, 576}},
      // A later apply of equal sizes after one of different sizes.
      {"320x240 UYVY doubled again", CaptureFormat(320, 240, RTV_FOURCC_UYVY), 320, 480, 4,
       k.member[kFormatUyvy][kWalkLineDouble][kSmoothFilter4], EncodePictureRt, {20, 240, 320 * 480, 320, 240}},
      {"320x240 UYVY at its size", CaptureFormat(320, 240, RTV_FOURCC_UYVY), 320, 240, 6,
       k.member[kFormatUyvy][kWalkSameSize][kSmoothFilter6], EncodePictureRt, {20, 128, 320 * 256, 320, 240}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty table entry would compare equal to a converter that was never set, so the expected
    // value must be a real function before it is compared.
    ASSERT_NE(c.converter, nullptr);
    ASSERT_EQ(Apply(c.input, c.outWidth, c.outHeight, c.preFilter), VENC_OK);
    EXPECT_EQ(g_packedInput.convert, c.converter);
    EXPECT_EQ(g_rt.slots.encodePicture, c.encoder);
    ASSERT_EQ(Begin(), VENC_OK);
    // Checked a second time because Begin also prepares the packed input and must leave the
    // converter chosen by the apply in place.
    EXPECT_EQ(g_packedInput.convert, c.converter);
    const PictureGeometry& got = g_packedInput.geometry;
    EXPECT_EQ(got.mbAcross, c.geometry.mbAcross);
    EXPECT_EQ(got.chromaRows, c.geometry.chromaRows);
    EXPECT_EQ(got.lumaSize, c.geometry.lumaSize);
    EXPECT_EQ(got.frameWidth, c.geometry.frameWidth);
    EXPECT_EQ(got.frameHeight, c.geometry.frameHeight);
    EXPECT_EQ(QzVideoEncodeEnd(handle, 1), VENC_OK);
  }
  // The encoder checks above mean something only if the two functions have different addresses.
  // The braces turn each function name into a pointer that can be compared.
  EXPECT_NE(PictureEncoderFn{EncodePictureRt}, PictureEncoderFn{EncodePictureRtIntra});
}

// The slots are filled by the apply alone, so no run is begun. Option 1 follows option 0 on one
// handle, which shows that a later apply replaces the earlier choice.
TEST_F(Setup, KernelOptionChoosesTheTransformAndQuantiserSlots) {
  const QuantiserKernels& q = ActiveQuantiserKernels();
  for (DWORD option : {0u, 1u}) {
    SCOPED_TRACE(option);
    ASSERT_EQ(Apply(CaptureFormat(640, 480), 640, 480, 4, option), VENC_OK);
    const RtSlots& s = g_rt.slots;
    // This slot holds the same transform under both options; only the 640 row slot and the wide
    // residual slot follow the option.
    EXPECT_EQ(s.fdctResidualMb, ResidualTransformFn{FdctResidualMb});
    EXPECT_EQ(s.fdctIntraRow640, option ? RowTransformFn{FdctIntraRowAlt640} : RowTransformFn{FdctIntraRow640});
    EXPECT_EQ(s.fdctResidualMbWide,
              option ? ResidualTransformFn{FdctResidualMbAlt} : ResidualTransformFn{FdctResidualMb});
    EXPECT_EQ(s.quantiseIntraMb, option ? q.quantiseCodeIntraMbAlt : q.quantiseCodeIntraMb);
    EXPECT_EQ(s.quantiseInterMb, option ? q.quantiseInterMbAlt : q.quantiseInterMb);
    EXPECT_EQ(s.quantiseIntraMbNoRecon, option ? q.quantiseCodeIntraMbNoReconAlt : q.quantiseCodeIntraMbNoRecon);
    EXPECT_EQ(g.params.aspectCode, 2u);
    EXPECT_EQ(g.params.alternateScan, 1u);
  }
  EXPECT_NE(RowTransformFn{FdctIntraRow640}, RowTransformFn{FdctIntraRowAlt640});
  EXPECT_NE(ResidualTransformFn{FdctResidualMb}, ResidualTransformFn{FdctResidualMbAlt});
}

TEST_F(Setup, PictureTypeListOfFifteenWithTwoB) {
  ASSERT_EQ(Apply(CaptureFormat(720, 480), 720, 480), VENC_OK);
  // The intervals are changed after Apply, which loads the defaults into block, and take effect
  // through Reapply.
  block.word[VPB_MAX_GROUP_INTERVAL] = 15;
  block.word[VPB_MAX_FRAME_INTERVAL] = 2;
  ASSERT_EQ(Reapply(), VENC_OK);
  ASSERT_EQ(Begin(), VENC_OK);
  const std::string expected = "IBBPBBPBBPBBPBBI";
  std::string types;
  for (size_t i = 0; i < expected.size(); ++i) {
    // Types 1, 2 and 3 map to I, P and B. An entry left at 0 shows up as a question mark in the
    // compared string.
    types += "?IPB"[g.pictureTypes[i].type];
    EXPECT_EQ(g.pictureTypes[i].displayNumber, i + 1);
  }
  EXPECT_EQ(types, expected);
  EXPECT_EQ(QzVideoEncodeEnd(handle, 1), VENC_OK);
}

// The sequence header's copies of the matrices are the built-in set the
// quantiser tables are built from, and both are sent: neither equals the
// decoder's default.
TEST_F(Setup, BeginInstallsTheSetOfTheKernelOptionAndSendsIt) {
  for (DWORD option : {0u, 1u}) {
    SCOPED_TRACE(option);
    ASSERT_EQ(Apply(CaptureFormat(720, 480), 720, 480, 4, option), VENC_OK);
    ASSERT_EQ(Begin(), VENC_OK);
    // The built-in matrices are in raster order and the header copies in zigzag order, hence the
    // lookup through kZigzagScan. The header order stays zigzag although the quantiser tables use
    // the alternate scan.
    const WORD* intra = option ? kIntraMatrixB : kIntraMatrixA;
    const WORD* nonIntra = option ? kNonIntraMatrixB : kNonIntraMatrixA;
    for (int i = 0; i < 64; ++i) {
      EXPECT_EQ(g.quant.intraZigzag[i], intra[venc::kZigzagScan[i]]) << i;
      EXPECT_EQ(g.quant.nonIntraZigzag[i], nonIntra[venc::kZigzagScan[i]]) << i;
    }
    EXPECT_EQ(g.quant.loadIntra, 1u);
    EXPECT_EQ(g.quant.loadNonIntra, 1u);
    // Tables from the same set: row 1 at position 0 has d = 8.
    EXPECT_EQ(g_rt.intraTable[1].product[0], 8);
    // A product is quantiser scale times weight; code 31 means scale 112. These constants are
    // checked for both options, so the two sets must agree at the positions tested.
    EXPECT_EQ(g_rt.nonIntraTable[31].product[63], 112 * 83);
    EXPECT_EQ(g_rt.intraTable[31].product[1], 112 * 16);  // alternate scan position 1: raster 8
    EXPECT_EQ(QzVideoEncodeEnd(handle, 1), VENC_OK);
  }
}

TEST_F(Setup, QuantiserTableEntriesComputedByHand) {
  // The table builders are given no scan, so the apply has to come first to select the alternate
  // one; otherwise the positions below would stand for other weights.
  ASSERT_EQ(Apply(CaptureFormat(720, 480), 720, 480), VENC_OK);  // alternate scan
  QuantiserTableRow intra[32], nonIntra[32];
  ASSERT_EQ(BuildIntraQuantTables(intra, kIntraMatrixA), 0);
  ASSERT_EQ(BuildNonIntraQuantTables(nonIntra, kNonIntraMatrixA), 0);
  struct Entry {
    const char* name;
    const QuantiserTableRow* table;
    int code, position;
    int16_t reciprocal, rounding, product;
  };
  // With d = q x w, the reciprocal is (d / 2 + 65536) / d, cut to a whole number: 70184 / 9296
  // gives 7. Intra rounding is (q + 1) x w. Non-intra rounding is the same for the even q here,
  // but only w for the odd one.
  const Entry entries[] = {
      // q 1, w 8: (4 + 65536) / 8, 2 x 8, 8.
      {"intra code 1, DC", intra, 1, 0, 8192, 16, 8},
      // q 112, w 83 (raster 63): (4648 + 65536) / 9296, 113 x 83, 9296.
      {"intra code 31, last", intra, 31, 63, 7, 9379, 9296},
      // Alternate scan position 4 is raster 1 (w 16); q 10 (code 9):
      // (80 + 65536) / 160, 11 x 16, 160.
      {"intra code 9, position 4", intra, 9, 4, 410, 176, 160},
      // q 2 (even), position 1 is raster 8 (w 10): (10 + 65536) / 20, 3 x 10, 20.
      {"non-intra code 2, position 1", nonIntra, 2, 1, 3277, 30, 20},
      // q 7 (odd), raster 0 (w 8): (28 + 65536) / 56, 8, 56.
      {"non-intra code 7, DC", nonIntra, 7, 0, 1170, 8, 56},
  };
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.table[e.code].reciprocal[e.position], e.reciprocal);
    EXPECT_EQ(e.table[e.code].rounding[e.position], e.rounding);
    EXPECT_EQ(e.table[e.code].product[e.position], e.product);
  }
  // A weight past what 16 bits hold saturates and says so.
  WORD heavy[64];
  for (WORD& w : heavy) w = 300;
  // At code 31 the product would be 112 x 300 = 33600, above the int16_t limit of 32767. The
  // builder returns -1 but still writes the table, with the entry clamped.
  EXPECT_EQ(BuildIntraQuantTables(intra, heavy), -1);
  EXPECT_EQ(intra[31].product[0], 32767);
}

TEST_F(Setup, IntraSetupRunHasTheSmallBufferAndNoMotionArrays) {
  // The ordinary run goes first, so the null checks of the intra run also show that no buffer
  // pointers from the run before it are left behind.
  for (DWORD intraSetup : {0u, 1u}) {
    SCOPED_TRACE(intraSetup);
    ASSERT_EQ(Apply(CaptureFormat(720, 480), 720, 480), VENC_OK);
    block.word[VPB_INTRA_SETUP] = intraSetup;
    ASSERT_EQ(Reapply(), VENC_OK);
    ASSERT_EQ(Begin(), VENC_OK);
    EXPECT_EQ(g.vbvSize, intraSetup ? 327680u : 1835008u);
    EXPECT_EQ(g.params.quantValue, intraSetup ? 8u : 16u);
    EXPECT_EQ(g.params.quantState, intraSetup ? 8u : 16u);
    EXPECT_EQ(g.motion[0][0] != nullptr, intraSetup == 0);
    EXPECT_EQ(g.referenceA.plane[0].data != nullptr, true);
    EXPECT_EQ(g.referenceB.plane[0].data != nullptr, intraSetup == 0);
    EXPECT_EQ(g.currentInput.plane[0].data != nullptr, intraSetup == 1);
    // The bound is 95 percent of the buffer, rounded down: 311296 for the small buffer and 1743257
    // for the large one.
    EXPECT_EQ(g_rt.rate.bufferUpperBound, int32_t(g.vbvSize * 95 / 100));
    EXPECT_EQ(QzVideoEncodeEnd(handle, 1), VENC_OK);
  }
}

// Geometry and rate-control start values of a 704x480 run at 30 pictures
// a second and 6,000,000 bit/s.
TEST_F(Setup, GeometryAndRateStartValues) {
  ASSERT_EQ(Apply(CaptureFormat(704, 480), 704, 480), VENC_OK);
  ASSERT_EQ(Begin(), VENC_OK);
  EXPECT_EQ(g.geometry.mbColumns, 44u);
  EXPECT_EQ(g.geometry.mbRows, 30u);
  const RateStart& r = g_rt.rate;
  // 6,000,000 / 30 gives 200000 bits a picture, and 200000 / 30 macroblock rows gives 6666 bits a
  // row.
  EXPECT_EQ(r.bitsPerPicture, 200000);
  EXPECT_EQ(r.nominalRowBits, 6666);
  EXPECT_EQ(r.bufferLowerBound, 200000 * 5 / 30 + 49152);
  // 200000 x 25 / 30 is 166666, plus 49152 makes 215818. The multiplication comes before the
  // division, as dividing first would lose the fraction.
  EXPECT_EQ(r.initialFullness, 200000 * 25 / 30 + 49152);
  EXPECT_EQ(r.virtualBufferBase, r.initialFullness);
  // Traced: 1743257 - 215818 - 32768 = 1494671, 70 percent of that is 1046269, and over 30 rows it
  // is 34875. Each division truncates, so the order of the steps affects the result.
  EXPECT_EQ(r.initialRowCap, (1835008 * 95 / 100 - r.initialFullness - 32768) * 70 / 100 / 30);
  EXPECT_EQ(r.pictureComplexityI, 200000u);
  EXPECT_EQ(r.pictureComplexityB, 66666u);
  EXPECT_EQ(g_rt.qScaleType, 1u);
  EXPECT_EQ(QzVideoEncodeEnd(handle, 1), VENC_OK);
  // 480x480 has the lower complexity estimate.
  ASSERT_EQ(Apply(CaptureFormat(480, 480), 480, 480), VENC_OK);
  ASSERT_EQ(Begin(), VENC_OK);
  EXPECT_EQ(g_rt.rate.pictureComplexityI, 100000u);
  EXPECT_EQ(QzVideoEncodeEnd(handle, 1), VENC_OK);
}

// The debug profile's TwoPass2Only and BitRate Mode 3 lead to passes
// without statistics: Begin refuses them and stays not begun.
TEST_F(Setup, PassesWithoutStatisticsAreRefused) {
  // mkdtemp overwrites the X characters in place, so the template has to be a writable array and
  // not a pointer to a literal.
  char dir[] = "/tmp/rtvenc_ini_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string ini = std::string(dir) + "/Qz2Video2.ini";
  struct Case {
    const char* name;
    const char* twoPass2Only;  // null: key absent
    // bitRateMode and pass are inputs; firstPass and secondPass are the flags expected in g_rt
    // afterwards. A case with either flag set must be refused.
    DWORD bitRateMode, pass;
    DWORD firstPass, secondPass;
  } cases[] = {
      {"no debug keys", nullptr, 0, 0, 0, 0},
      {"TwoPass2Only 0", "0", 0, 0, 0, 0},
      {"TwoPass2Only 1", "1", 0, 0, 0, 1},
      {"two-pass, first pass", nullptr, 3, 1, 1, 0},
      {"two-pass, second pass", nullptr, 3, 2, 0, 1},
  };
  venc::g_debugProfileName = ini.c_str();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the file first keeps a key written by an earlier case from reaching this one; a
    // case with a null key runs with no profile file at all.
    std::remove(ini.c_str());
    if (c.twoPass2Only) {
      ASSERT_TRUE(WritePrivateProfileStringA("DEBUG", "TwoPass2Only", c.twoPass2Only, ini.c_str()));
    }
    ASSERT_EQ(Apply(CaptureFormat(352, 240), 352, 240), VENC_OK);
    block.word[VPB_BITRATE_MODE] = c.bitRateMode;
    ASSERT_EQ(Reapply(), VENC_OK);
    // The record is filled here because the Begin helper would reset pass.
    formats[0] = &in;
    formats[1] = &out;
    record = VideoBeginRecord{};
    record.resultCell = &cell;
    record.pass = c.pass;
    const bool refused = c.firstPass || c.secondPass;
    EXPECT_EQ(QzVideoEncodeBegin(handle, formats, &record), refused ? VENC_BAD_PARAM : VENC_OK);
    // The flags are set even when Begin refuses, so they show which pass caused the refusal.
    EXPECT_EQ(g_rt.firstPass, c.firstPass);
    EXPECT_EQ(g_rt.secondPass, c.secondPass);
    // A refused Begin leaves no run to end, so End reports the wrong state. The handle stays
    // usable, and the next case applies its settings to it.
    EXPECT_EQ(QzVideoEncodeEnd(handle, 1), refused ? VENC_WRONG_STATE : VENC_OK);
  }
  // The profile name is global to the process, so it is put back for later tests. The file must go
  // before the directory, since rmdir removes only an empty one.
  venc::g_debugProfileName = "Qz2Video2.ini";
  std::remove(ini.c_str());
  rmdir(dir);
}

}  // namespace
