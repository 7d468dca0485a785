/*
 * Loads small test libraries through the Win32 loader calls and checks their attach order,
 * reference counts, search folders, ordinals, resources and strings. The fixture gives each test a
 * temporary folder and names a log file in an environment variable; the base, user and refusing
 * libraries append a line to it at each entry call, and ReadLog returns those lines for
 * comparison. StillMapped asks the system's own loader whether a file is really gone. Loaded
 * libraries belong to the whole process, so a reference left on a shared one would keep its attach
 * line out of a later test's log.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "temp_folder.h"
#include "win32/win32.h"

namespace {

// A null module stands for the executable. The result has to end with a slash, because callers
// append a file name to it directly.
std::string ExeFolder() {
  char buf[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
  return std::string(OrvPathFolder(std::string(buf, n)));
}

// A log that was never created reads as an empty string, so a missing entry call shows up as a
// plain text difference.
std::string ReadLog(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// RTLD_NOLOAD makes dlopen return a handle only if the file is loaded already. That handle is a
// new reference, so it has to be closed again; otherwise the check itself would keep the library
// mapped.
bool StillMapped(const std::string& path) {
  void* h = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

// Each test records the entry routines of the test libraries in its own log.
class Modules : public ::testing::Test {
 protected:
  // The libraries read this variable at each entry call, so it has to be set before the first load
  // and stay set until the last free.
  void SetUp() override { setenv("ORV_TEST_ENTRY_LOG", log.c_str(), 1); }
  void TearDown() override { unsetenv("ORV_TEST_ENTRY_LOG"); }
  // Has to be declared before log: members are initialised in order of declaration, and log is
  // built from this folder.
  TempFolder dir;
  std::string log = dir / "entries.log";
};

// Returns null when the module has no such export, so a caller that is not sure of the name checks
// the result before calling it.
template <class F>
F Proc(HMODULE h, LPCSTR name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(h, name)));
}

TEST_F(Modules, TwoCopiesUnderTwoNamesKeepSeparateGlobals) {
  const std::string source = ExeFolder() + "OrvTestState.dll";
  const std::string one = dir / "CopyOne.dll", two = dir / "CopyTwo.dll";
  // Two files are needed because loading one file twice gives the same module, and with it a
  // single g_value.
  ASSERT_TRUE(CopyFileA(source.c_str(), one.c_str(), FALSE));
  ASSERT_TRUE(CopyFileA(source.c_str(), two.c_str(), FALSE));
  HMODULE a = LoadLibraryA(one.c_str());
  HMODULE b = LoadLibraryA(two.c_str());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  auto setA = Proc<void (*)(int)>(a, "StateSet");
  auto setB = Proc<void (*)(int)>(b, "StateSet");
  auto getA = Proc<int (*)()>(a, "StateGet");
  auto getB = Proc<int (*)()>(b, "StateGet");
  ASSERT_TRUE(setA && setB && getA && getB);
  setA(11);
  setB(22);
  EXPECT_EQ(getA(), 11);
  EXPECT_EQ(getB(), 22);
  // Each copy finds itself and its own resources.
  EXPECT_EQ(Proc<HMODULE (*)()>(a, "StateOwnModule")(), a);
  EXPECT_EQ(Proc<HMODULE (*)()>(b, "StateOwnModule")(), b);
  // The removal goes through the handle of one copy only. StateTableSize then looks from inside
  // each library and finds 0 bytes in the first and still 10 in the second.
  EXPECT_TRUE(OrvRemoveResource(a, "BIN", "QTABLE"));
  EXPECT_EQ(Proc<DWORD (*)(LPCSTR)>(a, "StateTableSize")("QTABLE"), 0u);
  EXPECT_EQ(Proc<DWORD (*)(LPCSTR)>(b, "StateTableSize")("QTABLE"), 10u);
  char name[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(b, name, MAX_PATH), 0u);
  EXPECT_EQ(std::string(name), two);
  // A loaded module is found by its file name in any letter case, or by its full path.
  EXPECT_EQ(GetModuleHandleA("copyone.dll"), a);
  EXPECT_EQ(GetModuleHandleA(two.c_str()), b);
  EXPECT_TRUE(FreeLibrary(a));
  EXPECT_TRUE(FreeLibrary(b));
  EXPECT_FALSE(StillMapped(one));
  EXPECT_FALSE(StillMapped(two));
  // What the copies registered went with them.
  EXPECT_EQ(FindResourceA(b, "QTABLE", "BIN"), nullptr);
  EXPECT_EQ(GetProcAddress(b, MAKEINTRESOURCE(2)), nullptr);
  EXPECT_EQ(GetModuleHandleA("CopyOne.dll"), nullptr);
}

TEST_F(Modules, ImportsAttachFirstAndDetachLast) {
  HMODULE user = LoadLibraryA("OrvTestUser.dll");  // bare name: beside the executable
  ASSERT_NE(user, nullptr) << GetLastError();
  EXPECT_EQ(ReadLog(log), "base attach\nuser attach\n");
  // g_baseCountAtAttach starts at -1, so 1 proves both that the user's entry routine ran and that
  // the base had attached once before it.
  EXPECT_EQ(Proc<int (*)()>(user, "BaseCountSeenAtAttach")(), 1);
  // GetProcAddress finds only the module's own exports.
  EXPECT_EQ(GetProcAddress(user, "BaseAttachCount"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
  HMODULE base = GetModuleHandleA("OrvTestBase");
  ASSERT_NE(base, nullptr);
  EXPECT_NE(GetProcAddress(base, "BaseAttachCount"), nullptr);
  // A second load of either attaches nothing again.
  HMODULE again = LoadLibraryA("OrvTestUser.dll");
  EXPECT_EQ(again, user);
  // The user library now has two references. The base has this one besides the import, which is
  // why it outlives the user below and detaches only when base2 is freed.
  HMODULE base2 = LoadLibraryA("OrvTestBase.dll");
  EXPECT_EQ(base2, base);
  EXPECT_EQ(ReadLog(log), "base attach\nuser attach\n");
  EXPECT_TRUE(FreeLibrary(again));
  EXPECT_TRUE(FreeLibrary(user));
  // The user is gone; the base stays while its own reference does.
  EXPECT_EQ(ReadLog(log), "base attach\nuser attach\nuser detach\n");
  EXPECT_TRUE(FreeLibrary(base2));
  EXPECT_EQ(ReadLog(log), "base attach\nuser attach\nuser detach\nbase detach\n");
  EXPECT_FALSE(StillMapped(ExeFolder() + "OrvTestUser.dll"));
  EXPECT_FALSE(StillMapped(ExeFolder() + "OrvTestBase.dll"));
  EXPECT_FALSE(FreeLibrary(user));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(Modules, RefusedAttachFailsTheLoadAndUnloadsEverything) {
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA("OrvTestRefuse.dll"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DLL_INIT_FAILED));
  // The library that returned FALSE still gets a detach call. The base follows it out, since only
  // the failed load had brought it in.
  EXPECT_EQ(ReadLog(log), "base attach\nrefuse attach\nrefuse detach\nbase detach\n");
  EXPECT_FALSE(StillMapped(ExeFolder() + "OrvTestRefuse.dll"));
  EXPECT_FALSE(StillMapped(ExeFolder() + "OrvTestBase.dll"));
  EXPECT_EQ(GetModuleHandleA("OrvTestRefuse.dll"), nullptr);
  // A library that was loaded before stays loaded and attached once.
  HMODULE base = LoadLibraryA("OrvTestBase.dll");
  ASSERT_NE(base, nullptr);
  // This time the test holds a reference to the base, so undoing the failed load must neither
  // detach it nor raise its attach count.
  EXPECT_EQ(LoadLibraryA("OrvTestRefuse.dll"), nullptr);
  EXPECT_TRUE(StillMapped(ExeFolder() + "OrvTestBase.dll"));
  EXPECT_EQ(Proc<int (*)()>(base, "BaseAttachCount")(), 1);
  FreeLibrary(base);
}

// A thread that a library started runs that library's code: freeing the
// library's last reference must not take the code away under it.
using StartWorkerProc = HANDLE (*)(HANDLE started, HANDLE go, LONG volatile* ran);

TEST_F(Modules, ALibraryStaysLoadedWhileAThreadItStartedRuns) {
  const std::string copy = dir / "Worker.dll";
  // A copy under its own path keeps the StillMapped checks independent of tests that load
  // OrvTestState.dll itself.
  ASSERT_TRUE(CopyFileA((ExeFolder() + "OrvTestState.dll").c_str(), copy.c_str(), FALSE));
  HMODULE h = LoadLibraryA(copy.c_str());
  ASSERT_NE(h, nullptr);
  auto start = Proc<StartWorkerProc>(h, "StateStartWorker");
  ASSERT_NE(start, nullptr);
  HANDLE started = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  LONG volatile ran = 0;
  HANDLE worker = start(started, go, &ran);
  ASSERT_NE(worker, nullptr);
  // Succeeds although the library stays mapped: the caller's reference is given back, while the
  // running thread still holds the code.
  EXPECT_TRUE(FreeLibrary(h));
  // Started or not yet, the worker is bound to run the library's code.
  ASSERT_TRUE(StillMapped(copy)) << "unloaded while its thread still runs";
  SetEvent(go);
  // The unload has to be complete by the time the handle is signalled, because StillMapped is
  // asked after this wait with no further delay. The wait also keeps ran, a local variable that
  // the worker writes, alive long enough.
  ASSERT_EQ(WaitForSingleObject(worker, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(ran, 1);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(worker, &code));
  EXPECT_EQ(code, 7u);
  // The thread's end took the last reference: the library is gone, and so
  // is what it registered.
  EXPECT_FALSE(StillMapped(copy));
  EXPECT_EQ(GetModuleHandleA(copy.c_str()), nullptr);
  CloseHandle(worker);
  CloseHandle(go);
  CloseHandle(started);
}

TEST_F(Modules, AnAbandonedThreadKeepsItsLibraryLoaded) {
  // This copy stays mapped after the test ends, so it has a file name that no other test uses.
  const std::string copy = dir / "Abandoned.dll";
  ASSERT_TRUE(CopyFileA((ExeFolder() + "OrvTestState.dll").c_str(), copy.c_str(), FALSE));
  HMODULE h = LoadLibraryA(copy.c_str());
  ASSERT_NE(h, nullptr);
  HANDLE started = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  LONG volatile ran = 0;
  HANDLE worker = Proc<StartWorkerProc>(h, "StateStartWorker")(started, go, &ran);
  ASSERT_NE(worker, nullptr);
  // Once it runs the library's code, the thread is terminated: its handle
  // is signalled at once, but the thread stays at its next wait, inside
  // the library's frames, for good.
  ASSERT_EQ(WaitForSingleObject(started, INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(TerminateThread(worker, 3));
  ASSERT_EQ(WaitForSingleObject(worker, INFINITE), WAIT_OBJECT_0);
  // Gives back the only reference the test holds. What keeps the file mapped after this is the
  // stopped thread, whose frames still lie in the library.
  EXPECT_TRUE(FreeLibrary(h));
  EXPECT_TRUE(StillMapped(copy));
  CloseHandle(worker);
  CloseHandle(go);
  CloseHandle(started);
}

TEST_F(Modules, ConcurrentLoadsAttachAndDetachInPairs) {
  constexpr int kThreads = 4, kRounds = 20;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      // Four threads with 20 rounds each make 80 pairs of load and free. Depending on how they
      // overlap, a load either attaches the library or only adds a reference.
      for (int i = 0; i < kRounds; ++i) {
        HMODULE h = LoadLibraryA("OrvTestUser.dll");
        if (!h || !GetProcAddress(h, "BaseCountSeenAtAttach") || !FreeLibrary(h)) ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Whatever the interleaving, the log must read as one loader at work:
  // the import attached before and detached after its user, never twice.
  bool base = false, user = false;
  // Replays the log with two flags. From both false, "base attach" sets base, "user attach" needs
  // base and sets user, "user detach" clears user, and "base detach" needs user to be clear
  // already. A repeated or misplaced line fails at its own event number.
  std::istringstream lines(ReadLog(log));
  int events = 0;
  for (std::string line; std::getline(lines, line); ++events) {
    SCOPED_TRACE(testing::Message() << "event " << events << ": " << line);
    if (line == "base attach") {
      EXPECT_FALSE(base);
      base = true;
    } else if (line == "user attach") {
      EXPECT_TRUE(base && !user);
      user = true;
    } else if (line == "user detach") {
      EXPECT_TRUE(user);
      user = false;
    } else if (line == "base detach") {
      EXPECT_TRUE(base && !user);
      base = false;
    } else {
      ADD_FAILURE() << "unexpected line";
    }
  }
  // One full cycle writes four lines, the least possible when all loads overlap. With no overlap,
  // 80 loads would write 320.
  EXPECT_GE(events, 4);
  EXPECT_FALSE(base || user);
  EXPECT_FALSE(StillMapped(ExeFolder() + "OrvTestUser.dll"));
}

TEST_F(Modules, BareNamesAreLookedForBesideTheCaller) {
  // A copy of the state library in its own folder loads a bare name from
  // that folder before the executable's.
  const std::string exe = ExeFolder();
  ASSERT_TRUE(CopyFileA((exe + "OrvTestState.dll").c_str(), (dir / "Loader.dll").c_str(), FALSE));
  // The base library is copied under a new name, so that no file of that name lies beside the
  // executable.
  ASSERT_TRUE(CopyFileA((exe + "OrvTestBase.dll").c_str(), (dir / "OnlyHere.dll").c_str(), FALSE));
  HMODULE loader = LoadLibraryA((dir / "Loader.dll").c_str());
  ASSERT_NE(loader, nullptr);
  EXPECT_EQ(LoadLibraryA("OnlyHere.dll"), nullptr);  // not beside the executable
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
  // StateLoadBeside calls LoadLibraryA from inside Loader.dll. That makes the library the caller,
  // so its folder is searched first; the direct call above came from the executable.
  auto loadBeside = Proc<HMODULE (*)(LPCSTR)>(loader, "StateLoadBeside");
  HMODULE here = loadBeside("OnlyHere");  // ".dll" is assumed
  ASSERT_NE(here, nullptr);
  char name[MAX_PATH];
  GetModuleFileNameA(here, name, MAX_PATH);
  EXPECT_EQ(std::string(name), dir / "OnlyHere.dll");
  // Names it does not have come from the executable's folder.
  HMODULE user = loadBeside("OrvTestUser.dll");
  ASSERT_NE(user, nullptr);
  GetModuleFileNameA(user, name, MAX_PATH);
  EXPECT_EQ(std::string(name), exe + "OrvTestUser.dll");
  FreeLibrary(user);
  FreeLibrary(here);
  FreeLibrary(loader);
}

TEST_F(Modules, OrdinalsComeFromTheDefFile) {
  HMODULE h = LoadLibraryA("OrvTestState.dll");
  ASSERT_NE(h, nullptr);
  // MAKEINTRESOURCE puts the ordinal in the pointer argument itself, and GetProcAddress then looks
  // it up by number and not as a name.
  auto set = reinterpret_cast<void (*)(int)>(reinterpret_cast<void*>(GetProcAddress(h, MAKEINTRESOURCE(1))));
  auto get = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(h, MAKEINTRESOURCE(2))));
  ASSERT_TRUE(set && get);
  EXPECT_EQ(reinterpret_cast<FARPROC>(get), GetProcAddress(h, "StateGet"));
  set(5);
  EXPECT_EQ(get(), 5);
  EXPECT_EQ(reinterpret_cast<FARPROC>(GetProcAddress(h, MAKEINTRESOURCE(3))), GetProcAddress(h, "StateOwnModule"));
  EXPECT_EQ(GetProcAddress(h, MAKEINTRESOURCE(99)), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
  EXPECT_EQ(GetProcAddress(h, "NoSuchExport"), nullptr);
  EXPECT_EQ(OrvMissingDefExports(h, ORV_WIN32_TEST_SOURCE_DIR "/lib_state.def"), std::vector<std::string>{});
  // The check names what is missing.
  std::string def = dir / "extra.def";
  // The temporary stream is closed at the end of this statement, so the file is complete before it
  // is read. The quoted name and the trailing comment test the parser: only StateGone, without its
  // quotes, may be reported.
  std::ofstream(def) << "LIBRARY X\nEXPORTS\n  StateGet @2\n  \"StateGone\" @9 ; comment\n";
  EXPECT_EQ(OrvMissingDefExports(h, def.c_str()), std::vector<std::string>{"StateGone"});
  // A .def file that cannot be opened gives one entry, so that it is not mistaken for a file with
  // nothing missing.
  EXPECT_EQ(OrvMissingDefExports(h, (dir / "none.def").c_str()).size(), 1u);
  FreeLibrary(h);
  EXPECT_EQ(GetProcAddress(h, "StateGet"), nullptr);  // unloaded
}

TEST_F(Modules, ResourcesAreFoundByTypeAndName) {
  HMODULE h = LoadLibraryA("OrvTestState.dll");
  ASSERT_NE(h, nullptr);
  const unsigned char expected[] = {0x00, 0x01, 0x02, 0x03, 0xfe, 0xff, 0x10, 0x20, 0x30, 0x40};
  // Both spellings must find the same ten bytes, since resource names are matched without regard
  // to letter case.
  for (LPCSTR name : {"QTABLE", "qtable"}) {
    HRSRC r = FindResourceA(h, name, "BIN");
    ASSERT_NE(r, nullptr) << name;
    EXPECT_EQ(SizeofResource(h, r), sizeof expected);
    HGLOBAL g = LoadResource(h, r);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(memcmp(LockResource(g), expected, sizeof expected), 0);
    FreeResource(g);
  }
  // Integer names, also written "#7".
  HRSRC byInt = FindResourceA(h, MAKEINTRESOURCE(7), "BIN");
  ASSERT_NE(byInt, nullptr);
  EXPECT_EQ(FindResourceA(h, "#7", "bin"), byInt);
  EXPECT_NE(FindResourceA(h, "StringsAgain", RT_RCDATA), nullptr);  // an integer type
  // The two errors tell how far the search got: here no resource has the type at all, while below
  // the type "BIN" exists but has no "OTHER".
  EXPECT_EQ(FindResourceA(h, "QTABLE", RT_DIALOG), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_TYPE_NOT_FOUND));
  EXPECT_EQ(FindResourceA(h, "OTHER", "BIN"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(FindResourceA(nullptr, "QTABLE", "BIN"), nullptr);  // not the executable's
  // A removed resource is not found; a stale handle to it is refused.
  HRSRC r = FindResourceA(h, "QTABLE", "BIN");
  EXPECT_TRUE(OrvRemoveResource(h, "BIN", "QTABLE"));
  EXPECT_FALSE(OrvRemoveResource(h, "BIN", "QTABLE"));
  EXPECT_EQ(FindResourceA(h, "QTABLE", "BIN"), nullptr);
  EXPECT_EQ(LoadResource(h, r), nullptr);
  EXPECT_EQ(SizeofResource(h, r), 0u);
  FreeLibrary(h);
  // Loaded afresh, the library registers its resources again.
  h = LoadLibraryA("OrvTestState.dll");
  // The removal above changed only the loaded instance, so the new load has the resource again.
  EXPECT_NE(FindResourceA(h, "QTABLE", "BIN"), nullptr);
  FreeLibrary(h);
}

TEST_F(Modules, StringTablesLoadWholeOrCut) {
  HMODULE h = LoadLibraryA("OrvTestState.dll");
  ASSERT_NE(h, nullptr);
  struct Case {
    UINT id;
    // Counts the terminator: 6 holds "Plain" and a zero. Each Japanese character here takes 3
    // bytes in UTF-8, so 8 leaves 7 bytes for text, and two characters with 6 bytes fit.
    int room;
    const char* text;
  } cases[] = {
      {1, 100, "Plain text to the end of the line"},
      {1, 6, "Plain"},
      {2, 100, "Quoted: tab\there, newline\n, quote \" and backslash \\"},
      {3, 100, "エンコードを開始できません。"},
      {3, 8, "エン"},  // cut between characters, never inside one
      {4, 100, ""},
  };
  for (const auto& c : cases) {
    char buf[128];
    // Filled with 'x' so that a missing terminator shows up as extra characters in the comparison.
    memset(buf, 'x', sizeof buf);
    int n = LoadStringA(h, c.id, buf, c.room);
    EXPECT_EQ(std::string(buf), c.text) << c.id << "/" << c.room;
    EXPECT_EQ(n, int(strlen(c.text)));
  }
  const char* direct = nullptr;
  // With a size of 0, LoadStringA copies nothing and stores the address of the string in the
  // pointer that the buffer argument points to. The return value is still the length, 33.
  EXPECT_EQ(LoadStringA(h, 1, reinterpret_cast<LPSTR>(&direct), 0), 33);
  EXPECT_STREQ(direct, "Plain text to the end of the line");
  EXPECT_TRUE(OrvRemoveString(h, 1));
  char buf[8];
  // An empty string such as number 4 gives 0 too, so the return value alone does not tell an empty
  // string from an absent one.
  EXPECT_EQ(LoadStringA(h, 1, buf, 8), 0);
  FreeLibrary(h);
}

// Resources and strings given in several languages: the user's is chosen.
TEST(ResourceLanguages, FollowTheUsersLocale) {
  static const char kJapanese[] = "ja", kEnglish[] = "en", kNeutral[] = "nt";
  static const char kStringsJa[] = "40 \"日本語\"\n41 \"のみ\"\n", kStringsEn[] = "40 \"English\"\n";
  const LANGID ja = MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT), en = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
  // The first argument is an address inside the executable, which ties the entries to that module;
  // the lookups below find them by passing a null module.
  OrvRegisterResourceIn(kJapanese, "LANGTEST", "BOTH", ja, kJapanese, 2);
  OrvRegisterResourceIn(kJapanese, "LANGTEST", "BOTH", en, kEnglish, 2);
  OrvRegisterResourceIn(kJapanese, "LANGTEST", "JAPANESE", ja, kJapanese, 2);
  // This name has no English entry, so an English user gets the neutral "nt" while a Japanese user
  // gets "ja".
  OrvRegisterResourceIn(kJapanese, "LANGTEST", "NEUTRAL", LANG_NEUTRAL, kNeutral, 2);
  OrvRegisterResourceIn(kJapanese, "LANGTEST", "NEUTRAL", ja, kJapanese, 2);
  // The length leaves out the terminating zero of the array.
  OrvRegisterStringTableTextIn(kJapanese, ja, kStringsJa, sizeof kStringsJa - 1);
  OrvRegisterStringTableTextIn(kJapanese, en, kStringsEn, sizeof kStringsEn - 1);
  // The entries are registered with 2 bytes, but reading them as a C string works because the
  // arrays behind them end in a zero.
  auto find = [](LPCSTR name) {
    HRSRC r = FindResourceA(nullptr, name, "LANGTEST");
    return r ? std::string(static_cast<const char*>(LockResource(LoadResource(nullptr, r)))) : std::string();
  };
  auto text = [](UINT id) {
    char buf[32];
    LoadStringA(nullptr, id, buf, sizeof buf);
    return std::string(buf);
  };
  struct Case {
    const char* lcAll;
    const char* lang;
    LANGID user;
    const char* both;
    const char* neutral;
    const char* string40;
  } cases[] = {
      {nullptr, "ja_JP.UTF-8", ja, "ja", "ja", "日本語"},
      {nullptr, "en_US.UTF-8", en, "en", "nt", "English"},
      {nullptr, "C", en, "en", "nt", "English"},
      {nullptr, nullptr, en, "en", "nt", "English"},
      {nullptr, "de_DE.UTF-8", en, "en", "nt", "English"},
      {"ja_JP.UTF-8", "en_US.UTF-8", ja, "ja", "ja", "日本語"},  // LC_ALL first
  };
  // The locale changes from case to case within one process, so the language has to be worked out
  // anew for each call and not kept from the first.
  for (const Case& c : cases) {
    c.lcAll ? setenv("LC_ALL", c.lcAll, 1) : unsetenv("LC_ALL");
    c.lang ? setenv("LANG", c.lang, 1) : unsetenv("LANG");
    const std::string where = std::string(c.lcAll ? c.lcAll : "-") + "/" + (c.lang ? c.lang : "-");
    EXPECT_EQ(GetUserDefaultUILanguage(), c.user) << where;
    EXPECT_EQ(find("BOTH"), c.both) << where;
    EXPECT_EQ(find("NEUTRAL"), c.neutral) << where;
    EXPECT_EQ(find("JAPANESE"), "ja") << where << ": the only one there is";
    EXPECT_EQ(text(40), c.string40) << where;
    // The English table has number 40 but not 41, so the fallback to Japanese works for each
    // string and not for a whole table.
    EXPECT_EQ(text(41), "のみ") << where;
  }
  unsetenv("LC_ALL");
  unsetenv("LANG");
  EXPECT_NE(FindResourceExA(nullptr, "LANGTEST", "JAPANESE", ja), nullptr);
  // An explicit language is matched strictly: FindResourceExA does not fall back to the Japanese
  // entry as FindResourceA does.
  EXPECT_EQ(FindResourceExA(nullptr, "LANGTEST", "JAPANESE", en), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_LANG_NOT_FOUND));
  LANGID parsed = 0;
  EXPECT_TRUE(OrvLanguageFromName("0x0411", &parsed));
  // MAKELANGID puts the sublanguage above the low ten bits: 1 << 10 is 0x400, and with 0x11 for
  // Japanese that makes 0x0411.
  EXPECT_EQ(parsed, ja);
  EXPECT_FALSE(OrvLanguageFromName("xx", &parsed));
}

TEST_F(Modules, HandlesAndFileNames) {
  HMODULE exe = GetModuleHandleA(nullptr);
  ASSERT_NE(exe, nullptr);
  char buf[MAX_PATH];
  DWORD n = GetModuleFileNameA(exe, buf, MAX_PATH);
  char self[MAX_PATH];
  ssize_t len = readlink("/proc/self/exe", self, sizeof self);
  ASSERT_GT(len, 0);
  // readlink writes no terminator, so the string is built from its returned length.
  EXPECT_EQ(std::string(buf, n), std::string(self, size_t(len)));
  EXPECT_EQ(GetModuleHandleA(std::string(OrvPathFileName(buf)).c_str()), exe);
  EXPECT_EQ(OrvModuleFromAddress(reinterpret_cast<const void*>(&ExeFolder)), exe);
  // The platform layer's own module.
  HMODULE platform = OrvModuleFromAddress(reinterpret_cast<const void*>(&CreateFileA));
  ASSERT_NE(platform, nullptr);
  EXPECT_NE(platform, exe);
  EXPECT_EQ(GetModuleHandleA("liborvwin32.so"), platform);
  // The name here is the mangled C++ one that the linker uses. Plain names are looked up in the
  // SystemLibraries test below.
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(platform, "_Z11CreateFileAPKcjjP20_SECURITY_ATTRIBUTESjjPv")),
            reinterpret_cast<void*>(&CreateFileA));
  // A short buffer gets a cut, terminated name.
  char small[5];
  // A cut name returns the full buffer size, 5, and not the 4 characters that were written before
  // the terminator.
  EXPECT_EQ(GetModuleFileNameA(exe, small, sizeof small), 5u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(strlen(small), 4u);
  EXPECT_EQ(GetModuleHandleA("NotLoaded.dll"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
  int local = 0;
  // The address of a local variable lies in no loaded module, so it is refused as a handle and the
  // length is 0.
  EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(&local), buf, MAX_PATH), 0u);
  EXPECT_EQ(LoadLibraryA((dir / "missing.dll").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
  // A file that is not a shared object.
  std::ofstream(dir / "junk.dll") << "not a library";
  // The file exists but cannot be loaded, and it gives the same error as a missing one.
  EXPECT_EQ(LoadLibraryA((dir / "junk.dll").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
}

}  // namespace

namespace {

TEST(SystemLibraries, AreThePlatformLayer) {
  HMODULE platform = OrvModuleFromAddress(reinterpret_cast<const void*>(&CreateFileA));
  for (const char* name : {"kernel32.dll", "KERNEL32", "advapi32.dll", "User32.DLL"}) {
    // These names need no files of their own: with or without ".dll", and in any letter case, they
    // give the module that holds CreateFileA.
    EXPECT_EQ(LoadLibraryA(name), platform) << name;
    EXPECT_EQ(GetModuleHandleA(name), platform) << name;
  }
  HMODULE k = LoadLibraryA("kernel32.dll");
  // Looked up by plain name, as a caller that binds at run time does.
  auto freeSpace = reinterpret_cast<BOOL (*)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER)>(
      reinterpret_cast<void*>(GetProcAddress(k, "GetDiskFreeSpaceExA")));
  ASSERT_EQ(reinterpret_cast<void*>(freeSpace), reinterpret_cast<void*>(&GetDiskFreeSpaceExA));
  ULARGE_INTEGER avail{};
  EXPECT_TRUE(freeSpace("/", &avail, nullptr, nullptr));
  EXPECT_NE(GetProcAddress(k, "RegQueryValueExA"), nullptr);
  EXPECT_EQ(GetProcAddress(k, "NoSuchFunction"), nullptr);
  static int calls = 0;
  // The plus sign turns the lambda into a plain function pointer, which works only because it
  // captures nothing; calls is static so that the lambda can still reach it. The result of 1 below
  // shows that the registered function itself was called.
  OrvRegisterSystemExport("OrvTestExtra", reinterpret_cast<FARPROC>(+[]() { return ++calls; }));
  auto extra = GetProcAddress(k, "OrvTestExtra");
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(extra(), 1);
  EXPECT_TRUE(FreeLibrary(k));
  EXPECT_EQ(LoadLibraryA("kernel32.dll"), platform);  // it never goes away
}

}  // namespace
