// The plug-in with the real front end of build/bin: the load takes the
// process's one encode session and the unload gives it back.
#include <gtest/gtest.h>

#include <string>

#include "encfront/encfront.h"
#include "hosts/hoxhost/host.h"
#include "peers.h"
#include "scoped_env.h"
#include "win32/win32.h"

namespace {

TEST(PluginWithTheFrontEnd, LoadOpensTheSessionAndUnloadClosesIt) {
  orv::test::TempDir dir("hoxfront");
  orv::test::ScopedEnv registry("ORV_REGISTRY", (dir / "registry").c_str());
  HMODULE front = LoadLibraryA("EncFront.dll");
  ASSERT_NE(front, nullptr);
  auto open = reinterpret_cast<decltype(&MPEGEncodeOpen)>(reinterpret_cast<void*>(GetProcAddress(front, "MPEGEncodeOpen")));
  auto close =
      reinterpret_cast<decltype(&MPEGEncodeClose)>(reinterpret_cast<void*>(GetProcAddress(front, "MPEGEncodeClose")));
  ASSERT_TRUE(open && close);
  hoxhost::Plugin plugin;
  std::string error;
  ASSERT_TRUE(plugin.Load("hoxwin32.dll", &error)) << error;
  EXPECT_EQ(open(), nullptr) << "the plug-in holds the session";
  plugin.Unload();
  HANDLE session = open();
  EXPECT_NE(session, nullptr) << "the unload closed it";
  if (session) {
    EXPECT_EQ(close(session), EncodeErrorCode(ENC_OK));
  }
  FreeLibrary(front);
}

}  // namespace
