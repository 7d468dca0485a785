// The entry points through LoadLibrary and GetProcAddress: initialisation
// results and sizes, the drawing dispatch, the settings, the overlay probe,
// the RGB output and the state of each loaded copy.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ddraw/ddraw.h"
#include "display/tests/disp_api.h"
#include "display/tests/model.h"
#include "peers.h"

namespace {

using disptest::DispApi;

// Has to stay equal to the key path the library reads in settings.cpp; otherwise the values
// written by these tests would go unnoticed.
constexpr char kSettingsKey[] = "Software\\Orv\\Omrik Clipmere MPEG2Plugin";
// Destinations start filled with this byte, and a byte counts as written when it differs from it.
constexpr uint8_t kUntouched = 0xEE;
// Larger than the widest row drawn with it, 720 pixels x 2 bytes = 1440, so bytes written past the
// expected end of a row show up inside the same row.
constexpr int32_t kPitch = 2048;
constexpr uint32_t kDestRows = 600;

// A source picture larger than every size drawn here; bytes below 0x80, so
// that no written byte looks untouched.
struct Source {
  std::vector<uint8_t> luma = std::vector<uint8_t>(1024 * 1024);
  std::vector<uint8_t> chroma = std::vector<uint8_t>(1024 * 512);
  DvPlanes planes{luma.data(), chroma.data()};
  // The generator is seeded with a fixed number, so a failing comparison can be repeated with the
  // same picture.
  explicit Source(uint32_t seed = 1) {
    std::mt19937 rng(seed);
    for (auto& b : luma) b = uint8_t(rng() & 0x7F);
    for (auto& b : chroma) b = uint8_t(rng() & 0x7F);
  }
};

// A zone of 600 rows of 2048 bytes to draw into. The row and byte counts below are measured from
// what a draw changed, not from what the library reports.
struct Destination {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(size_t(kPitch) * kDestRows, kUntouched);
  BYTE* data() { return bytes.data(); }
  bool Touched() const {
    for (uint8_t b : bytes)
      if (b != kUntouched) return true;
    return false;
  }
  // Rows with a written byte, and the written bytes of row 0.
  uint32_t RowsWritten() const {
    // The result is the last written row plus one, so untouched rows above it are counted too: a
    // picture in rows 40 to 279 gives 280, not 240.
    uint32_t n = 0;
    for (uint32_t r = 0; r < kDestRows; ++r)
      for (int32_t x = 0; x < kPitch; ++x)
        if (bytes[size_t(r) * kPitch + x] != kUntouched) {
          n = r + 1;
          break;
        }
    return n;
  }
  int32_t RowBytes() const {
    // Gives the last written byte of row 0 plus one; 720 pixels of 2 bytes give 1440.
    int32_t n = 0;
    for (int32_t x = 0; x < kPitch; ++x)
      if (bytes[x] != kUntouched) n = x + 1;
    return n;
  }
};

// Each test gets a registry folder of its own and loads the library in SetUp, then unloads it in
// TearDown, so the setup, letterbox switch and settings of one test do not reach the next.
class Display : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ORV_REGISTRY", (registryDir.path() / "registry").c_str(), 1);
    std::string error;
    ASSERT_TRUE(api.Load("OrvKxDisp.dll", &error)) << error;
  }
  void TearDown() override {
    api.Unload();
    unsetenv("ORV_REGISTRY");
    // Just one test sets this mask, but it is cleared here so that it also goes away when a failed
    // ASSERT leaves that test early.
    unsetenv("ORV_CPU_FEATURES");
  }
  // A failed ASSERT in here returns from this helper only; the calling test is marked as failed
  // but runs on. The value stays in the registry until it is overwritten or the registry file is
  // removed.
  static void SetDword(HKEY hive, DWORD value) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyA(hive, kSettingsKey, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "DownScale", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // Draws into a fresh destination at position 0, 0. The planes are taken by value because a
  // letterbox draw can point the record at the work planes; tests that look at the record
  // afterwards call api.draw themselves.
  Destination Draw(DvPlanes planes, int32_t mode, uint32_t flags, int32_t* result = nullptr) {
    Destination d;
    const int32_t r = api.draw(&planes, 0, 0, d.data(), mode, flags);
    if (result) *result = r;
    return d;
  }

  orv::test::TempDir registryDir{"orvdisp"};
  DispApi api;
  Source source;
};

// The table is indexed by type: 0 to 7 answer 0, 8 answers 1 and 9 is refused with 10. An answer
// of 1 is therefore not a failure; the YV12 tests below expect it as well.
TEST_F(Display, InitAnswersByType) {
  const int32_t want[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 10};
  for (int32_t type = 0; type <= 9; ++type) EXPECT_EQ(api.init(type, kPitch, 720, 480), want[type]) << type;
}

// A refused type, and work planes that cannot be had (3), keep the setup
// of the Init before.
TEST_F(Display, AnInitThatFailsKeepsThePreviousSetup) {
  struct Case {
    int32_t type;
    uint32_t width, height;
    int32_t result;
  };
  // The second case asks for about 2^52 luma bytes, which no allocation can give. Its width is
  // already a multiple of 16, so rounding it up does not wrap round to a small number.
  const Case cases[] = {{9, 352, 240, 10}, {DISP_OUTPUT_UYVY, 0xFFFFFFF0u, 0x100000u, 3}};
  for (const Case& c : cases) {
    // The good Init is repeated for each case. Had the refused 352 x 240 been taken over, the draw
    // would show 704 bytes and 240 rows instead of 1440 and 480.
    ASSERT_EQ(api.init(DISP_OUTPUT_YUY2, kPitch, 720, 480), 0);
    EXPECT_EQ(api.init(c.type, kPitch, c.width, c.height), c.result);
    const Destination d = Draw(source.planes, DISP_MODE_PACKED, 0);
    EXPECT_EQ(d.RowBytes(), 1440) << c.result;
    EXPECT_EQ(d.RowsWritten(), 480u) << c.result;
  }
}

// The width is reduced first and then rounded up to a multiple of 16: 720 / 2 = 360 becomes 368,
// and at 2 bytes per pixel the row has 736 bytes. Likewise 720 / 4 = 180 becomes 192, or 384
// bytes.
TEST_F(Display, SizeAfterDownScaleAndRounding) {
  struct Case {
    const char* name;
    int64_t downScale;  // -1: no setting
    uint32_t width, height;
    int32_t rowBytes;  // 2 x DispWidth
    uint32_t rows;     // DispHeight
  };
  const Case cases[] = {
      {"720 as it is", -1, 720, 480, 1440, 480},
      {"360 rounds up to 368", -1, 360, 480, 736, 480},
      {"DownScale 1 halves the width", 1, 720, 480, 736, 480},
      {"DownScale 2 at 720 x 480 gives 368 x 240", 2, 720, 480, 736, 240},
      {"DownScale 4 at 720 gives 180, rounded to 192", 4, 720, 480, 384, 480},
      {"DownScale 9 reduces nothing", 9, 720, 480, 1440, 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A setting stays in place for the cases after it, so the cases without one have to come first
    // in the table.
    if (c.downScale >= 0) SetDword(HKEY_CURRENT_USER, DWORD(c.downScale));
    ASSERT_EQ(api.init(DISP_OUTPUT_YUY2, kPitch, c.width, c.height), 0);
    const Destination d = Draw(source.planes, DISP_MODE_PACKED, 0);
    EXPECT_EQ(d.RowBytes(), c.rowBytes);
    EXPECT_EQ(d.RowsWritten(), c.rows);
  }
}

// The packed types draw in mode 0 and refuse mode 1 with 10, while YV12 refuses mode 0. The GPU
// types answer 0 in both modes although nothing is written, so a result of 0 alone does not prove
// that a picture was drawn.
TEST_F(Display, DrawDispatchByTypeAndMode) {
  struct Case {
    const char* name;
    int32_t type, mode;
    int32_t result;
    bool draws;
  };
  const Case cases[] = {
      {"YUY2, mode 0", DISP_OUTPUT_YUY2, 0, 0, true},
      {"YUY2, mode 1", DISP_OUTPUT_YUY2, 1, 10, false},
      {"UYVY, mode 1", DISP_OUTPUT_UYVY, 1, 10, false},
      {"YV12, mode 0", DISP_OUTPUT_YV12, 0, 10, false},
      {"a GPU type", 3, 0, 0, false},
      {"a GPU type, mode 1", 5, 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer is not checked here because it depends on the type: YV12 gives 1 where the others
    // in the table give 0.
    api.init(c.type, kPitch, 720, 480);
    int32_t result;
    const Destination d = Draw(source.planes, c.mode, 0, &result);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(d.Touched(), c.draws);
  }
}

// Bit 4 and bit 20 have to give identical output. The last draw sets many other bits but leaves
// these two clear, and also the top four, which would ask for a reduced size.
TEST_F(Display, EitherFieldBitRequestsTheFieldConversion) {
  ASSERT_EQ(api.init(DISP_OUTPUT_YUY2, kPitch, 64, 32), 0);
  const Destination frame = Draw(source.planes, 0, 0);
  const Destination bit4 = Draw(source.planes, 0, 0x00000010u);
  const Destination bit20 = Draw(source.planes, 0, 0x00100000u);
  EXPECT_NE(frame.bytes, bit4.bytes);
  EXPECT_EQ(bit4.bytes, bit20.bytes);
  // Other bits are ignored.
  EXPECT_EQ(Draw(source.planes, 0, 0x0F0FF00Fu).bytes, frame.bytes);
}

// The run-time class follows the features the processor shows (a mask can
// only hide them); the field conversion follows class and filter type.
TEST_F(Display, FieldConversionByRunTimeClassAndFilterType) {
  struct Case {
    const char* features;
    int32_t filterType;
    model::Rounding rounding;
    bool smooth;
  };
  // The same filter number can mean different things: 19 smooths in the MMX class but is the
  // median in the integer SSE class. The rounding depends on the class alone, down for MMX and up
  // for integer SSE.
  const Case cases[] = {
      {"", 19, model::kDown, true},          // MMX class, portable kernels
      {"mmx,sse2", 19, model::kDown, true},  // MMX class, SSE2 kernels
      {"mmx,sse2", 0, model::kDown, false},
      {"mmx,sse2", 17, model::kDown, true},
      {"sse,sse2", 19, model::kUp, false},  // integer SSE: 19 is the median
      {"sse,sse2", 18, model::kUp, true},
      {"sse", 17, model::kUp, true},
  };
  // All cases convert this one picture, so differences between their outputs come from the class
  // and the filter type.
  model::Picture p = model::RandomPicture(48, 16, 5);
  DvPlanes planes{p.luma.data(), p.chroma.data()};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("features '") + c.features + "' filter " + std::to_string(c.filterType));
    // The mask and the filter type are both set before Init, so that Init and the draw after it
    // work under the values of this case.
    setenv("ORV_CPU_FEATURES", c.features, 1);
    api.setFilterType(c.filterType);
    ASSERT_EQ(api.init(DISP_OUTPUT_YUY2, kPitch, 48, 16), 0);
    // The model yields pairs of a row number and its expected bytes; just those rows are compared,
    // each over the length the model gives.
    const Destination d = Draw(planes, 0, DISP_FLAG_FIELD);
    for (const auto& [r, row] : model::Yuy2Field(p, c.rounding, c.smooth))
      ASSERT_TRUE(std::equal(row.begin(), row.end(), d.bytes.begin() + size_t(r) * kPitch)) << "row " << r;
  }
}

// The value has to be exactly 1 to switch the letterbox on. The 2 and the first 0 each follow a 1,
// so they show a real change to off; -1 is tried when it is off already.
TEST_F(Display, LetterSwitchTakesOnlyOne) {
  const std::pair<int32_t, int32_t> cases[] = {{1, 1}, {2, 0}, {1, 1}, {0, 0}, {-1, 0}};
  for (auto [on, letter] : cases) {
    EXPECT_EQ(api.letter(on), 0);
    EXPECT_EQ(api.isLetter(), letter) << on;
  }
  // Both setters hand back the value they were given.
  EXPECT_EQ(api.setBlackSkip(5), 5);
  EXPECT_EQ(api.setFilterType(18), 18);
}

// The letterbox squeezes into work planes, which do not exist before the first Init or after Fini.
// Both situations have to answer 10 instead of drawing.
TEST_F(Display, LetterboxDrawWithoutWorkPlanesIsRefused) {
  api.letter(1);
  DvPlanes planes = source.planes;
  int32_t result;
  Destination d = Draw(planes, DISP_MODE_PLANAR, 0, &result);
  EXPECT_EQ(result, 10) << "before the first Init";
  ASSERT_EQ(api.init(DISP_OUTPUT_YUY2, kPitch, 64, 32), 0);
  ASSERT_EQ(api.fini(), 0);
  for (uint32_t flags : {0u, uint32_t(DISP_FLAG_REDUCE_HALF)}) {
    // Two paths are tried after Fini: the full-size planar draw with flags 0, and the packed draw
    // at half size.
    d = Draw(planes, flags ? DISP_MODE_PACKED : DISP_MODE_PLANAR, flags, &result);
    EXPECT_EQ(result, 10) << "after Fini, flags " << flags;
    EXPECT_FALSE(d.Touched());
  }
  // A letterbox draw that succeeds repoints the record at the work planes; a refused one has to
  // leave the caller's pointers as they were.
  EXPECT_EQ(planes.luma, source.planes.luma);
  EXPECT_EQ(planes.chroma, source.planes.chroma);
}

// ---- Reduced sizes, half height, letterbox ------------------------------------

TEST_F(Display, ReducedSizesByTopNibble) {
  struct Case {
    const char* name;
    uint32_t width, height, flags;
    int32_t rowBytes;
    uint32_t rows;
  };
  // Nibble 2 gives half and 4 a quarter; the other values tried, 8, 1, 3 and F, give an eighth. An
  // eighth of 720 is 90 pixels, of which 88 are written (176 bytes), while the 44 pixels of 352 /
  // 8 are written in full.
  const Case cases[] = {
      {"half of 720 x 480", 720, 480, 0x20000000u, 720, 240},
      {"quarter", 720, 480, 0x40000000u, 360, 120},
      {"eighth: 88 of 90 pixels", 720, 480, 0x80000000u, 176, 60},
      {"eighth of 352 x 240", 352, 240, 0x80000000u, 88, 30},
      {"nibble 1", 720, 480, 0x10000000u, 176, 60},
      {"nibble 3", 720, 480, 0x30000000u, 176, 60},
      {"nibble F", 720, 480, 0xF0000000u, 176, 60},
      {"half with the field bits", 720, 480, 0x20100010u, 720, 240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(api.init(DISP_OUTPUT_YUY2, kPitch, c.width, c.height), 0);
    const Destination d = Draw(source.planes, DISP_MODE_PACKED, c.flags);
    EXPECT_EQ(d.RowBytes(), c.rowBytes);
    EXPECT_EQ(d.RowsWritten(), c.rows);
  }
  // The field bits change nothing.
  EXPECT_EQ(Draw(source.planes, 0, 0x20000000u).bytes, Draw(source.planes, 0, 0x20100010u).bytes);
}

// DownScale 3 on 704 x 480: the decoder delivers 352 x 480, DispHeight is
// 240, and the conversions halve the height themselves.
TEST_F(Display, HalfHeightAtDownScale3) {
  // Written after the library was loaded but before Init, so the value must be picked up no
  // earlier than Init.
  SetDword(HKEY_CURRENT_USER, 3);
  ASSERT_EQ(api.init(DISP_OUTPUT_YUY2, kPitch, 704, 480), 0);
  model::Picture full = model::RandomPicture(352, 480, 3);
  // The average of 1 and 2 is 1.5, so the 2 expected in the first output byte shows that the frame
  // conversion rounds up; cutting off would give 1.
  full.luma[0] = 1, full.luma[2 * 352] = 2;  // rows 0 and 2 average to 2
  DvPlanes planes{full.luma.data(), full.chroma.data()};
  const Destination frame = Draw(planes, DISP_MODE_PACKED, 0);
  const Destination field = Draw(planes, DISP_MODE_PACKED, DISP_FLAG_FIELD);
  EXPECT_EQ(frame.RowsWritten(), 240u);
  EXPECT_EQ(frame.bytes[0], 2);
  // Frame row 0 is made from source rows 0 and 2. By the same step row 239 would need rows 478 and
  // 480, but 479 is the last one, which is why row 478 stands alone there.
  for (bool isFrame : {true, false})
    for (const auto& [r, row] : model::Yuy2HalfHeight(full, 240, isFrame))
      ASSERT_TRUE(std::equal(row.begin(), row.end(), (isFrame ? frame : field).bytes.begin() + size_t(r) * kPitch))
          << (isFrame ? "frame" : "field") << " row " << r;
  // Row 239 of the frame conversion is source row 478 as it is.
  for (uint32_t x = 0; x < 352; ++x) ASSERT_EQ(frame.bytes[239 * kPitch + 2 * x], full.luma[478 * 352 + x]);
}

TEST_F(Display, BlackSkipCountPaintsTheBarsThatManyTimes) {
  ASSERT_EQ(api.init(DISP_OUTPUT_YUY2, kPitch, 64, 480), 0);
  api.letter(1);
  // B = 40, P = 240: bars 0 to 39 and 280 to 319.
  auto barsPainted = [&](const Destination& d) { return d.bytes[0] == 0 && d.bytes[size_t(300) * kPitch + 1] == 0x80; };
  // Row 40 is the first picture row below the top bar, and source bytes are below 0x80, so a drawn
  // row cannot be taken for an untouched one.
  auto pictureDrawn = [&](const Destination& d) { return d.bytes[size_t(40) * kPitch] != kUntouched; };
  // The count has to be set after Init, which clears it. Each of these draws uses up one: with 2,
  // draws 1 and 2 paint the bars, and draws 3 and 4 leave them alone while still drawing the
  // picture.
  EXPECT_EQ(api.setBlackSkip(2), 2);
  const bool painted[] = {true, true, false, false};
  for (int i = 0; i < 4; ++i) {
    const Destination d = Draw(source.planes, DISP_MODE_PACKED, DISP_FLAG_FIELD);
    EXPECT_EQ(barsPainted(d), painted[i]) << "draw " << i + 1;
    EXPECT_TRUE(pictureDrawn(d)) << "draw " << i + 1;
    // Without the bars the last written row is 279, so the count is 280 although rows 0 to 39 are
    // untouched. A painted lower bar would make it 320.
    if (!painted[i]) {
      EXPECT_EQ(d.RowsWritten(), 280u) << "draw " << i + 1;
    }
  }
  // Init sets the count back to 0.
  api.setBlackSkip(5);
  ASSERT_EQ(api.init(DISP_OUTPUT_YUY2, kPitch, 64, 480), 0);
  EXPECT_FALSE(barsPainted(Draw(source.planes, DISP_MODE_PACKED, 0)));
}

TEST_F(Display, ReducedLetterboxDrawReadsTheWorkPlanes) {
  ASSERT_EQ(api.init(DISP_OUTPUT_YUY2, kPitch, 64, 48), 0);
  api.letter(1);
  // The count is 3 so that a plain countdown can be told from a reset: counting down would leave 2
  // after one draw, and the last check would then find painted bars.
  api.setBlackSkip(3);
  DvPlanes planes = source.planes;
  Destination d;
  // Called directly instead of through Draw, so that the changed record can be inspected.
  ASSERT_EQ(api.draw(&planes, 0, 0, d.data(), DISP_MODE_PACKED, DISP_FLAG_REDUCE_HALF), 0);
  EXPECT_NE(planes.luma, source.planes.luma);
  EXPECT_NE(planes.chroma, source.planes.chroma);
  // Row 0 of the half-size picture is the squeeze's top bar.
  EXPECT_EQ(d.bytes[0], 0);
  // In packed YUY2 the even bytes are luma and the odd ones chroma, so black is a 0 followed by
  // 128.
  EXPECT_EQ(d.bytes[1], 128);
  // The count went back to 0: the next letterbox draw leaves the bars.
  EXPECT_EQ(Draw(source.planes, DISP_MODE_PACKED, 0).bytes[0], kUntouched);
}

TEST_F(Display, UyvyAndPlanarDrawsFollowTheFieldRequestAndTheLetterbox) {
  model::Picture p = model::RandomPicture(32, 16, 9);
  DvPlanes planes{p.luma.data(), p.chroma.data()};
  ASSERT_EQ(api.init(DISP_OUTPUT_UYVY, kPitch, 32, 16), 0);
  // The same picture is drawn as frame and as field, and each output is held against its own
  // model.
  for (bool field : {false, true}) {
    const Destination d = Draw(planes, DISP_MODE_PACKED, field ? uint32_t(DISP_FLAG_FIELD) : 0u);
    for (const auto& [r, row] : field ? model::UyvyField(p) : model::UyvyFrame(p))
      ASSERT_TRUE(std::equal(row.begin(), row.end(), d.bytes.begin() + size_t(r) * kPitch)) << field << " row " << r;
  }
  // YV12: the field request gives medians in the odd luma rows, unless the
  // letterbox is on, when the squeezed picture is copied.
  ASSERT_EQ(api.init(DISP_OUTPUT_YV12, 32, 32, 16), 1);
  // Assigning the same number of bytes keeps the vector's storage, so planes still points at this
  // luma.
  p.luma.assign(p.luma.size(), 16);
  // One white row between rows of 16: a plain copy keeps the 235, while a median with the
  // neighbouring rows, as in 16, 235, 16, gives 16.
  for (uint32_t x = 0; x < 32; ++x) p.luma[32 + x] = 235;  // row 1 white
  const Destination frame = Draw(planes, DISP_MODE_PLANAR, 0);
  const Destination field = Draw(planes, DISP_MODE_PLANAR, DISP_FLAG_FIELD);
  // This Init used a pitch of 32, so byte 32 is the start of row 1, whatever kPitch says.
  EXPECT_EQ(frame.bytes[32], 235);
  EXPECT_EQ(field.bytes[32], 16);
  api.letter(1);
  // A copy of the record, because the draw redirects it and planes is needed for the comparison at
  // the end.
  DvPlanes record = planes;
  Destination boxed;
  ASSERT_EQ(api.draw(&record, 0, 0, boxed.data(), DISP_MODE_PLANAR, DISP_FLAG_FIELD), 0);
  EXPECT_EQ(boxed.bytes[0], 0);         // the top bar: 16 / 8 = 2 rows
  EXPECT_EQ(boxed.bytes[2 * 32], 16);   // source row 0
  EXPECT_EQ(boxed.bytes[3 * 32], 16);   // source row 1 dropped (phase 3)
  EXPECT_NE(record.luma, planes.luma);  // the record points at the work planes
}

// DownScale 3 with the letterbox on: the upper and lower halves of the
// decoded picture (luma 40 and 100) both show in every letterbox and
// reduced-size output.
TEST_F(Display, DownScale3ShowsTheWholePictureInEveryLetterboxAndReducedOutput) {
  SetDword(HKEY_CURRENT_USER, 3);
  const uint32_t w = 352, fullHeight = 480;  // 704 x 480 decoded at half width
  // Luma has 352 x 480 bytes and chroma half as many. All chroma is 128, so it can never be
  // mistaken for the luma values 40 and 100.
  std::vector<uint8_t> luma(size_t(w) * fullHeight), interleaved(size_t(w) * fullHeight / 2, 128);
  for (uint32_t r = 0; r < fullHeight; ++r)
    std::fill_n(luma.begin() + size_t(r) * w, w, r < fullHeight / 2 ? 40 : 100);
  std::vector<uint8_t> planar(interleaved);  // U then V planes, all 128
  // Looks at the luma among the first four bytes of each step and needs to meet both 40 and 100. A
  // draw that read just the first 240 decoded rows would never show 100. Bars and blended rows
  // have other values and are passed over.
  auto shows = [&](const Destination& d, uint32_t first, uint32_t step) {
    bool upper = false, lower = false;
    for (uint32_t r = 0; r < kDestRows; ++r)
      for (uint32_t x = first; x < 4; x += step) {
        const uint8_t b = d.bytes[size_t(r) * kPitch + x];
        upper |= b == 40;
        lower |= b == 100;
      }
    return upper && lower;
  };
  struct Case {
    const char* name;
    int32_t type, letterbox, mode;
    uint32_t flags;
    uint32_t lumaAt, lumaStep;  // where luma bytes are in a row
  };
  // In UYVY the luma sits in the odd bytes, so its search starts at byte 1; YUY2 starts at 0, also
  // in steps of 2, and planar luma has no gaps.
  const Case cases[] = {
      {"black skip", DISP_OUTPUT_YUY2, 1, 0, 0, 0, 2},
      {"letterbox", DISP_OUTPUT_YUY2, 1, 0, 0, 0, 2},
      {"half, letterbox", DISP_OUTPUT_YUY2, 1, 0, 0x20000000u, 0, 2},
      {"eighth, letterbox", DISP_OUTPUT_YUY2, 1, 0, 0x80000000u, 0, 2},
      {"half", DISP_OUTPUT_YUY2, 0, 0, 0x20000000u, 0, 2},
      {"quarter", DISP_OUTPUT_YUY2, 0, 0, 0x40000000u, 0, 2},
      {"planar, letterbox", DISP_OUTPUT_YV12, 1, 1, 0, 0, 1},
      {"planar", DISP_OUTPUT_YV12, 0, 1, 0, 0, 1},
      {"UYVY", DISP_OUTPUT_UYVY, 0, 0, 0, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api.letter(c.letterbox);
    // YV12 rows lie 352 bytes apart, but the search still steps by 2048 and so meets every fifth
    // or sixth row at a shifting column. That is enough here, since each source row has one luma
    // value throughout.
    api.init(c.type, c.type == DISP_OUTPUT_YV12 ? int32_t(w) : kPitch, 704, 480);
    // Comes after Init because Init sets the count back to 0.
    if (std::string(c.name) == "black skip") api.setBlackSkip(1);
    DvPlanes planes{luma.data(), c.type == DISP_OUTPUT_YV12 ? planar.data() : interleaved.data()};
    Destination d;
    ASSERT_EQ(api.draw(&planes, 0, 0, d.data(), c.mode, c.flags), 0);
    EXPECT_TRUE(shows(d, c.lumaAt, c.lumaStep));
  }
}

TEST_F(Display, WorkPlanesGrowWithALargerPicture) {
  // The small Init comes first on purpose. Its luma needs 64 x 32 = 2048 bytes, the next one 720 x
  // 480 = 345600, so planes kept at the first size could not hold the squeezed picture.
  ASSERT_EQ(api.init(DISP_OUTPUT_YV12, 720, 64, 32), 1);
  ASSERT_EQ(api.init(DISP_OUTPUT_YV12, 720, 720, 480), 1);
  api.letter(1);
  model::PlanarPicture p = model::RandomPlanar(720, 480, 11);
  // The planar draw takes chroma as a single block, the U plane followed directly by the V plane.
  std::vector<uint8_t> chroma(p.u);
  chroma.insert(chroma.end(), p.v.begin(), p.v.end());
  DvPlanes record{p.y.data(), chroma.data()};
  Destination d;
  ASSERT_EQ(api.draw(&record, 0, 0, d.data(), DISP_MODE_PLANAR, 0), 0);
  // The squeezed luma fills the whole 720 x 480 work plane: bars of 60 rows.
  const std::vector<uint8_t> want = model::SqueezePlane(p.y, 480, 720, 60, true, 0);
  // After the draw record.luma points into the library's work plane, so it is read here before
  // another Init or Fini.
  EXPECT_TRUE(std::equal(want.begin(), want.end(), record.luma));
}

// ---- Settings ----------------------------------------------------------------

TEST_F(Display, DownScaleSettingByHive) {
  struct Case {
    const char* name;
    int64_t user, machine;  // -1: no value; -2: a value of 8 bytes
    int32_t rowBytes;       // 1440 for DownScale 0, 736 for 1, 384 for 4
  };
  const Case cases[] = {
      {"no key", -1, -1, 1440},
      {"local machine only", -1, 1, 736},
      {"both: the current user wins", 4, 1, 384},
      {"an 8-byte value falls through", -2, 1, 736},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the file clears both hives, so values of the case before cannot answer for this
    // one.
    std::filesystem::remove(registryDir.path() / "registry");
    for (auto [hive, value] : {std::pair{HKEY_CURRENT_USER, c.user}, std::pair{HKEY_LOCAL_MACHINE, c.machine}}) {
      if (value == -1) continue;
      HKEY key;
      ASSERT_EQ(RegCreateKeyA(hive, kSettingsKey, &key), ERROR_SUCCESS);
      // The wide value holds 4 in its low bytes. A reader that took just those would get DownScale
      // 4 and a row of 384 bytes; the query fails for lack of room instead, and the local
      // machine's 1 gives 736.
      const uint64_t wide = 4;
      const DWORD dword = DWORD(value);
      if (value == -2)
        RegSetValueExA(key, "DownScale", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&wide), 8);
      else
        RegSetValueExA(key, "DownScale", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword), 4);
      RegCloseKey(key);
    }
    ASSERT_EQ(api.init(DISP_OUTPUT_YUY2, kPitch, 720, 32), 0);
    EXPECT_EQ(Draw(source.planes, 0, 0).RowBytes(), c.rowBytes);
  }
}

// ---- Overlay probe -------------------------------------------------------------

TEST_F(Display, OverlayProbe) {
  struct Case {
    const char* name;
    bool scripted;
    OrvDirectDrawStep failAt;
    bool overlaySupport;
    int otherOverlays;
    int32_t answer;
    bool shown;
  };
  // In this table the answer is 0 just when another overlay is shown; failures and missing
  // hardware all answer 1. An unreadable display depth does not stop the probe from showing its
  // own overlay.
  const Case cases[] = {
      {"no display", false, ORV_DD_NO_FAILURE, true, 0, 1, false},
      {"creation fails", true, ORV_DD_FAIL_CREATE, true, 0, 1, false},
      {"cooperative level fails", true, ORV_DD_FAIL_COOPERATIVE_LEVEL, true, 0, 1, false},
      {"primary surface fails", true, ORV_DD_FAIL_PRIMARY_SURFACE, true, 0, 1, false},
      {"overlay surface fails", true, ORV_DD_FAIL_OVERLAY_SURFACE, true, 0, 1, false},
      {"no overlay hardware", true, ORV_DD_NO_FAILURE, false, 0, 1, false},
      {"display depth unreadable", true, ORV_DD_FAIL_SURFACE_DESC, true, 0, 1, true},
      {"one other overlay shown", true, ORV_DD_NO_FAILURE, true, 1, 0, false},
      {"no other overlay", true, ORV_DD_NO_FAILURE, true, 0, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OrvDirectDrawScript script;
    script.failAt = c.failAt;
    script.overlaySupport = c.overlaySupport;
    script.otherOverlays = c.otherOverlays;
    // A null script stands for a machine without a display, the first case of the table.
    OrvScriptDirectDraw(c.scripted ? &script : nullptr);
    EXPECT_EQ(api.canUpdateOverlay(), c.answer);
    const OrvDirectDrawRecord r = OrvDirectDrawRecorded();
    // Objects created before a failing step have to be released as well. The message indexes the
    // list, which is fine because gtest evaluates it only when the check fails, and then the list
    // is not empty.
    EXPECT_TRUE(r.liveObjects.empty()) << r.liveObjects.size() << " objects left, the first " << r.liveObjects[0];
    ASSERT_EQ(r.blts.size(), c.shown ? 1u : 0u);
    ASSERT_EQ(r.overlayUpdates.size(), c.shown ? 1u : 0u);
    // The remaining checks index the recorded calls, which exist only when the overlay was shown.
    if (!c.shown) continue;
    EXPECT_EQ(r.blts[0].flags, 0x01000400u);
    EXPECT_EQ(r.blts[0].fillColor, 0x80008000u);
    EXPECT_EQ(r.blts[0].fxSize, sizeof(DDBLTFX));
    EXPECT_FALSE(r.blts[0].anyRect);
    EXPECT_EQ(r.overlayUpdates[0].flags, 0x00084800u);
    EXPECT_EQ(r.overlayUpdates[0].fxSize, sizeof(DDOVERLAYFX));
    EXPECT_TRUE(r.overlayUpdates[0].ontoPrimary);
    EXPECT_EQ(r.overlayUpdates[0].destColorKey.dwColorSpaceLowValue, 0u);
    EXPECT_EQ(r.overlayUpdates[0].destColorKey.dwColorSpaceHighValue, 0u);
    // The overlay asked for: 720 x 480 YUY2 in video memory.
    ASSERT_EQ(r.surfacesCreated.size(), 2u);
    // The primary surface is created first, so the overlay is at index 1.
    const DDSURFACEDESC& o = r.surfacesCreated[1];
    EXPECT_EQ(o.dwFlags, 0x1007u);
    EXPECT_EQ(o.ddsCaps.dwCaps, 0x4080u);
    EXPECT_EQ(o.dwWidth, 720u);
    EXPECT_EQ(o.dwHeight, 480u);
    EXPECT_EQ(o.ddpfPixelFormat.dwFlags, 0x204u);
    EXPECT_EQ(o.ddpfPixelFormat.dwFourCC, 0x32595559u);
    EXPECT_EQ(o.ddpfPixelFormat.dwYUVBitCount, 16u);
  }
  // Returns to the state without a display, so that the last script does not stay in force after
  // this test.
  OrvScriptDirectDraw(nullptr);
}

// ---- Loaded copies ---------------------------------------------------------------

TEST_F(Display, EachLoadedCopyKeepsItsOwnState) {
  // Loading the same path twice would give the same module again, so a second state needs a second
  // file. The process id keeps test programs running side by side from using the same name.
  const std::string copy = disptest::ProgramFolder() + "OrvKxDisp-copy-" + std::to_string(getpid()) + ".dll";
  const std::string temp = copy + ".tmp";
  std::filesystem::copy_file(disptest::ProgramFolder() + "OrvKxDisp.dll", temp);
  // The copy is made under another name and then renamed within the folder, so the final name
  // never belongs to a half-written file.
  std::filesystem::rename(temp, copy);
  DispApi other;
  std::string error;
  // The result is kept and checked after the file is removed; an ASSERT right here would leave the
  // copy behind on failure.
  const bool loaded = other.Load(copy, &error);
  std::filesystem::remove(copy);  // the loaded object stays mapped
  ASSERT_TRUE(loaded) << error;

  ASSERT_EQ(other.init(DISP_OUTPUT_YUY2, kPitch, 96, 20), 0);
  // The second Init differs in type and size. If the copies shared their state, the packed draw
  // below would meet YV12 and answer 10, and its size would not be 96 x 2 = 192 bytes by 20 rows.
  ASSERT_EQ(api.init(DISP_OUTPUT_YV12, kPitch, 720, 480), 1);
  Destination d;
  DvPlanes planes = source.planes;
  EXPECT_EQ(other.draw(&planes, 0, 0, d.data(), DISP_MODE_PACKED, 0), 0);
  EXPECT_EQ(d.RowBytes(), 192);
  EXPECT_EQ(d.RowsWritten(), 20u);
  other.letter(1);
  EXPECT_EQ(api.isLetter(), 0);
  other.Unload();
}

TEST_F(Display, LoadFailsWhenTheLibraryCannotRecordItsPath) {
  // A folder deep enough that the file's path is longer than 255 bytes.
  std::filesystem::path folder = registryDir.path();
  while (folder.string().size() < 300) folder /= std::string(60, 'd');
  // The path is built from parts of 60 characters, since a single name may not exceed 255 bytes on
  // common Linux file systems although the whole path may.
  std::filesystem::create_directories(folder);
  const auto file = folder / "OrvKxDisp.dll";
  std::filesystem::copy_file(disptest::ProgramFolder() + "OrvKxDisp.dll", file);
  // Uses LoadLibraryA directly, so the copy held by the fixture is left alone. The error code is
  // read straight afterwards, before another call can replace it.
  EXPECT_EQ(LoadLibraryA(file.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DLL_INIT_FAILED));
}

// ---- RGB output --------------------------------------------------------------------

struct RgbPicture {
  // w16 is the row length of the planes in bytes, which the caller gives already rounded up to a
  // multiple of 16. The planes point into this object's own vectors, so a copy of it would still
  // point at the original's.
  uint32_t w16, h;
  std::vector<uint8_t> luma, chroma;
  DvPlanes planes;
  RgbPicture(uint32_t w16_, uint32_t h_, uint8_t y, uint8_t u, uint8_t v)
      : w16(w16_), h(h_), luma(size_t(w16_) * h_, y), chroma(size_t(w16_) * (h_ / 2 + 1)) {
    // U goes to the even bytes and V to the odd ones. The extra row in the chroma size covers odd
    // heights: 5 rows need 5 / 2 + 1 = 3 chroma rows.
    for (size_t i = 0; i < chroma.size(); ++i) chroma[i] = i % 2 ? v : u;
    planes = {luma.data(), chroma.data()};
  }
};

TEST_F(Display, RgbColours) {
  struct Case {
    int y, u, v;
    int r, g, b;
  };
  // Luma 0 gives the same black as 16, and 255 the same 254 as 235, so values outside 16 to 235
  // are expected to be limited. The colours at the extremes check the limits of the three
  // channels.
  const Case cases[] = {{16, 128, 128, 0, 0, 0},      {235, 128, 128, 254, 254, 254}, {0, 128, 128, 0, 0, 0},
                        {255, 128, 128, 254, 254, 254}, {81, 90, 240, 254, 0, 0},      {145, 54, 34, 0, 255, 1},
                        {41, 240, 110, 0, 0, 254},     {0, 0, 0, 0, 154, 0},          {255, 255, 255, 255, 103, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.y) + "," + std::to_string(c.u) + "," + std::to_string(c.v));
    // The model is checked against the written numbers first, so an error in the model is not
    // mistaken for one in the library.
    EXPECT_EQ((model::YuvToRgb(c.y, c.u, c.v)), (model::Rgb{c.r, c.g, c.b})) << "the test's model";
    RgbPicture p(16, 2, uint8_t(c.y), uint8_t(c.u), uint8_t(c.v));
    // Each buffer holds exactly two rows of 16 pixels, and the pitches passed below equal the row
    // size, so the rows lie end to end.
    uint8_t out32[16 * 4 * 2], out24[16 * 3 * 2], out565[16 * 2 * 2], out555[16 * 2 * 2];
    api.drawRgb(&p.planes, out32, 16, 2, 0, 0, 64, 0, RGB_OUTPUT_32);
    api.drawRgb(&p.planes, out24, 16, 2, 0, 0, 48, 0, RGB_OUTPUT_24);
    api.drawRgb(&p.planes, out565, 16, 2, 0, 0, 32, 0, RGB_OUTPUT_565);
    api.drawRgb(&p.planes, out555, 16, 2, 0, 0, 32, 0, RGB_OUTPUT_555);
    // Pixel 0 is the first of row 0, and pixel 31 = 16 + 15 the last of row 1.
    for (int px : {0, 31}) {
      EXPECT_EQ(out32[4 * px], c.b);
      EXPECT_EQ(out32[4 * px + 1], c.g);
      EXPECT_EQ(out32[4 * px + 2], c.r);
      EXPECT_EQ(out32[4 * px + 3], 0);
      EXPECT_EQ(out24[3 * px], c.b);
      EXPECT_EQ(out24[3 * px + 1], c.g);
      EXPECT_EQ(out24[3 * px + 2], c.r);
      // The low byte is stored first. For 254, 254, 254 the fields are 31, 63 and 31, which makes
      // 0xFFFF; the 555 form below has 31 three times and the top bit clear, 0x7FFF.
      EXPECT_EQ(out565[2 * px] | out565[2 * px + 1] << 8, (c.r >> 3) << 11 | (c.g >> 2) << 5 | c.b >> 3);
      EXPECT_EQ(out555[2 * px] | out555[2 * px + 1] << 8, (c.r >> 3) << 10 | (c.g >> 3) << 5 | c.b >> 3);
    }
  }
}

TEST_F(Display, RgbWidth100ConvertsRowsOf112) {
  RgbPicture p(112, 2, 0, 128, 128);
  for (uint32_t x = 0; x < 112; ++x) p.luma[112 + x] = 235;  // row 1 white
  // The pitch of 512 bytes has room for 128 pixels, so a write beyond pixel 111 lands in bytes
  // that are still marked as untouched.
  std::vector<uint8_t> out(2 * 512, kUntouched);
  api.drawRgb(&p.planes, out.data(), 100, 2, 0, 0, 512, 0, RGB_OUTPUT_32);
  EXPECT_EQ(out[4 * 111], 0);              // pixel 111 of row 0 written
  EXPECT_EQ(out[4 * 112], kUntouched);     // pixel 112 not
  EXPECT_EQ(out[512 + 4 * 111 + 2], 254);  // row 1 read from 112 bytes on
  EXPECT_EQ(out[512 + 4 * 112], kUntouched);
}

TEST_F(Display, RgbRowsDrawnByHeightTypeAndFlip) {
  struct Case {
    const char* name;
    int32_t type, height, flip;
    std::vector<int> rows;  // destination rows written
  };
  // RGB32 drops the odd last row, so 5 rows give 4. Flipped, the first source row goes to the last
  // destination row and drawing moves up, leaving row 0 free. Flipped 8-bit output works in whole
  // bands of 8 rows: 5 rows give none, 9 give one.
  const Case cases[] = {
      {"RGB32 of 5 rows: 4", RGB_OUTPUT_32, 5, 0, {0, 1, 2, 3}},
      {"RGB32 of 5 rows flipped: from the last row up", RGB_OUTPUT_32, 5, 1, {1, 2, 3, 4}},
      {"8-bit of 5 rows: 5", RGB_OUTPUT_8_DITHERED, 5, 0, {0, 1, 2, 3, 4}},
      {"8-bit of 5 rows flipped: no band of 8", RGB_OUTPUT_8_DITHERED, 5, 1, {}},
      {"8-bit of 9 rows flipped: one band", RGB_OUTPUT_8_DITHERED, 9, 1, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"type 7", 7, 4, 0, {}},
      {"type 1", 1, 4, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RgbPicture p(16, uint32_t(c.height), 100, 128, 128);
    std::vector<uint8_t> out(size_t(c.height) * 64, kUntouched);
    api.drawRgb(&p.planes, out.data(), 16, c.height, 0, 0, 64, c.flip, c.type);
    std::vector<int> written;
    // The first byte of a row is enough to tell whether it was written, as the picture has one
    // colour throughout.
    for (int r = 0; r < c.height; ++r)
      if (out[size_t(r) * 64] != kUntouched) written.push_back(r);
    EXPECT_EQ(written, c.rows);
  }
}

TEST_F(Display, FlipWritesTheFirstSourceRowLast) {
  RgbPicture p(16, 4, 16, 128, 128);
  for (uint32_t x = 0; x < 16; ++x) p.luma[x] = 235;  // source row 0 white
  std::vector<uint8_t> out(4 * 64, kUntouched);
  api.drawRgb(&p.planes, out.data(), 16, 4, 0, 0, 64, 1, RGB_OUTPUT_32);
  // Source row 0 is white and ends up in destination row 3, while destination row 0 gets the black
  // source row 3.
  EXPECT_EQ(out[3 * 64], 254);
  EXPECT_EQ(out[0], 0);
}

TEST_F(Display, MidGreyDithersBetweenNeighbouringLevels) {
  RgbPicture p(16, 8, 128, 128, 128);
  std::vector<uint8_t> out(8 * 16);
  api.drawRgb(&p.planes, out.data(), 16, 8, 0, 0, 16, 0, RGB_OUTPUT_8_DITHERED);
  std::set<int> luma, u, v;
  // An index holds luma in its upper four bits, then two bits of U and two of V: 0x76 is luma 7, U
  // 1 and V 2.
  for (uint8_t index : out) luma.insert(index >> 4), u.insert(index >> 2 & 3), v.insert(index & 3);
  // Both levels have to occur in each channel. Plain rounding of a uniform grey would give a
  // single level and a set of one.
  EXPECT_EQ(luma, (std::set<int>{7, 8}));
  EXPECT_EQ(u, (std::set<int>{1, 2}));
  EXPECT_EQ(v, (std::set<int>{1, 2}));
}

}  // namespace
