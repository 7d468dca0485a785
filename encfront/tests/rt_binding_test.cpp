// Binding of the real-time build's libraries, with the processor class
// handed in: the real-time build's binding objects linked into the test,
// the libraries' stand-ins in a temporary folder under the real-time
// tables' names.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/build.h"
#include "libraries/binding.h"
#include "library_folder.h"

namespace encfront {
namespace {

using encfront_test::EveryRealTimeTableFile;
using encfront_test::LibraryFolder;
using encfront_test::LoadedFiles;
using encfront_test::Placement;
using Names = std::set<std::string>;

constexpr DWORD kYuy2 = MAKEFOURCC('Y', 'U', 'Y', '2'), kUyvy = MAKEFOURCC('U', 'Y', 'V', 'Y'),
                kY41p = MAKEFOURCC('Y', '4', '1', 'P'), kIyuv = MAKEFOURCC('I', 'Y', 'U', 'V');

// Looks for the files of every column and both rows, so a library left loaded by mistake spoils a
// comparison just as a missing one does.
Names Loaded() { return LoadedFiles(EveryRealTimeTableFile()); }

// The binding is shared by the whole process, so each test ends with this to keep its libraries
// and row from reaching the next one.
void Unbind() {
  EndEncoderLibraries();
  ForgetBoundLibraries();
  // Tests that choose no format themselves start from this value, and with it the MPEG-2 row takes
  // a packed-YUV library.
  Binding().inputFourcc = EncoderBinding::kOpenFourcc;
}

// A folder of every real-time table file with the changes, its paths built
// for the class's column.
void Prepare(LibraryFolder& folder, DWORD cpuClass, const std::vector<Placement>& changes) {
  folder.PlaceSet(EveryRealTimeTableFile(), changes);
  // The paths contain the folder's prefix, so they must be built again for each new folder before
  // a set is selected.
  BuildLibraryPaths(folder.Prefix().c_str(), ProcessorColumn(cpuClass));
}

TEST(RtBinding, TheInputFormatAndTheClassChooseTheVideoLibrary) {
  struct Case {
    const char* what;
    DWORD fourcc;
    DWORD row;
    DWORD cpuClass;
    std::vector<Placement> changes;
    int result;
    // The full set expected in memory, not just the video library. It is empty for a failure,
    // because the system and audio libraries bound on the way must be released too.
    Names loaded;
  } cases[] = {
      {"YUY2 takes the first packed-YUV table", kYuy2, ROW_MPEG2, CPU_WITH_SSE2, {}, 0,
       {"RTQzSystem2.dll", "RTQz3Audio.dll", "RTQz4Video2U.dll"}},
      {"UYVY takes the second one", kUyvy, ROW_MPEG2, CPU_WITH_SSE2, {}, 0,
       {"RTQzSystem2.dll", "RTQz3Audio.dll", "RTQz4Video2U.dll"}},
      {"Y41P takes the second one", kY41p, ROW_MPEG2, CPU_WITH_SSE2, {}, 0,
       {"RTQzSystem2.dll", "RTQz3Audio.dll", "RTQz4Video2U.dll"}},
      {"IYUV takes the plain table", kIyuv, ROW_MPEG2, CPU_WITH_SSE2, {}, 0,
       {"RTQzSystem2.dll", "RTQz3Audio.dll", "RTQz4Video2.dll"}},
      {"RGB takes the plain table", BI_RGB, ROW_MPEG2, CPU_WITH_SSE2, {}, 0,
       {"RTQzSystem2.dll", "RTQz3Audio.dll", "RTQz4Video2.dll"}},
      {"without the plain table's files RGB does not bind", BI_RGB, ROW_MPEG2, CPU_WITH_SSE2,
       {{"RTQz4Video2.dll", nullptr}, {"RTQz3Video2.dll", nullptr}}, -1, {}},
      {"SSE2 falls back to the SSE column", kYuy2, ROW_MPEG2, CPU_WITH_SSE2, {{"RTQz4Video2U.dll", nullptr}}, 0,
       {"RTQzSystem2.dll", "RTQz3Audio.dll", "RTQz3Video2U.dll"}},
      {"the MPEG-1 row falls back alike", kYuy2, ROW_MPEG1, CPU_WITH_SSE2, {{"RTQz4VideoU.dll", nullptr}}, 0,
       {"RTQzSystem.dll", "RTQz3Audio.dll", "RTQz3VideoU.dll"}},
      {"no second fallback", kYuy2, ROW_MPEG2, CPU_WITH_SSE2,
       {{"RTQz4Video2U.dll", nullptr}, {"RTQz3Video2U.dll", nullptr}}, -1, {}},
      {"column 0 has no fallback", kYuy2, ROW_MPEG2, CPU_PLAIN,
       {{"RTQz1VideoU.dll", nullptr}}, -1, {}},
      {"the extended 3DNow! column falls back to the MMX one", kYuy2, ROW_MPEG2, CPU_WITH_3DNOWEXT,
       {{"RTQz3Video2U.dll", nullptr}}, 0, {"RTQzSystem2.dll", "RTQz2Audio.dll", "RTQz2Video2U.dll"}},
      {"a library without the optional entry points binds", kYuy2, ROW_MPEG2, CPU_WITH_SSE2,
       {{"RTQz4Video2U.dll", encfront_test::kFakeVideoBasic}}, 0,
       {"RTQzSystem2.dll", "RTQz3Audio.dll", "RTQz4Video2U.dll"}},
      {"one without QzVideoEncodeStatus does not", kYuy2, ROW_MPEG2, CPU_WITH_SSE2,
       {{"RTQz4Video2U.dll", encfront_test::kFakeVideoBroken}, {"RTQz3Video2U.dll", encfront_test::kFakeVideoBroken}},
       -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LibraryFolder folder;
    Prepare(folder, c.cpuClass, c.changes);
    // Set before the selection, which reads it to choose between the packed-YUV tables and the
    // plain one.
    Binding().inputFourcc = c.fourcc;
    EXPECT_EQ(SelectEncoderSetForClass(c.row, c.cpuClass), c.result);
    EXPECT_EQ(Loaded(), c.loaded);
    // Each case starts unbound, so a failure leaves ROW_NONE here; a row bound earlier would have
    // stayed.
    EXPECT_EQ(Binding().currentRow, c.result == 0 ? c.row : ROW_NONE);
    // Releases the libraries while their folder still exists, since the folder goes at the end of
    // this pass.
    Unbind();
  }
}

TEST(RtBinding, AbsentLibraryOfColumnZeroIsNotLookedForElsewhere) {
  LibraryFolder folder;
  Prepare(folder, CPU_PLAIN, {{"RTQz1VideoU.dll", nullptr}});
  // Drops whatever was logged during preparation, so the lines examined below come from the
  // selection alone.
  folder.ClearLog();
  // The log is needed here because a library that was tried and released again would not show in
  // Loaded().
  EXPECT_EQ(SelectEncoderSetForClass(ROW_MPEG2, CPU_PLAIN), -1);
  // The system and audio libraries were loaded and released; no video
  // library of another column was tried.
  for (const std::string& line : folder.Log()) EXPECT_EQ(line.find("Video"), std::string::npos) << line;
  Unbind();
}

TEST(RtBinding, BindingTheSameSetTwiceLoadsNothing) {
  LibraryFolder folder;
  Prepare(folder, CPU_WITH_SSE2, {});
  ASSERT_EQ(SelectEncoderSetForClass(ROW_MPEG2, CPU_WITH_SSE2), 0);
  // Cleared after the first binding, so a single load by the second call would make the log differ
  // from the empty list.
  folder.ClearLog();
  EXPECT_EQ(SelectEncoderSetForClass(ROW_MPEG2, CPU_WITH_SSE2), 0);
  EXPECT_EQ(folder.Log(), std::vector<std::string>{});
  Unbind();
}

// The current row has no shortcut: a new input format rebinds the video
// library alone.
TEST(RtBinding, ANewInputFormatRebindsTheVideoLibraryOfTheCurrentRow) {
  LibraryFolder folder;
  Prepare(folder, CPU_WITH_SSE2, {});
  ASSERT_EQ(SelectEncoderSetForClass(ROW_MPEG2, CPU_WITH_SSE2), 0);
  folder.ClearLog();
  Binding().inputFourcc = kIyuv;
  EXPECT_EQ(SelectEncoderSetForClass(ROW_MPEG2, CPU_WITH_SSE2), 0);
  // The folder's list holds what was loaded since the log was cleared, while Loaded() below shows
  // what is held now. Together they prove that the system and audio libraries were kept, not
  // reloaded, and that RTQz4Video2U.dll was let go.
  EXPECT_EQ(folder.Loaded(), Names{"RTQz4Video2.dll"});
  EXPECT_EQ(Loaded(), (Names{"RTQzSystem2.dll", "RTQz3Audio.dll", "RTQz4Video2.dll"}));
  Unbind();
}

TEST(RtBinding, AFailedBindingLeavesTheCurrentRow) {
  LibraryFolder folder;
  // Both the SSE2 file and its SSE fallback are left out, because with either one present the
  // MPEG-1 row would still bind. The MPEG-2 files have other names and stay.
  Prepare(folder, CPU_WITH_SSE2, {{"RTQz4VideoU.dll", nullptr}, {"RTQz3VideoU.dll", nullptr}});
  ASSERT_EQ(SelectEncoderSetForClass(ROW_MPEG2, CPU_WITH_SSE2), 0);
  EXPECT_EQ(SelectEncoderSetForClass(ROW_MPEG1, CPU_WITH_SSE2), -1);
  // The row number outlives its libraries: it still says MPEG-2 although nothing is loaded any
  // more, so currentRow alone does not show that a set is in memory.
  EXPECT_EQ(Binding().currentRow, ROW_MPEG2);
  // What the failed row bound is released.
  EXPECT_EQ(Loaded(), Names{});
  Unbind();
}

}  // namespace
}  // namespace encfront
