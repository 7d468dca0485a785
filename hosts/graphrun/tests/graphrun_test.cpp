// graphrun register and unregister: a module registered into a registry of
// the test's own by the program is found by this process's mapper at its
// merit and made through CoCreateInstance from the module the registry
// names; unregister removes the class and the filter; failures say what
// went wrong and exit non-zero.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dshow/dshow.h"
#include "peers.h"
#include "scoped_env.h"
#include "test_filter_module.h"
#include "win32/modules.h"
#include "win32/registry.h"

namespace {

namespace test = orv::test;
using namespace orv::dshowtest;

// Gives each test its own folder and registry file, so registrations made by one test are not seen
// by another or by the user's registry.
class Graphrun : public ::testing::Test {
 protected:
  // The variable is set for the child process only. A test that wants to read the same registry in
  // its own process must set ORV_REGISTRY itself, as the tests below do with ScopedEnv.
  test::RunResult Run(const std::vector<std::string>& args, const std::string& registry) {
    test::RunOptions options;
    options.workDir = dir_.path();
    options.env = {{"ORV_REGISTRY", registry}};
    std::vector<std::string> argv{program_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::RunCommand(argv, options);
  }
  test::RunResult Run(const std::vector<std::string>& args) { return Run(args, registry_); }

  // The filters the mapper lists at a merit and above, by name.
  static std::vector<std::pair<std::string, CLSID>> Listed(DWORD merit) {
    // Stays empty when the mapper cannot be made or the enumeration does not return S_OK.
    std::vector<std::pair<std::string, CLSID>> out;
    IFilterMapper* mapper = nullptr;
    if (CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                         reinterpret_cast<void**>(&mapper)) != S_OK)
      return out;
    IEnumRegFilters* e = nullptr;
    // Null GUIDs and FALSE flags put no condition on pins or media types, which leaves the merit
    // as the only limit.
    if (mapper->EnumMatchingFilters(&e, merit, FALSE, GUID{}, GUID{}, FALSE, FALSE, GUID{}, GUID{}) == S_OK) {
      REGFILTER* r = nullptr;
      ULONG got = 0;
      // Asks for one filter at a time; at the end of the list Next no longer returns S_OK and the
      // loop stops.
      while (e->Next(1, &r, &got) == S_OK && got == 1) {
        std::string name;
        // Keeps the low byte of each wide character, which is enough for the plain ASCII name
        // compared below.
        for (const WCHAR* c = r->Name; *c; ++c) name += char(*c);
        out.push_back({name, r->Clsid});
        // The caller owns each REGFILTER, so it is freed here, after the name and class id have
        // been copied out of it.
        CoTaskMemFree(r);
      }
      e->Release();
    }
    mapper->Release();
    return out;
  }
  // Looks for the class's key in the registry directly, without the mapper, so a class entry left
  // behind is noticed even when no filter is listed. It reads this process's registry, so
  // ORV_REGISTRY must be set before the call.
  static bool ClassKeyExists() {
    char guid[CHARS_IN_GUID];
    OrvStringFromGUIDA(CLSID_OrvTestFilter, guid, CHARS_IN_GUID);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, (std::string("CLSID\\") + guid).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      return false;
    RegCloseKey(key);
    return true;
  }

  // Must stay declared above registry_, whose initializer builds its path from this folder.
  test::TempDir dir_{"graphrun"};
  const std::string registry_ = (dir_ / "registry").string();
  const test::fs::path program_ = test::RequireBuiltProgram("graphrun");
  const std::string module_ = test::RequireBuiltProgram(kTestFilterModule).string();
};

TEST_F(Graphrun, AModuleRegisteredInOneProcessIsFoundAndMadeInAnother) {
  // A bare name is the module beside the program.
  const auto registered = Run({"register", kTestFilterModule});
  ASSERT_TRUE(registered.ok()) << registered.Describe();
  // The program prints the path the loaded module reports, so the full path appears although a
  // bare name was given.
  EXPECT_EQ(registered.out, "registered " + module_ + "\n");
  EXPECT_EQ(registered.err, "");

  // From here on this process reads the registry file that the child wrote.
  test::ScopedEnv registry("ORV_REGISTRY", registry_.c_str());
  OrvRegisterMediaClasses();
  const auto listed = Listed(kTestFilterMerit);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].first, "Orv Test Filter");
  EXPECT_TRUE(IsEqualCLSID(listed[0].second, CLSID_OrvTestFilter));
  // The filter is listed at kTestFilterMerit but not one above it, which pins its registered merit
  // to exactly that value.
  EXPECT_TRUE(Listed(kTestFilterMerit + 1).empty());

  // The module must not be loaded here yet; otherwise the creation below would not show that it
  // was found through the registry.
  ASSERT_EQ(GetModuleHandleA(kTestFilterModule), nullptr);
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(CoCreateInstance(listed[0].second, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&filter)),
            S_OK);
  CLSID made{};
  EXPECT_EQ(filter->GetClassID(&made), S_OK);
  EXPECT_TRUE(IsEqualCLSID(made, CLSID_OrvTestFilter));
  IPin* pin = nullptr;
  ASSERT_EQ(filter->FindPin(kTestFilterOutput, &pin), S_OK);
  // FindPin returned a reference. It is given back now so that the later release of the filter
  // leaves nothing holding the module.
  pin->Release();

  // The module stays while its filter lives, and goes with it.
  HMODULE module = GetModuleHandleA(kTestFilterModule);
  // GetModuleHandleA takes no reference on the module, so holding this handle does not keep it
  // loaded and spoil the unload check.
  ASSERT_NE(module, nullptr);
  auto canUnloadNow =
      reinterpret_cast<LPFNCANUNLOADNOW>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
  ASSERT_NE(canUnloadNow, nullptr);
  // S_FALSE means the module still has live objects, which is why the CoFreeUnusedLibraries call
  // that follows has to leave it loaded.
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  CoFreeUnusedLibraries();
  EXPECT_NE(GetModuleHandleA(kTestFilterModule), nullptr);
  filter->Release();
  CoFreeUnusedLibraries();
  // The module is gone now, so neither its handle nor the canUnloadNow pointer may be used past
  // this point.
  EXPECT_EQ(GetModuleHandleA(kTestFilterModule), nullptr);

  // Unregistering by path removes the class and the filter.
  const auto unregistered = Run({"unregister", module_});
  ASSERT_TRUE(unregistered.ok()) << unregistered.Describe();
  EXPECT_EQ(unregistered.out, "unregistered " + module_ + "\n");
  // Merit 0 is the lowest threshold, so an empty list means no filter of whatever merit remains.
  EXPECT_TRUE(Listed(0).empty());
  EXPECT_FALSE(ClassKeyExists());
  // Since the module was unloaded above, creation depends on the registry entry again and fails
  // once that is removed.
  EXPECT_EQ(CoCreateInstance(CLSID_OrvTestFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&filter)),
            REGDB_E_CLASSNOTREG);
}

TEST_F(Graphrun, EachFailureExitsNonZeroWithOneLineSayingWhat) {
  // A module that loads but has no DllRegisterServer, to reach the failure after loading and
  // before the call.
  const std::string noEntries = test::RequireBuiltProgram("ComTestServer.dll").string();
  // A registry that cannot be written: its folder is a file.
  test::WriteFile(dir_ / "file", {});
  const std::string unwritable = (dir_ / "file" / "registry").string();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string registry;
    std::string error;
  };
  // Each error is the expected start of standard error. The "no command" row gives only the first
  // words of the long usage text; the others give the whole line. A result with no known text,
  // such as 0x80070002 here, is printed as the bare number.
  const Case cases[] = {
      {"no command", {}, registry_, "usage: graphrun <command>"},
      {"an unknown command", {"render", "x"}, registry_,
       "graphrun: unknown command render (graphrun --help lists them)\n"},
      {"no module", {"register"}, registry_, "graphrun: usage: graphrun register MODULE\n"},
      {"two modules", {"unregister", "a.ax", "b.ax"}, registry_, "graphrun: usage: graphrun unregister MODULE\n"},
      {"a missing module", {"register", "NoSuchFilter.ax"}, registry_, "graphrun: cannot load NoSuchFilter.ax\n"},
      {"a module without the entry", {"register", noEntries}, registry_,
       "graphrun: " + noEntries + " exports no DllRegisterServer\n"},
      {"a registration that fails", {"register", module_}, unwritable,
       "graphrun: DllRegisterServer of " + module_ + " failed with 0x80004005: Unspecified error.\n"},
      {"nothing to unregister", {"unregister", module_}, registry_,
       "graphrun: DllUnregisterServer of " + module_ + " failed with 0x80070002\n"},
  };
  for (const Case& c : cases) {
    const auto r = Run(c.args, c.registry);
    EXPECT_EQ(r.exitCode, 1) << c.what << ": " << r.Describe();
    EXPECT_EQ(r.out, "") << c.what;
    // Compares only as many characters as the row expects; a shorter output gives a shorter
    // substring and so a mismatch.
    EXPECT_EQ(r.err.substr(0, c.error.size()), c.error) << c.what;
  }
  // None of them registered anything.
  test::ScopedEnv registry("ORV_REGISTRY", registry_.c_str());
  // Covers the rows run against registry_; the unwritable row used a different path.
  OrvRegisterMediaClasses();
  EXPECT_TRUE(Listed(0).empty());
  EXPECT_FALSE(ClassKeyExists());
}

TEST_F(Graphrun, HelpListsTheCommands) {
  for (const char* help : {"--help", "-h", "help"}) {
    const auto r = Run({help});
    ASSERT_TRUE(r.ok()) << help;
    // The two leading spaces matter: without them "register MODULE" would also be found inside
    // "unregister MODULE".
    EXPECT_NE(r.out.find("  register MODULE"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  unregister MODULE"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ORV_REGISTRY"), std::string::npos) << r.out;
  }
  // Help after a command name is answered from the table, before the command could take the word
  // for a module.
  const auto r = Run({"register", "--help"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.out.rfind("usage: graphrun register MODULE\n", 0), 0u) << r.out;
}

}  // namespace
