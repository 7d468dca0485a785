// The front end on this machine, from build/bin beside the system's own
// encoders and the stand-ins of the outside libraries: Open binds the
// MPEG-2 row (QzSystem2.dll, Qz2Audio.dll, Qz3Video2.dll after
// Qz4Video2.dll fails), takes the defaults of both rows and stays on the
// MPEG-1 row (QzSystem.dll, Qz3Video.dll after Qz4Video.dll fails, the
// audio library kept).
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "encfront/encfront.h"
#include "library_folder.h"

namespace encfront_test {
namespace {

using Names = std::set<std::string>;

template <class T>
T Entry(HMODULE module, const char* name) {
  return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

std::string FolderOf(const char* name) {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(GetModuleHandleA(name), path, MAX_PATH);
  return fs::path(path).parent_path().string();
}

TEST(ThisMachine, OpenBindsBothRowsAndKeepsTheMpeg1Row) {
  unsetenv("ORV_CPU_FEATURES");
  HMODULE module = LoadLibraryA((BuildFolder() / "EncFront.dll").c_str());
  ASSERT_NE(module, nullptr);
  auto open = Entry<PFN_MPEGEncodeOpen>(module, "MPEGEncodeOpen");
  auto close = Entry<PFN_MPEGEncodeClose>(module, "MPEGEncodeClose");
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(cycle);
    HANDLE h = open();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(LoadedTableFiles(), (Names{"QzSystem.dll", "Qz2Audio.dll", "Qz3Video.dll"}));
    for (const char* name : {"QzSystem.dll", "Qz2Audio.dll", "Qz3Video.dll"})
      EXPECT_EQ(FolderOf(name), BuildFolder().string()) << name;
    EXPECT_EQ(close(h), ENC_OK);
    EXPECT_EQ(LoadedTableFiles(), Names{});
  }
  FreeLibrary(module);
}

}  // namespace
}  // namespace encfront_test
