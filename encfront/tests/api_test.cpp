// The front end's frame through its exports: the front end copied into a
// temporary folder beside library stand-ins, loaded with LoadLibrary.
#include <gtest/gtest.h>

#include <malloc.h>

#include <barrier>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client_set.h"
#include "front_end.h"

namespace encfront_test {
namespace {

using Names = std::set<std::string>;

// The processor whose libraries these tests expect, unless a case says
// otherwise.
constexpr const char* kSse2 = "mmx,sse,sse2";

// Every export that takes a handle, called with the handle given; `null`
// passes null for the pointers the export refuses before it looks at the
// handle.
struct HandleExport {
  const char* name;
  std::function<DWORD(FrontEnd&, HANDLE, bool null)> call;
  bool needsConfiguration;
  bool checksPointersFirst;
};

std::vector<HandleExport> HandleExports() {
  static EncodeParamRecord record;
  static EncodeVideoFields fields;
  static ClientSet client(352, 240, 0);
  static BITMAPINFOHEADER& header = client.video.header;
  static EncodeParamSet& set = client.set;
  static DWORD word;
  auto rec = [](bool null) { return null ? nullptr : &record; };
  auto out = [](bool null) { return null ? nullptr : &word; };
  auto fld = [](bool null) { return null ? nullptr : &fields; };
  return {
      {"MPEGEncodeClose", [](FrontEnd& f, HANDLE h, bool) { return f.close(h); }, false, false},
      {"MPEGEncodeGetDefaultParam", [=](FrontEnd& f, HANDLE h, bool n) { return f.getDefaultParam(h, rec(n)); },
       true, true},
      {"MPEGEncodeSetParam", [=](FrontEnd& f, HANDLE h, bool n) { return f.setParam(h, rec(n)); }, true, true},
      {"MPEGEncodeGetParam", [=](FrontEnd& f, HANDLE h, bool n) { return f.getParam(h, rec(n)); }, true, true},
      {"MPEGEncodeConfigure", [](FrontEnd& f, HANDLE h, bool) { return f.configure(nullptr, h, &set, 4); },
       false, false},
      {"MPEGEncodeVideoGetDefaultBitRate",
       [=](FrontEnd& f, HANDLE h, bool n) { return f.videoGetDefaultBitRate(h, fld(n), &header, 2, &word); }, true,
       true},
      {"MPEGEncodeGetDefaultStandard", [=](FrontEnd& f, HANDLE h, bool n) { return f.getDefaultStandard(h, out(n)); },
       true, true},
      {"MPEGEncodeSetStandard", [](FrontEnd& f, HANDLE h, bool) { return f.setStandard(h, 9); }, true, false},
      {"MPEGEncodeGetStandard", [=](FrontEnd& f, HANDLE h, bool n) { return f.getStandard(h, out(n)); }, true,
       true},
      {"MPEGEncodeVideoGetMaxBitRate",
       [=](FrontEnd& f, HANDLE h, bool n) { return f.videoGetMaxBitRate(h, fld(n), &header, 2, &word); }, true,
       true},
      {"MPEGEncodeSetAspectRatio", [](FrontEnd& f, HANDLE h, bool n) { return f.setAspectRatio(h, n ? 3 : 2); },
       true, true},
      {"MPEGEncodeGetAspectRatio", [=](FrontEnd& f, HANDLE h, bool n) { return f.getAspectRatio(h, out(n)); }, true,
       true},
      {"IsMPEG1Encode", [=](FrontEnd& f, HANDLE h, bool) { return f.isMpeg1Encode(h, &word); }, true, false},
  };
}

TEST(EntryFrame, HandlesThatAreNotTheOpenInstanceGiveTwo) {
  CpuFeatures cpu(kSse2);
  FrontEnd fe;
  ASSERT_TRUE(fe.open && fe.close);
  HANDLE first = fe.open();
  ASSERT_NE(first, nullptr);
  // A second instance is refused; the first one keeps working.
  EXPECT_EQ(fe.open(), nullptr);
  HANDLE stranger = GlobalAlloc(GHND, 248);  // a block the front end never issued
  HANDLE closed = nullptr;
  {
    FrontEnd other;  // another copy: its handle is a stranger here
    closed = other.open();
    other.close(closed);
  }
  struct Case {
    const char* what;
    HANDLE handle;
  } cases[] = {
      {"handle 0", nullptr},
      {"a value never issued", reinterpret_cast<HANDLE>(uintptr_t{0x1234})},
      {"a block never issued", stranger},
      {"a closed handle", closed},
  };
  for (const HandleExport& e : HandleExports())
    for (const Case& c : cases) {
      EXPECT_EQ(e.call(fe, c.handle, false), ENC_BAD_HANDLE) << e.name << ", " << c.what;
      if (e.checksPointersFirst) {
        EXPECT_EQ(e.call(fe, c.handle, true), ENC_BAD_ARGUMENT) << e.name << ", " << c.what;
      }
    }
  // Before Configure the parameter exports answer 9.
  for (const HandleExport& e : HandleExports())
    if (e.needsConfiguration) {
      EXPECT_EQ(e.call(fe, first, false), ENC_ALREADY_BEGUN) << e.name;
    }
  EXPECT_EQ(fe.close(first), ENC_OK);
  EXPECT_EQ(fe.close(first), ENC_BAD_HANDLE) << "closed";
  GlobalFree(stranger);
  // Closed, the front end opens again.
  HANDLE again = fe.open();
  EXPECT_NE(again, nullptr);
  EXPECT_EQ(fe.close(again), ENC_OK);
}

TEST(EntryFrame, AMissingStringFailsOpenBeforeAnyLibraryLoads) {
  CpuFeatures cpu(kSse2);
  FrontEnd fe;
  ASSERT_TRUE(fe.open);
  ASSERT_TRUE(OrvRemoveString(fe.module(), 46));  // a label
  EXPECT_EQ(fe.open(), nullptr);
  EXPECT_EQ(fe.folder().Loaded(), Names{});
  EXPECT_EQ(LoadedTableFiles(), Names{});
}

// Open and Close three times: every library Open loads is released again.
TEST(EntryFrame, OpenAndCloseCyclesLeaveNothingLoaded) {
  CpuFeatures cpu(kSse2);
  FrontEnd fe;
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(cycle);
    HANDLE h = fe.open();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(LoadedTableFiles(), (Names{"QzSystem.dll", "Qz2Audio.dll", "Qz4Video.dll"}));
    EXPECT_EQ(fe.close(h), ENC_OK);
    EXPECT_EQ(LoadedTableFiles(), Names{});
  }
}

// One instance per process whatever the timing: two threads open at once,
// round after round, and each round exactly one of them gets the handle,
// which then closes.
TEST(EntryFrame, TwoThreadsOpeningAtOnceGetOneInstance) {
  CpuFeatures cpu(kSse2);
  FrontEnd fe;
  ASSERT_TRUE(fe.open && fe.close);
  constexpr int kRounds = 1000;
  std::barrier<> step(3);
  HANDLE got[2] = {};
  auto opener = [&](int k) {
    for (int round = 0; round < kRounds; ++round) {
      step.arrive_and_wait();
      got[k] = fe.open();
      step.arrive_and_wait();
      step.arrive_and_wait();  // closed
    }
  };
  std::thread first(opener, 0), second(opener, 1);
  int roundsWithout = 0, roundsWithTwo = 0, refusedCloses = 0;
  for (int round = 0; round < kRounds; ++round) {
    step.arrive_and_wait();
    step.arrive_and_wait();
    const int opened = (got[0] != nullptr) + (got[1] != nullptr);
    roundsWithout += opened == 0;
    roundsWithTwo += opened == 2;
    for (HANDLE h : got)
      if (h && fe.close(h) != ENC_OK) ++refusedCloses;
    step.arrive_and_wait();
  }
  first.join();
  second.join();
  EXPECT_EQ(roundsWithout, 0);
  EXPECT_EQ(roundsWithTwo, 0);
  EXPECT_EQ(refusedCloses, 0);
  EXPECT_EQ(LoadedTableFiles(), Names{});
}

// Open and Close cycles keep the heap flat once the first cycles have
// settled the loader's own tables. Under a sanitizer the runtime's records
// of every library loaded grow with each cycle, so only the plain build
// measures.
TEST(EntryFrame, OpenAndCloseCyclesKeepTheHeapFlat) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator does not report the heap in use";
#else
  CpuFeatures cpu(kSse2);
  FrontEnd fe;
  ASSERT_TRUE(fe.open && fe.close);
  auto cycles = [&](int n) {
    for (int i = 0; i < n; ++i) {
      HANDLE h = fe.open();
      ASSERT_NE(h, nullptr);
      ASSERT_EQ(fe.close(h), ENC_OK);
    }
  };
  constexpr int kSettle = 500, kMeasured = 500;
  cycles(kSettle);
  const size_t settled = mallinfo2().uordblks;
  cycles(kMeasured);
  const size_t now = mallinfo2().uordblks;
  const size_t grown = now > settled ? now - settled : 0;
  // Less than a block of the smallest size for each cycle.
  EXPECT_LT(grown, size_t{kMeasured} * 8) << "bytes in use after " << kMeasured << " more cycles";
#endif
}

// With every file of the tables present, Open loads exactly the files of
// the processor's column: the MPEG-2 row, then the MPEG-1 row, which stays.
TEST(Binding, OpenLoadsTheFilesOfTheProcessorsColumn) {
  struct Case {
    const char* features;
    Names loaded, kept;
  } cases[] = {
      {"mmx,sse,sse2",
       {"QzSystem2.dll", "Qz2Audio.dll", "Qz4Video2.dll", "QzSystem.dll", "Qz4Video.dll"},
       {"QzSystem.dll", "Qz2Audio.dll", "Qz4Video.dll"}},
      {"mmx,sse",
       {"QzSystem2.dll", "Qz2Audio.dll", "Qz3Video2.dll", "QzSystem.dll", "Qz3Video.dll"},
       {"QzSystem.dll", "Qz2Audio.dll", "Qz3Video.dll"}},
      {"mmx",
       {"QzSystem2.dll", "Qz2Audio.dll", "Qz2Video2.dll", "QzSystem.dll", "Qz2Video.dll"},
       {"QzSystem.dll", "Qz2Audio.dll", "Qz2Video.dll"}},
      {"", {"QzSystem2.dll", "Qz1Audio.dll", "Qz1Video.dll", "QzSystem.dll"},
       {"QzSystem.dll", "Qz1Audio.dll", "Qz1Video.dll"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.features);
    CpuFeatures cpu(c.features);
    FrontEnd fe;
    HANDLE h = fe.open();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(fe.folder().Loaded(), c.loaded);
    EXPECT_EQ(LoadedTableFiles(), c.kept);
    EXPECT_EQ(fe.close(h), ENC_OK);
    EXPECT_EQ(LoadedTableFiles(), Names{});
  }
}

TEST(Binding, OpenWithMissingOrIncompleteLibraries) {
  const char* broken = kFakeVideoBroken;
  struct Case {
    const char* what;
    std::vector<Placement> changes;
    bool opens;
    Names loaded;  // during Open
  } cases[] = {
      {"SSE2 without Qz4Video2.dll binds Qz3Video2.dll",
       {{"Qz4Video2.dll", nullptr}},
       true,
       {"QzSystem2.dll", "Qz2Audio.dll", "Qz3Video2.dll", "QzSystem.dll", "Qz4Video.dll"}},
      {"without Qz4Video2.dll and Qz3Video2.dll the MPEG-2 row fails",
       {{"Qz4Video2.dll", nullptr}, {"Qz3Video2.dll", nullptr}},
       false,
       {"QzSystem2.dll", "Qz2Audio.dll"}},
      {"a library without the optional names binds",
       {{"Qz4Video2.dll", kFakeVideoBasic}, {"Qz4Video.dll", kFakeVideoBasic}},
       true,
       {"QzSystem2.dll", "Qz2Audio.dll", "Qz4Video2.dll", "QzSystem.dll", "Qz4Video.dll"}},
      {"a library lacking a mandatory name fails its row",
       {{"Qz4Video.dll", broken}, {"Qz3Video.dll", broken}},
       false,
       {"QzSystem2.dll", "Qz2Audio.dll", "Qz4Video2.dll", "QzSystem.dll", "Qz4Video.dll",
        "Qz3Video.dll"}},
      {"the system library has no fallback",
       {{"QzSystem.dll", nullptr}},
       false,
       {"QzSystem2.dll", "Qz2Audio.dll", "Qz4Video2.dll", "Qz4Video.dll"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CpuFeatures cpu(kSse2);
    FrontEnd fe(c.changes);
    HANDLE h = fe.open();
    EXPECT_EQ(h != nullptr, c.opens);
    EXPECT_EQ(fe.folder().Loaded(), c.loaded);
    if (h) {
      EXPECT_EQ(fe.close(h), ENC_OK);
    }
    EXPECT_EQ(LoadedTableFiles(), Names{});
  }
}

// The system's own encoders bind beside the stand-ins: Qz3Video2.dll lacks
// three of the optional video names and Qz2Audio.dll the optional audio one.
TEST(Binding, TheSystemsOwnEncodersBind) {
  CpuFeatures cpu(kSse2);
  FrontEnd fe({{"Qz4Video2.dll", nullptr}, {"Qz3Video2.dll", "Qz3Video2.dll"},
               {"Qz2Audio.dll", "Qz2Audio.dll"}});
  HANDLE h = fe.open();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(LoadedTableFiles(), (Names{"QzSystem.dll", "Qz2Audio.dll", "Qz4Video.dll"}));
  EXPECT_EQ(fe.close(h), ENC_OK);
  EXPECT_EQ(LoadedTableFiles(), Names{});
}

// Of the tables' files only the system's own encoders and the stand-ins of
// the outside libraries are built; the other builds stay absent.
TEST(Binding, TheOtherBuildsOfTheTablesAreAbsent) {
  for (const char* name : {"Qz1Audio.dll", "Qz1Video.dll", "Qz2Video.dll", "Qz4Video.dll",
                           "Qz2Video2.dll", "Qz4Video2.dll"})
    EXPECT_FALSE(fs::exists(BuildFolder() / name)) << name;
}

// The stream-join library is bound at load when it is there; without it the
// front end loads all the same.
TEST(Binding, TheStreamJoinLibraryIsBoundAtLoadWhenPresent) {
  for (bool present : {false, true}) {
    SCOPED_TRACE(present);
    {
      FrontEnd fe({}, present);
      ASSERT_NE(fe.module(), nullptr);
      EXPECT_EQ(GetModuleHandleA("Streamjoin.dll") != nullptr, present);
    }
    EXPECT_EQ(GetModuleHandleA("Streamjoin.dll"), nullptr);
  }
}

// A machine-wide counter that cannot be created fails the load.
TEST(Load, ACounterThatCannotBeCreatedFailsTheLoad) {
  OrvFailFileMappingCreation("MThread");
  {
    FrontEnd fe;
    EXPECT_EQ(fe.module(), nullptr);
  }
  OrvFailFileMappingCreation(nullptr);
  FrontEnd fe;
  EXPECT_NE(fe.module(), nullptr);
}

}  // namespace
}  // namespace encfront_test
