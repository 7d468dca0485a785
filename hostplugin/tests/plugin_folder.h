// A folder of its own for a copy of the plug-in: hoxwin32.dll beside the
// scriptable front end (under the name EncFront.dll) and the playback
// module with its imports, a registry file of its own, and the plug-in's
// exports bound through the host library.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "hostplugin/tests/fake_encfront.h"
#include "hosts/hoxhost/host.h"
#include "peers.h"
#include "scoped_env.h"
#include "win32/win32.h"

namespace hox_test {

namespace fs = std::filesystem;

// The folder of the test programs and of what the build makes.
inline fs::path BuildFolder() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  return fs::path(path).parent_path();
}

// The playback module and the libraries it imports.
inline constexpr const char* kPlaybackFiles[] = {"HoxMPEG.dll", "KxDecode.dll", "KxAudio.dll"};

// The script functions of the fake front end.
struct FakeFront {
  FakeFrontSetAnswerFn setAnswer = nullptr;
  FakeFrontSetAnswerAfterFn setAnswerAfter = nullptr;
  FakeFrontCallCountFn callCount = nullptr;
  FakeFrontCallWordFn callWord = nullptr;
  FakeFrontCallTimeFn callTime = nullptr;
  FakeFrontCallBytesFn callBytes = nullptr;
};

class PluginFolder {
 public:
  PluginFolder() : registry_("ORV_REGISTRY", (dir_ / "registry").c_str()) {
    Place("hoxwin32.dll", "hoxwin32.dll");
    Place("EncFront.dll", "HoxTestEncFront.dll");
    for (const char* name : kPlaybackFiles) Place(name, name);
    // The platform's own shared objects, which the copies find beside them.
    orv::test::CopyPlatformLibraries(BuildFolder(), dir_.path());
  }

  const fs::path& path() const { return dir_.path(); }
  void Remove(const char* name) { fs::remove(dir_ / name); }

  // Loads the fake front end first, so that its script is set before the
  // plug-in loads (the plug-in's import then finds it loaded).
  FakeFront LoadFake() {
    fakeModule_ = LoadLibraryA((dir_ / "EncFront.dll").c_str());
    FakeFront f;
    if (!fakeModule_) return f;
    auto bind = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(
          reinterpret_cast<void*>(GetProcAddress(fakeModule_, name)));
    };
    bind(f.setAnswer, kFakeFrontSetAnswer);
    bind(f.setAnswerAfter, kFakeFrontSetAnswerAfter);
    bind(f.callCount, kFakeFrontCallCount);
    bind(f.callWord, kFakeFrontCallWord);
    bind(f.callTime, kFakeFrontCallTime);
    bind(f.callBytes, kFakeFrontCallBytes);
    return f;
  }

  bool LoadPlugin(hoxhost::Plugin* plugin, std::string* error) {
    return plugin->Load((dir_ / "hoxwin32.dll").string(), error);
  }

  fs::path LogPath() const { return dir_ / "HoxWin32Log.txt"; }
  std::string LogText() const {
    std::ifstream in(LogPath(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  void Place(const char* name, const char* built) { fs::copy_file(BuildFolder() / built, dir_ / name); }

  orv::test::TempDir dir_{"hoxwin32"};
  orv::test::ScopedEnv registry_;
  HMODULE fakeModule_ = nullptr;
};

}  // namespace hox_test
