// Classes served by modules the registry names: CoCreateInstance loads the
// module of "CLSID\{...}\InprocServer32", and CoFreeUnusedLibraries frees
// it once its DllCanUnloadNow allows.
#include <gtest/gtest.h>

#include <string>

#include "peers.h"
#include "scoped_env.h"
#include "served_counter.h"
#include "win32/modules.h"
#include "win32/registry.h"

namespace {

using namespace comtest;

// The buffer has room for exactly the braced text and its terminator; the conversion returns 0
// when given one character less.
std::string GuidText(REFGUID g) {
  char text[CHARS_IN_GUID];
  OrvStringFromGUIDA(g, text, CHARS_IN_GUID);
  return text;
}

// A registry of its own for each test, where classes name their servers.
class RegistryServers : public ::testing::Test {
 protected:
  // Writes the path as the key's default value, which is what the null value name selects. A
  // failed ASSERT returns from this helper only, so the calling test would carry on.
  void Name(REFCLSID clsid, const std::string& path) {
    HKEY key = nullptr;
    const std::string name = "CLSID\\" + GuidText(clsid) + "\\InprocServer32";
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size counts the terminating null, so an empty path is stored as one byte.
    ASSERT_EQ(RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                             DWORD(path.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // Looks the module up by name without taking a reference, so asking does not itself keep the
  // module loaded.
  static bool Loaded() { return GetModuleHandleA(kServerModule) != nullptr; }
  static HRESULT Make(IServedCounter** out, REFCLSID clsid = CLSID_ServedCounter,
                      DWORD context = CLSCTX_INPROC_SERVER) {
    return CoCreateInstance(clsid, nullptr, context, IID_IServedCounter, reinterpret_cast<void**>(out));
  }

  // Members are built in this order, and registry_ takes its path from dir_, so dir_ must stay
  // first.
  orv::test::TempDir dir_{"comservers"};
  orv::test::ScopedEnv registry_{"ORV_REGISTRY", (dir_ / "registry").c_str()};
  const std::string server_ = orv::test::RequireBuiltProgram(kServerModule).string();
};

TEST_F(RegistryServers, TheModuleServesItsClassAndStaysWhileAnObjectLives) {
  Name(CLSID_ServedCounter, server_);
  ASSERT_FALSE(Loaded());
  IServedCounter* one = nullptr;
  IServedCounter* two = nullptr;
  ASSERT_EQ(Make(&one), S_OK);
  ASSERT_EQ(Make(&two), S_OK);
  EXPECT_EQ(one->Next(), 1);
  EXPECT_EQ(one->Next(), 2);
  EXPECT_EQ(two->Next(), 1);
  HMODULE module = GetModuleHandleA(kServerModule);
  ASSERT_NE(module, nullptr);
  // The function lives inside the module, so this pointer may be called only until the module is
  // freed.
  auto canUnloadNow =
      reinterpret_cast<LPFNCANUNLOADNOW>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
  ASSERT_NE(canUnloadNow, nullptr);

  // The module's count is 2 here, one for each object, and any count but zero gives S_FALSE.
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  CoFreeUnusedLibraries();
  ASSERT_TRUE(Loaded());
  one->Release();
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  CoFreeUnusedLibraries();
  ASSERT_TRUE(Loaded());
  EXPECT_EQ(two->Next(), 2);  // still its code
  two->Release();
  // Releasing the last object only makes unloading possible; the module stays until the
  // CoFreeUnusedLibraries call that follows.
  EXPECT_EQ(canUnloadNow(), S_OK);
  CoFreeUnusedLibraries();
  EXPECT_FALSE(Loaded());

  // Loaded again on demand.
  ASSERT_EQ(Make(&one), S_OK);
  EXPECT_TRUE(Loaded());
  EXPECT_EQ(one->Next(), 1);
  one->Release();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(Loaded());
}

TEST_F(RegistryServers, ALockedServerStaysWithoutObjects) {
  Name(CLSID_ServedCounter, server_);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_ServedCounter, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  // The factory does not add to the module's count, so this lock, which raises it from 0 to 1, is
  // what keeps the module loaded through the next call.
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  CoFreeUnusedLibraries();
  EXPECT_TRUE(Loaded());
  IServedCounter* counter = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IServedCounter, reinterpret_cast<void**>(&counter)), S_OK);
  EXPECT_EQ(counter->Next(), 1);
  counter->Release();
  // The count went 1 with the lock, 2 with the counter, 1 after its release, and is 0 from here.
  // The factory's release must still come before the unload, since it runs the module's code.
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory->Release();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(Loaded());
}

TEST_F(RegistryServers, WhatCannotServeTheClassIsReportedAndLeavesNothingLoaded) {
  const std::string folder = orv::test::RequireBuiltProgram(kServerModule).parent_path().string();
  // {0C4E0F6A-1B7D-4E55-9A0B-3D2C6E8F21nn}: one class per case.
  auto clsid = [](BYTE n) {
    // Only the last byte varies, so each n gets a registry key of its own. The number 9 is never
    // given a server and stands for the missing key.
    return CLSID{0x0C4E0F6A, 0x1B7D, 0x4E55, {0x9A, 0x0B, 0x3D, 0x2C, 0x6E, 0x8F, 0x21, n}};
  };
  Name(clsid(1), folder + "/NoSuchServer.dll");
  Name(clsid(2), folder + "/liborvcom.so");  // loads, but serves nothing
  Name(clsid(3), "");
  Name(CLSID_NotServed, server_);            // the module knows no such class
  // A working server is named for this class so that the last two cases can fail only because of
  // their context flags.
  Name(CLSID_ServedCounter, server_);
  struct Case {
    const char* what;
    CLSID clsid;
    DWORD context;
    HRESULT want;
  };
  const Case cases[] = {
      {"no key", clsid(9), CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
      {"a missing file", clsid(1), CLSCTX_INPROC_SERVER, CO_E_DLLNOTFOUND},
      {"no DllGetClassObject", clsid(2), CLSCTX_INPROC_SERVER, CO_E_ERRORINDLL},
      {"an empty path", clsid(3), CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
      {"a class the module refuses", CLSID_NotServed, CLSCTX_ALL, CLASS_E_CLASSNOTAVAILABLE},
      {"no in-process server asked for", CLSID_ServedCounter, CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
      {"handlers only", CLSID_ServedCounter, CLSCTX_INPROC_HANDLER, REGDB_E_CLASSNOTREG},
  };
  for (const Case& c : cases) {
    IServedCounter* counter = reinterpret_cast<IServedCounter*>(1);
    EXPECT_EQ(Make(&counter, c.clsid, c.context), c.want) << c.what;
    EXPECT_EQ(counter, nullptr) << c.what;
    // Nothing here calls CoFreeUnusedLibraries, so when the module itself refuses the class, the
    // failed creation must already have let go of it.
    EXPECT_FALSE(Loaded()) << c.what;
  }
}

// A class in the process's table is found before the registry's server.
class Local : public orv::com::Unknown<Local, IServedCounter> {
 public:
  void* Find(REFIID riid) {
    return IsEqualIID(riid, IID_IServedCounter) ? static_cast<IServedCounter*>(this) : nullptr;
  }
  // A served counter starts at 1 and counts up, so -1 tells which of the two classes answered.
  STDMETHODIMP_(int) Next() override { return -1; }
};

TEST_F(RegistryServers, TheClassTableComesFirst) {
  Name(CLSID_ServedCounter, server_);
  auto* factory = new orv::com::Factory<Local>;
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_ServedCounter, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  factory->Release();
  IServedCounter* counter = nullptr;
  ASSERT_EQ(Make(&counter), S_OK);
  EXPECT_EQ(counter->Next(), -1);
  // The table's factory answered, so the module named in the registry was not loaded at all.
  EXPECT_FALSE(Loaded());
  counter->Release();
  ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
  // With the table entry revoked, the same CLSID now reaches the registry's server, whose new
  // counter returns 1.
  ASSERT_EQ(Make(&counter), S_OK);
  EXPECT_EQ(counter->Next(), 1);
  counter->Release();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(Loaded());
}

}  // namespace
