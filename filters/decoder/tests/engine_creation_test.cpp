// Creation fails whole when the private library copy cannot be had: no
// engine, E_FAIL, and no copy left in the folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "engine_fixture.h"

namespace {

using namespace audiotest;

std::vector<std::string> Copies(const test::fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : test::fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.find("-DS-") != std::string::npos) names.push_back(name);
  }
  return names;
}

TEST(AudioEngineCreation, AMissingOrIncompleteLibraryFailsWithNoCopyLeft) {
  struct Case {
    const char* what;
    std::function<void(const test::fs::path&)> prepare;
  } cases[] = {
      {"no KxAudio.dll", [](const test::fs::path& d) { test::fs::remove(d / "KxAudio.dll"); }},
      {"a KxAudio.dll that does not load",
       [](const test::fs::path& d) { test::WriteFile(d / "KxAudio.dll", std::vector<uint8_t>(64, 0x55)); }},
      {"a library without the entry points",
       [](const test::fs::path& d) {
         test::fs::copy_file(ProgramFolder() / "KxDisp.dll", d / "KxAudio.dll",
                             test::fs::copy_options::overwrite_existing);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PrivateRegistry registry;
    ModuleFolder folder;
    c.prepare(folder.Dir());
    RecordingDelivery delivery;
    std::unique_ptr<AudioEngine> engine;
    EXPECT_EQ(AudioEngine::Create(&delivery, folder.Path().c_str(), &engine), E_FAIL);
    EXPECT_FALSE(engine);
    EXPECT_TRUE(Copies(folder.Dir()).empty());
  }
}

// The copy goes into the module's folder: a folder the process may not
// write to makes creation fail. Root writes anywhere, so the check runs in
// a child that has given up root.
TEST(AudioEngineCreation, AReadOnlyModuleFolderFails) {
  PrivateRegistry registry;
  ModuleFolder folder;
  ASSERT_EQ(chmod(folder.Dir().c_str(), 0555), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
    RecordingDelivery delivery;
    std::unique_ptr<AudioEngine> engine;
    const HRESULT hr = AudioEngine::Create(&delivery, folder.Path().c_str(), &engine);
    _exit(hr == E_FAIL && !engine ? 0 : 11);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  chmod(folder.Dir().c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not give up root; 11: creation did not fail";
  EXPECT_TRUE(Copies(folder.Dir()).empty());

  // The same folder writable again: creation succeeds.
  RecordingDelivery delivery;
  std::unique_ptr<AudioEngine> engine;
  EXPECT_EQ(AudioEngine::Create(&delivery, folder.Path().c_str(), &engine), S_OK);
  EXPECT_TRUE(engine);
}

}  // namespace
