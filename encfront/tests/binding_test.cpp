// Binding of the encoder libraries, with the processor class handed in:
// the front end's binding objects linked into the test, the libraries
// stand-ins in a temporary folder.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "libraries/binding.h"
#include "cpu_features.h"
#include "libraries/default_routines.h"
#include "encfront/encfront.h"
#include "library_folder.h"
#include "params/model.h"
#include "libraries/audio_calls.h"
#include "libraries/video_calls.h"
#include "scoped_env.h"

namespace encfront {
namespace {

using encfront_test::LibraryFolder;
using encfront_test::LoadedTableFiles;
using encfront_test::Placement;
using Names = std::set<std::string>;

// Binds in a fresh folder with the class's column; unbinds everything at
// the end.
class BindingTest : public testing::Test {
 protected:
  // The files are placed first, then the path tables are built for the column of cpuClass. The
  // fallback comes from the class given to SelectEncoderSetForClass, so a test hands both calls
  // the same class. The log is cleared last, so that it holds only what the test itself causes.
  void Prepare(DWORD cpuClass, const std::vector<Placement>& changes = {}) {
    folder_.PlaceAll(changes);
    BuildLibraryPaths(folder_.Prefix().c_str(), ProcessorColumn(cpuClass));
    folder_.ClearLog();
  }
  // The binding is shared by the whole process: a library left loaded, or a row left current,
  // would change what the next test sees. The final check turns such a leftover into a failure of
  // the test that caused it.
  void TearDown() override {
    EndEncoderLibraries();
    ForgetBoundLibraries();
    EXPECT_EQ(LoadedTableFiles(), Names{});
  }
  // Gives the file name without the temporary folder, which is enough to tell which column the
  // library came from.
  static std::string BoundName(const LibraryBinder& b) {
    return std::string(OrvPathFileName(b.Path()));
  }

  // Lives until the fixture is destroyed, after TearDown, so the files are still there while the
  // libraries are unloaded.
  LibraryFolder folder_;
};

// A class gets its own column and at most one more. For SSE2 without Qz4Video2.dll the video
// library is Qz3Video2.dll; with that one missing too the row fails with -1, although
// Qz2Video2.dll would be next in line.
TEST_F(BindingTest, TheClassChoosesTheColumnAndItsOneFallback) {
  struct Case {
    const char* what;
    DWORD cpuClass;
    // A placement with nullptr leaves that file out of the folder.
    std::vector<Placement> changes;
    int result;
    Names loaded;  // after the binding of the MPEG-2 row
  } cases[] = {
      {"extended 3DNow!", CPU_WITH_3DNOWEXT, {}, 0,
       {"QzSystem2.dll", "Qz2Audio.dll", "Qz3Video2.dll"}},
      {"extended 3DNow! falls back to the MMX column", CPU_WITH_3DNOWEXT,
       {{"Qz3Video2.dll", nullptr}}, 0, {"QzSystem2.dll", "Qz2Audio.dll", "Qz2Video2.dll"}},
      {"SSE2 falls back to the SSE column", CPU_WITH_SSE2, {{"Qz4Video2.dll", nullptr}}, 0,
       {"QzSystem2.dll", "Qz2Audio.dll", "Qz3Video2.dll"}},
      {"no second fallback", CPU_WITH_SSE2,
       {{"Qz4Video2.dll", nullptr}, {"Qz3Video2.dll", nullptr}}, -1, {}},
      {"an unsupported processor takes the plain column", CPU_CLASS_UNSUPPORTED, {}, 0,
       {"QzSystem2.dll", "Qz1Audio.dll", "Qz1Video.dll"}},
      {"an unsupported processor has no fallback", CPU_CLASS_UNSUPPORTED,
       {{"Qz1Audio.dll", nullptr}}, -1, {}},
      {"the system library has no fallback", CPU_WITH_SSE2, {{"QzSystem2.dll", nullptr}}, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has a folder of its own, so a file left out in one case is present again in the
    // next.
    LibraryFolder folder;
    folder.PlaceAll(c.changes);
    BuildLibraryPaths(folder.Prefix().c_str(), ProcessorColumn(c.cpuClass));
    EXPECT_EQ(SelectEncoderSetForClass(ROW_MPEG2, c.cpuClass), c.result);
    // A failed row leaves nothing behind: the system and audio libraries that were found are
    // released as well.
    EXPECT_EQ(LoadedTableFiles(), c.loaded);
    EXPECT_EQ(Binding().currentRow, c.result == 0 ? ROW_MPEG2 : ROW_NONE);
    // Without this the next case would find ROW_MPEG2 still current and load nothing, and the old
    // libraries would outlive their folder.
    EndEncoderLibraries();
    ForgetBoundLibraries();
  }
}

TEST_F(BindingTest, SelectingTheCurrentRowAgainLoadsNothing) {
  Prepare(CPU_WITH_SSE2);
  ASSERT_EQ(SelectEncoderSetForClass(ROW_MPEG2, CPU_WITH_SSE2), 0);
  // Drops the loads of the first selection, so an empty log afterwards speaks for the second one
  // alone.
  folder_.ClearLog();
  EXPECT_EQ(SelectEncoderSetForClass(ROW_MPEG2, CPU_WITH_SSE2), 0);
  EXPECT_EQ(folder_.Log(), std::vector<std::string>{});
}

// Switching rows reloads only the libraries whose path differs: the audio
// library of both rows stays.
TEST_F(BindingTest, SwitchingRowsKeepsTheLibraryBothRowsName) {
  Prepare(CPU_WITH_SSE2);
  ASSERT_EQ(SelectEncoderSetForClass(ROW_MPEG2, CPU_WITH_SSE2), 0);
  folder_.ClearLog();
  ASSERT_EQ(SelectEncoderSetForClass(ROW_MPEG1, CPU_WITH_SSE2), 0);
  // Loaded() tells what was loaded since the log was cleared, LoadedTableFiles() what is in the
  // process now. Qz2Audio.dll is missing from the first and present in the second, so it was kept
  // and not loaded again.
  EXPECT_EQ(folder_.Loaded(), (Names{"QzSystem.dll", "Qz4Video.dll"}));
  EXPECT_EQ(LoadedTableFiles(), (Names{"QzSystem.dll", "Qz2Audio.dll", "Qz4Video.dll"}));
}

TEST_F(BindingTest, MissingOptionalNamesGetTheDefaultRoutines) {
  // The basic library takes the place of the preferred file. Lacking optional names is no reason
  // for the fallback, so the bound name below must still be Qz4Video2.dll and not Qz3Video2.dll.
  Prepare(CPU_WITH_SSE2, {{"Qz4Video2.dll", encfront_test::kFakeVideoBasic}});
  ASSERT_EQ(SelectEncoderSetForClass(ROW_MPEG2, CPU_WITH_SSE2), 0);
  const LibraryBinder& video = Binding().video;
  EXPECT_EQ(BoundName(video), "Qz4Video2.dll");
  EXPECT_EQ(video.Entry<PFN_QzVideoEncodeBitRate>(VIDEO_GET_MAX_BIT_RATE), &DefaultVideoGetMaxBitRate);
  EXPECT_EQ(video.Entry<PFN_QzVideoEncodeSuspend>(VIDEO_SUSPEND), &DefaultVideoSuspend);
  EXPECT_EQ(video.Entry<PFN_QzVideoEncodeSuspend>(VIDEO_RESUME), &DefaultVideoResume);
  // This slot gets a routine from another family than its neighbours: the Dummy one, not a Default
  // one.
  EXPECT_EQ(video.Entry<PFN_QzVideoPreEncode>(VIDEO_PRE_ENCODE), &DummyVideoPreEncode);
  EXPECT_EQ(video.Entry<PFN_QzVideoSkipFrameEncode>(VIDEO_SKIP_FRAME), &DefaultVideoSkipFrameEncode);
  EXPECT_EQ(Binding().audio.Entry<PFN_QzAudioPreEncode>(AUDIO_PRE_ENCODE), &DefaultAudioPreEncode);
  // A name the library has is its own.
  EXPECT_EQ(video.Entry<FARPROC>(VIDEO_STATUS),
            GetProcAddress(video.Module(), "QzVideoEncodeStatus"));
}

TEST_F(BindingTest, PresentOptionalNamesAreTheLibrarys) {
  Prepare(CPU_WITH_SSE2);
  ASSERT_EQ(SelectEncoderSetForClass(ROW_MPEG2, CPU_WITH_SSE2), 0);
  const LibraryBinder& video = Binding().video;
  // The loop relies on the order of the slots: the optional ones run from VIDEO_GET_MAX_BIT_RATE
  // to the end of the table, and names[] is indexed by the same slot numbers. A mandatory slot
  // added in that range would be checked here as well.
  for (int slot = VIDEO_GET_MAX_BIT_RATE; slot < VIDEO_SLOTS; ++slot)
    EXPECT_EQ(video.Entry<FARPROC>(slot),
              GetProcAddress(video.Module(), kLibraryTables.entries[LIBRARY_VIDEO].names[slot]));
}

TEST_F(BindingTest, ALibraryLackingAMandatoryNameFailsItsRowAndIsUnloaded) {
  // Both columns get the broken library, so the fallback cannot rescue the row.
  Prepare(CPU_WITH_SSE2, {{"Qz4Video2.dll", encfront_test::kFakeVideoBroken},
                          {"Qz3Video2.dll", encfront_test::kFakeVideoBroken}});
  EXPECT_EQ(SelectEncoderSetForClass(ROW_MPEG2, CPU_WITH_SSE2), -1);
  // All four were loaded at some time: Qz4Video2.dll was refused for its missing name, then
  // Qz3Video2.dll was tried. The next check shows that none of them stayed.
  EXPECT_EQ(folder_.Loaded(), (Names{"QzSystem2.dll", "Qz2Audio.dll", "Qz4Video2.dll", "Qz3Video2.dll"}));
  EXPECT_EQ(LoadedTableFiles(), Names{});
  EXPECT_FALSE(Binding().video.Bound());
  EXPECT_STREQ(Binding().video.Path(), "");
}

// After a failed binding the slots of the released libraries are not
// called: each call fails with its operation's library code.
TEST_F(BindingTest, CallsThroughReleasedSlotsFail) {
  // Only the MPEG-1 video files are missing. The MPEG-2 row binds first and fills the slots; the
  // failed switch then releases them, which is the state under test.
  Prepare(CPU_WITH_SSE2, {{"Qz4Video.dll", nullptr}, {"Qz3Video.dll", nullptr}});
  ASSERT_EQ(SelectEncoderSetForClass(ROW_MPEG2, CPU_WITH_SSE2), 0);
  ASSERT_EQ(SelectEncoderSetForClass(ROW_MPEG1, CPU_WITH_SSE2), -1);
  VideoParamBlock block{};
  BITMAPINFOHEADER input{}, output{};
  VideoParamRecord record{&input, &output, &block};
  // The handle is a made-up value that no library handed out. The call has to fail before it
  // reaches a library.
  EXPECT_EQ(VideoGetDefaultParamCall(Model(), reinterpret_cast<HANDLE>(1), &record), ENC_INTERNAL);
  // This function binds the MPEG-1 row itself, so it reports the failed opening of the library and
  // not a failed call.
  EXPECT_EQ(LoadVideoDefaultsMpeg1(Model(), &block), ENC_LIBRARY_OPEN);
}

// Closing the audio library while its worker still codes a job: the
// plain End answers busy, so the job is stopped and waited for before the
// library is closed (the session frees the job's buffers next).
TEST_F(BindingTest, ClosingTheAudioLibraryWaitsForABusyWorker) {
  struct Case {
    const char* endAnswers;
    std::vector<std::string> calls;
  } cases[] = {
      {"0", {"QzAudioEncodeEnd", "QzAudioEncodeClose"}},
      {"1,0", {"QzAudioEncodeEnd", "QzAudioEncodeEnd wait", "QzAudioEncodeClose"}},
  };
  Prepare(CPU_WITH_SSE2);
  ASSERT_EQ(SelectEncoderSetForClass(ROW_MPEG2, CPU_WITH_SSE2), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endAnswers);
    orv::test::ScopedEnv answers("ENCFRONT_FAKE_AUDIO_END", c.endAnswers);
    PCMWAVEFORMAT input{};
    ASSERT_EQ(AudioEncodeOpenAll(Model(), input), ENC_OK);
    // Cleared after the open, so the expected lists hold only the calls made by closing.
    folder_.ClearLog();
    EXPECT_EQ(AudioEncodeCloseAll(), ENC_OK);
    std::vector<std::string> calls;
    // A log line reads "Qz2Audio.dll QzAudioEncodeEnd". The file name and the space are 13
    // characters, so substr(13) leaves the call.
    for (const std::string& line : folder_.Log())
      if (line.rfind("Qz2Audio.dll ", 0) == 0) calls.push_back(line.substr(13));
    EXPECT_EQ(calls, c.calls);
  }
}

// The temporary encoders ask each row's library about their own picture
// and leave the row of the parameters (MPEG-1 here) bound.
TEST_F(BindingTest, TemporaryEncodersTakeTheDefaultsOfEachRow) {
  // The functions below take no class and go by the detected one. It has to be SSE2 to match the
  // column that Prepare builds.
  orv::test::ScopedCpuFeatures sse2("mmx,sse,sse2");
  Prepare(CPU_WITH_SSE2);
  Model().mpegType = MPEG_TYPE_1;
  VideoParamBlock mpeg2{}, mpeg1{};
  EXPECT_EQ(LoadVideoDefaultsMpeg2(Model(), &mpeg2), ENC_OK);
  EXPECT_EQ(LoadVideoDefaultsMpeg1(Model(), &mpeg1), ENC_OK);
  // Words 30 and 31 carry the width and height each library was asked about: 640 x 480 for MPEG-2,
  // 352 x 240 for MPEG-1.
  EXPECT_EQ(mpeg2.word[30], 640u);
  EXPECT_EQ(mpeg2.word[31], 480u);
  EXPECT_EQ(mpeg1.word[30], 352u);
  EXPECT_EQ(mpeg1.word[31], 240u);
  const std::vector<std::string> calls = {
      "Qz4Video2.dll QzVideoEncodeOpen", "Qz4Video2.dll QzVideoEncodeGetDefaultParam",
      "Qz4Video2.dll QzVideoEncodeClose", "Qz4Video.dll QzVideoEncodeOpen",
      "Qz4Video.dll QzVideoEncodeGetDefaultParam", "Qz4Video.dll QzVideoEncodeClose"};
  std::vector<std::string> seen;
  // Only lines with a call have " Qz" in them, as the function name follows a space; a file name
  // at the start of a line does not match.
  for (const std::string& line : folder_.Log())
    if (line.find(" Qz") != std::string::npos) seen.push_back(line);
  EXPECT_EQ(seen, calls);
  EXPECT_EQ(Binding().currentRow, ROW_MPEG1);
}

}  // namespace
}  // namespace encfront
