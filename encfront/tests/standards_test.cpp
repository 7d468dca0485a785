// The standards on the system's own encoders: each public standard applied
// on a few inputs is found again by IdentifyStandard, or refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "libraries/binding.h"
#include "client_set.h"
#include "cpu_features.h"
#include "session/intake.h"
#include "params/model.h"
#include "params/param_entries.h"
#include "params/standards.h"
#include "libraries/video_calls.h"

namespace encfront {
namespace {

using encfront_test::ClientSet;
using encfront_test::LibraryFolder;

class StandardsTest : public testing::Test {
 protected:
  StandardsTest() {
    folder_.PlaceAll(encfront_test::OwnEncoders());
    BuildLibraryPaths(folder_.Prefix().c_str(), ProcessorColumn(DetectCpuClass()));
    Model() = ParamModel{};
    LoadVideoDefaultsMpeg1(Model(), &Model().libraryDefaults[ROW_MPEG1]);
    LoadVideoDefaultsMpeg2(Model(), &Model().libraryDefaults[ROW_MPEG2]);
  }
  ~StandardsTest() override {
    EndEncoderLibraries();
    ForgetBoundLibraries();
  }

  orv::test::ScopedCpuFeatures cpu_{"mmx,sse,sse2"};
  LibraryFolder folder_;
};

// Each standard but the internal one, applied on the sets the intake built
// for an input: "=" the standard is found again, "-" it is refused (the
// stream estimate or the input is too large for it), a digit the standard
// that is found instead. Custom MPEG-1 becomes the ActiveMovie preset or
// the system rate that carries the input; custom MPEG-2 is the MPEG-2
// defaults at 6.1 Mbit/s.
TEST_F(StandardsTest, AppliedStandardsAreFoundAgain) {
  struct Case {
    LONG width, height;
    WORD channels;
    const char* found;  // standards 0 to 15 without 5
  } cases[] = {
      {720, 480, 2, "5A---=-========"},
      {352, 240, 2, "7A-============"},
      {352, 288, 2, "7A-============"},
      {640, 480, 1, "5A---=-========"},
  };
  for (const Case& c : cases) {
    std::string found;
    for (DWORD n = 0; n < 16; ++n) {
      if (n == 5) continue;
      ClientSet client(c.width, c.height, c.channels);
      ASSERT_EQ(ApplyParamSet(Model(), client.set, CONFIGURE_TAKE_AS_IS), 0u);
      if (ApplyStandard(Model(), STANDARD_BASE + n) != 0) {
        found += '-';
        continue;
      }
      const DWORD identified = IdentifyStandard(Model()) - STANDARD_BASE;
      found += identified == n ? '=' : identified == 10 ? 'A' : char('0' + identified);
    }
    EXPECT_EQ(found, c.found) << c.width << "x" << c.height;
  }
}
// What the presets make of their input.
TEST_F(StandardsTest, PresetShapes) {
  struct Case {
    const char* what;
    LONG width, height;
    DWORD standard;
    DWORD result;
    LONG outWidth, outHeight;
    DWORD resize, aspect, pictureRate;
  } cases[] = {
      {"Internet on 640 x 480", 640, 480, STANDARD_INTERNET, 0, 320, 240, 2, 1, 2},
      {"Video CD on 720 x 480", 720, 480, STANDARD_VIDEO_CD, 0, 352, 240, 3, 12, 4},
      {"Video CD on 352 x 288", 352, 288, STANDARD_VIDEO_CD, 0, 352, 288, 0, 8, 3},
      {"ActiveMovie on 360 x 240", 360, 240, STANDARD_ACTIVE_MOVIE, ENC_BAD_ARGUMENT, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClientSet client(c.width, c.height, 2);
    ASSERT_EQ(ApplyParamSet(Model(), client.set, CONFIGURE_TAKE_AS_IS), 0u);
    const ParamSets before = Model().sets;
    ASSERT_EQ(ApplyStandard(Model(), c.standard), c.result);
    const ParamModel& m = Model();
    if (c.result != 0) {
      EXPECT_EQ(std::memcmp(&m.sets, &before, sizeof before), 0) << "a refusal changes nothing";
      continue;
    }
    EXPECT_EQ(m.output.header.biWidth, c.outWidth);
    EXPECT_EQ(m.output.header.biHeight, c.outHeight);
    EXPECT_EQ(m.sets.video.word[VPB_RESIZE_FLAG], c.resize);
    EXPECT_EQ(m.sets.video.word[VPB_PEL_ASPECT], c.aspect);
    EXPECT_EQ(m.sets.video.word[VPB_PICTURE_RATE], c.pictureRate);
  }
}

// How the exports report a standard.
TEST(PublicStandard, Table) {
  struct Case {
    DWORD internal;
    bool known;
    DWORD reported;
  } cases[] = {{1000, true, 0}, {1001, true, 1}, {1004, true, 4}, {1005, true, 0},
               {1015, true, 15}, {1016, false, 0}, {999, false, 0}, {0, false, 0}};
  for (const Case& c : cases) {
    DWORD reported = 77;
    EXPECT_EQ(PublicStandard(c.internal, &reported), c.known) << c.internal;
    EXPECT_EQ(reported, c.known ? c.reported : 77u) << c.internal;
  }
}

// The custom standards leave the current standard as it was.
TEST_F(StandardsTest, CustomStandardsKeepTheCurrentStandard) {
  for (DWORD standard : {STANDARD_CUSTOM_MPEG1, STANDARD_CUSTOM_MPEG2}) {
    ClientSet client(352, 240, 2);
    ASSERT_EQ(ApplyParamSet(Model(), client.set, CONFIGURE_TAKE_AS_IS), 0u);
    ASSERT_EQ(Model().currentStandard, STANDARD_ACTIVE_MOVIE);
    EXPECT_EQ(ApplyStandard(Model(), standard), 0u);
    EXPECT_EQ(Model().currentStandard, STANDARD_ACTIVE_MOVIE);
    EXPECT_EQ(Model().setStandard, standard);
  }
}

}  // namespace
}  // namespace encfront
