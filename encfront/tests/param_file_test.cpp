// Parameter files on the model of the system's own encoders: every standard
// saved and loaded again comes back as it was, less what the file does not
// carry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "libraries/binding.h"
#include "client_set.h"
#include "cpu_features.h"
#include "session/intake.h"
#include "params/model.h"
#include "params/param_file.h"
#include "params/standards.h"
#include "libraries/video_calls.h"
#include "win32/win32.h"

namespace encfront {
namespace {

using encfront_test::ClientSet;
using encfront_test::LibraryFolder;

// Saves, edits and reloads parameter files directly on the process-wide Model(), without going
// through the exports. The fixture resets that model and points the library paths at its own
// folder, so each test starts from the same state. A test then applies a client's set, applies a
// standard or sets words by hand, saves, changes the file or the model, loads, and compares with
// copies taken earlier. The client's set has to come before the standard, because whether a
// standard is accepted depends on the input picture.
class ParamFileTest : public testing::Test {
 protected:
  // The order matters: the libraries are placed before the paths to them are built, and the model
  // is cleared before the defaults are loaded, since clearing it later would wipe them. Both the
  // MPEG-1 and the MPEG-2 row are filled because the tests move between standards of either kind.
  ParamFileTest() {
    folder_.PlaceAll(encfront_test::OwnEncoders());
    BuildLibraryPaths(folder_.Prefix().c_str(), ProcessorColumn(DetectCpuClass()));
    Model() = ParamModel{};
    LoadVideoDefaultsMpeg1(Model(), &Model().libraryDefaults[ROW_MPEG1]);
    LoadVideoDefaultsMpeg2(Model(), &Model().libraryDefaults[ROW_MPEG2]);
  }
  // This body runs before the members are destroyed, so the libraries are ended while their folder
  // still exists. Forgetting them makes the next test bind from its own folder instead of this
  // one.
  ~ParamFileTest() override {
    EndEncoderLibraries();
    ForgetBoundLibraries();
  }
  std::string File(const char* name) const { return (folder_.path() / name).string(); }

  // Declared before folder_, so the features are set before the constructor's body asks for the
  // CPU class, and they are lifted last.
  orv::test::ScopedCpuFeatures cpu_{"mmx,sse,sse2"};
  LibraryFolder folder_;
};

// The words a file carries; the others keep what the model held.
void TakeUncarriedWords(ParamSets& expected, const ParamSets& loaded) {
  constexpr int kUncarried[] = {VPB_FRAMES,      VPB_QUANT,          VPB_RATE_CONTROL, VPB_TIME_CODE,
                                VPB_INTRA_SETUP, VPB_INT_TRANSFORM,  VPB_RECOMMENDED_RATE,
                                VPB_PICTURE_POINTER, 30,             31};
  // Copying the loaded word over the expected one takes it out of the comparison: Differences can
  // no longer report it. A word added here is therefore no longer tested.
  for (int w : kUncarried) expected.video.word[w] = loaded.video.word[w];
  // Only the bits inside the mask are compared; the rest are taken from the loaded word. Were the
  // mask 0x0F, an expected 0x35 and a loaded 0xA5 would give 0xA5 and count as equal, while a
  // loaded 0xA6 would not.
  expected.video.word[VPB_PICTURE_VALUES] =
      (expected.video.word[VPB_PICTURE_VALUES] & kPictureValuesMask) |
      (loaded.video.word[VPB_PICTURE_VALUES] & ~kPictureValuesMask);
  expected.audio.param.layer = loaded.audio.param.layer;
  expected.audio.param.id = loaded.audio.param.id;
  // Differences compares the audio and system sets as raw memory, so even their unused bytes have
  // to agree.
  std::memcpy(expected.audio.unused, loaded.audio.unused, sizeof expected.audio.unused);
  std::memcpy(expected.system.unused, loaded.system.unused, sizeof expected.system.unused);
}

// Returns an empty string when the sets agree. A video word is reported with its index and both
// values, so word 3 holding 1 in a and 2 in b gives " V3:1/2"; the audio and system sets are only
// named.
std::string Differences(const ParamSets& a, const ParamSets& b) {
  std::string out;
  for (int w = 0; w < int(VPB_WORDS); ++w)
    if (a.video.word[w] != b.video.word[w])
      out += " V" + std::to_string(w) + ":" + std::to_string(a.video.word[w]) + "/" +
             std::to_string(b.video.word[w]);
  if (std::memcmp(&a.audio, &b.audio, sizeof a.audio)) out += " audio";
  if (std::memcmp(&a.system, &b.system, sizeof a.system)) out += " system";
  return out;
}

TEST_F(ParamFileTest, EveryStandardComesBack) {
  const std::string file = File("round.prm");
  struct Input {
    LONG width, height;
    WORD channels;
  } inputs[] = {{720, 480, 2}, {352, 240, 2}, {352, 288, 1}, {640, 480, 2}};
  for (const Input& in : inputs) {
    for (DWORD n = 0; n < 16; ++n) {
      if (n == 5) continue;
      SCOPED_TRACE(std::to_string(in.width) + "x" + std::to_string(in.height) + " standard " + std::to_string(n));
      ClientSet client(in.width, in.height, in.channels);
      // Taken afresh for each standard, so that nothing left by the previous round decides whether
      // this one is accepted.
      ASSERT_EQ(ApplyParamSet(Model(), client.set, CONFIGURE_TAKE_AS_IS), 0u);
      if (ApplyStandard(Model(), STANDARD_BASE + n) != 0) continue;
      Model().sets.video.word[VPB_Y_CONV_RATIO] = 100;  // not carried: back to 100
      // A copy, not a reference: the model itself is overwritten below, first by another standard
      // and then by the file.
      const ParamModel saved = Model();
      // Identified from the saved values rather than assumed to be n, because the load is expected
      // to set currentStandard by what the values match, while setStandard is the one that was
      // chosen.
      const DWORD identified = IdentifyStandard(Model());
      ASSERT_EQ(SaveParamFileFromSets(Model(), file.c_str()), 1);

      // Another standard in the model, then the file.
      DWORD other = n + 1;
      while (other % 16 == n || other % 16 == 5 || ApplyStandard(Model(), STANDARD_BASE + other % 16) != 0) ++other;
      // The search above leaves the first accepted standard in the model. It counts modulo 16: for
      // n = 4 it passes over 5 and tries 6, for n = 15 it goes on with 16, which is 0. It needs an
      // input that takes at least one standard besides n, or it does not end.
      ASSERT_EQ(LoadParamFileToSets(Model(), file.c_str()), 0u);
      const ParamModel& m = Model();
      ParamSets expected = saved.sets;
      TakeUncarriedWords(expected, m.sets);
      EXPECT_EQ(Differences(expected, m.sets), "");
      EXPECT_EQ(m.output.header.biWidth, saved.output.header.biWidth);
      EXPECT_EQ(m.output.header.biHeight, saved.output.header.biHeight);
      EXPECT_EQ(m.mpegType, saved.mpegType);
      EXPECT_EQ(m.setStandard, saved.setStandard);
      EXPECT_EQ(m.currentStandard, identified);
    }
  }
}

// Files made from a saved model by changing keys: each loads or is refused
// as a whole, and a refusal leaves the model as it was.
TEST_F(ParamFileTest, KeysAreCheckedAsAWhole) {
  struct Edit {
    const char* section;
    const char* key;
    const char* value;  // nullptr: the key is removed
  };
  // The result is the loader's answer, 0 for taken and 6 for refused. Several values sit just past
  // a limit: 4294967296 is 2 to the 32nd, one more than 32 bits hold, 15482881 is one above the
  // largest system rate and 6000001 one above 6 Mbit/s. The answers hold for the base file saved
  // in the loop below, a 352 x 240 stereo input at STANDARD_2_4M, and can change with it.
  struct Case {
    const char* what;
    std::vector<Edit> edits;
    DWORD result;
  } cases[] = {
      {"as saved", {}, 0},
      {"a filter of 7", {{kVideoSection, "PreFilter", "7"}}, 6},
      {"a value that is no number", {{kVideoSection, "PreFilter", "12abc"}}, 6},
      {"a value with blanks inside", {{kVideoSection, "PreFilter", "1 2"}}, 6},
      {"a value beyond 32 bits", {{kVideoSection, "MaxBitRate", "4294967296"}}, 6},
      {"a resize width of 400", {{kVideoSection, "FrameReSizeFlag", "1"}, {kVideoSection, "ResizeWidth", "400"}}, 6},
      {"a resize to 320 x 240", {{kVideoSection, "FrameReSizeFlag", "1"}, {kVideoSection, "ResizeWidth", "320"},
                                 {kVideoSection, "ResizeHeight", "240"}}, 0},
      {"no video rate", {{kVideoSection, "BitRate", nullptr}}, 6},
      {"no audio rate", {{kAudioSection, "BitRate", nullptr}}, 6},
      {"no system rate", {{kSystemSection, "BitRate", nullptr}}, 6},
      {"a video rate reading as absent", {{kVideoSection, "BitRate", "-1"}}, 6},
      {"audio rate 15 has no Layer II rate", {{kAudioSection, "BitRate", "15"}}, 6},
      {"audio rate 14", {{kAudioSection, "BitRate", "14"}}, 0},
      {"pixel aspect 6", {{kVideoSection, "PelAspectRatio", "6"}}, 0},
      {"pixel aspect 3", {{kVideoSection, "PelAspectRatio", "3"}}, 6},
      {"a small system rate", {{kSystemSection, "BitRate", "500000"}, {kSystemSection, "HeaderBitRate", "500000"}}, 0},
      {"a variable system rate", {{kSystemSection, "BitRate", "2147483647"}}, 0},
      {"a system rate of 0", {{kSystemSection, "BitRate", "0"}}, 6},
      {"a system rate above the largest", {{kSystemSection, "BitRate", "15482881"}}, 6},
      {"no B pictures in a group of 7", {{kVideoSection, "MaxFrameInterval", "0"},
                                         {kVideoSection, "MaxGroupInterval", "7"}}, 6},
      {"a group of 21 at full rate", {{kVideoSection, "MaxGroupInterval", "21"}}, 6},
      {"MPEG-1 above 6 Mbit/s", {{kVideoSection, "BitRate", "6000001"}}, 6},
      {"MPEG-2 rate modes under MPEG-1", {{kVideoSection, "BitRate Mode", "3"}}, 6},
      {"a standard of 2000", {{kMpegSection, "SetStandardNo", "2000"}}, 0},
      {"a standard that is no number", {{kMpegSection, "SetStandardNo", "x"}}, 0},
  };
  const std::string file = File("edited.prm");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClientSet client(352, 240, 2);
    ASSERT_EQ(ApplyParamSet(Model(), client.set, CONFIGURE_TAKE_AS_IS), 0u);
    ASSERT_EQ(ApplyStandard(Model(), STANDARD_2_4M), 0u);
    // Every case writes the base file again, so edits do not pile up from one case to the next.
    ASSERT_EQ(SaveParamFileFromSets(Model(), file.c_str()), 1);
    for (const Edit& e : c.edits) ASSERT_TRUE(WritePrivateProfileStringA(e.section, e.key, e.value, file.c_str()));
    // Moves the model away from what the file holds. Without this, a refused load that had already
    // stored some values could go unnoticed, since they would equal the old ones.
    ASSERT_EQ(ApplyStandard(Model(), STANDARD_3_6M), 0u);
    const ParamModel before = Model();
    EXPECT_EQ(LoadParamFileToSets(Model(), file.c_str()), c.result);
    const ParamModel& m = Model();
    if (c.result != 0) {
      EXPECT_EQ(Differences(before.sets, m.sets), "");
      EXPECT_EQ(m.output.header.biWidth, before.output.header.biWidth);
      EXPECT_EQ(m.mpegType, before.mpegType);
      EXPECT_EQ(m.setStandard, before.setStandard);
      EXPECT_EQ(m.currentStandard, before.currentStandard);
      continue;
    }
    EXPECT_EQ(m.frameIns, 1u);
    // Only these three keys have their loaded value checked; for the other accepted edits it is
    // enough that the file loads.
    for (const Edit& e : c.edits) {
      const std::string key = e.key;
      if (key == "SetStandardNo") {
        // Neither 2000 nor x names a standard, so the one set before the load stays.
        EXPECT_EQ(m.setStandard, before.setStandard);
      } else if (key == "PelAspectRatio") {
        EXPECT_EQ(m.sets.video.word[VPB_PEL_ASPECT], 6u);
      } else if (std::string(e.section) == kSystemSection && key == "BitRate") {
        // The section is tested as well because the video and audio sections have a BitRate too.
        // The value cannot be null here: the cases that remove a key are refused and have left the
        // loop body above.
        EXPECT_EQ(m.sets.system.bitRate, std::stoul(e.value));
      }
    }
  }
}

// Values the model can hold that a file must carry: the aspect 6 that
// MPEGEncodeSetAspectRatio takes, the multiplex rates of small streams and
// the variable rate.
TEST_F(ParamFileTest, WhatTheModelHoldsLoadsAgain) {
  const std::string file = File("held.prm");
  struct Case {
    DWORD aspect, systemRate, headerRate;
  } cases[] = {{6, 1228800, 1228800}, {1, 200000, 200000}, {1, SYSTEM_RATE_VARIABLE, 15482880}};
  for (const Case& c : cases) {
    ClientSet client(352, 240, 2);
    ASSERT_EQ(ApplyParamSet(Model(), client.set, CONFIGURE_TAKE_AS_IS), 0u);
    // Written straight into the model, past the checks of the exports, so that the save sees
    // exactly these values.
    Model().sets.video.word[VPB_PEL_ASPECT] = c.aspect;
    Model().sets.system.bitRate = c.systemRate;
    Model().sets.system.headerBitRate = c.headerRate;
    const ParamSets saved = Model().sets;
    ASSERT_EQ(SaveParamFileFromSets(Model(), file.c_str()), 1);
    ASSERT_EQ(LoadParamFileToSets(Model(), file.c_str()), 0u) << c.aspect << " " << c.systemRate;
    // No words are excused here, unlike in EveryStandardComesBack: nothing changes the model
    // between save and load, so words the file does not carry still hold their old values.
    EXPECT_EQ(Differences(saved, Model().sets), "");
  }
}

// A file without the resize flag codes the input picture as it is: the
// resize code goes with the output size.
TEST_F(ParamFileTest, WithoutTheResizeFlagTheOutputIsTheInput) {
  const std::string file = File("whole.prm");
  ClientSet client(640, 480, 2);
  ASSERT_EQ(ApplyParamSet(Model(), client.set, CONFIGURE_TAKE_AS_IS), 0u);
  ASSERT_EQ(ApplyStandard(Model(), STANDARD_INTERNET), 0u);
  // Makes sure the standard really resizes this input; otherwise clearing the flag below would
  // prove nothing.
  ASSERT_EQ(Model().sets.video.word[VPB_RESIZE_FLAG], 2u);
  ASSERT_EQ(SaveParamFileFromSets(Model(), file.c_str()), 1);
  WritePrivateProfileStringA(kVideoSection, "FrameReSizeFlag", "0", file.c_str());
  ASSERT_EQ(LoadParamFileToSets(Model(), file.c_str()), 0u);
  EXPECT_EQ(Model().sets.video.word[VPB_RESIZE_FLAG], 0u);
  EXPECT_EQ(Model().output.header.biWidth, 640);
  EXPECT_EQ(Model().output.header.biHeight, 480);
  // A slice is one row of 16-pixel macroblocks of the output: 640 / 16 = 40.
  EXPECT_EQ(Model().sets.video.word[VPB_SLICE_MBS], 40u);
}

// The header rate is read where the writer puts it, in the system section;
// a file that has it only in the video section still loads.
TEST_F(ParamFileTest, HeaderRateFromEitherSection) {
  const std::string file = File("header.prm");
  ClientSet client(720, 480, 2);
  ASSERT_EQ(ApplyParamSet(Model(), client.set, CONFIGURE_TAKE_AS_IS), 0u);
  ASSERT_EQ(ApplyStandard(Model(), STANDARD_MPEG2_6_1M), 0u);
  ASSERT_EQ(SaveParamFileFromSets(Model(), file.c_str()), 1);
  WritePrivateProfileStringA(kSystemSection, "HeaderBitRate", "9388032", file.c_str());
  ASSERT_EQ(LoadParamFileToSets(Model(), file.c_str()), 0u);
  EXPECT_EQ(Model().sets.system.headerBitRate, 9388032u);

  // The model still holds 9388032 from the first load. The video section therefore gets a
  // different rate, so that a load which ignored it would show.
  WritePrivateProfileStringA(kSystemSection, "HeaderBitRate", nullptr, file.c_str());
  WritePrivateProfileStringA(kVideoSection, "HeaderBitRate", "12435456", file.c_str());
  ASSERT_EQ(LoadParamFileToSets(Model(), file.c_str()), 0u);
  EXPECT_EQ(Model().sets.system.headerBitRate, 12435456u);
}

// With no standard named, an MPEG-1 file of the Video CD's shape sets the
// Video CD standard; any other leaves the set standard.
TEST_F(ParamFileTest, SetStandardOfAFileWithoutOne) {
  const std::string file = File("standard.prm");
  for (DWORD standard : {STANDARD_VIDEO_CD, STANDARD_2_4M}) {
    ClientSet client(352, 240, 2);
    ASSERT_EQ(ApplyParamSet(Model(), client.set, CONFIGURE_TAKE_AS_IS), 0u);
    ASSERT_EQ(ApplyStandard(Model(), standard), 0u);
    ASSERT_EQ(SaveParamFileFromSets(Model(), file.c_str()), 1);
    WritePrivateProfileStringA(kMpegSection, "SetStandardNo", "2000", file.c_str());
    // Only the set standard is changed, to one that neither file was made from. After the load it
    // is either the Video CD, recognised from the file's values, or still STANDARD_3_6M;
    // STANDARD_2_4M is not expected back although its values were loaded.
    Model().setStandard = STANDARD_3_6M;
    ASSERT_EQ(LoadParamFileToSets(Model(), file.c_str()), 0u);
    EXPECT_EQ(Model().setStandard, standard == STANDARD_VIDEO_CD ? STANDARD_VIDEO_CD : STANDARD_3_6M);
  }
}

}  // namespace
}  // namespace encfront
