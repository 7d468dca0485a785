// Loading and unloading the plug-in: the front-end session it opens and
// closes, the imports it cannot do without, the bounded close of a front
// end that stays busy, and the log modes.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "common/registry_dword.h"
#include "hostplugin/tests/plugin_folder.h"
#include "win32/win32.h"

namespace {

using hox_test::PluginFolder;

constexpr const char* kDebugKey = "Software\\Orv\\Omrik Clipmere MPEG2Plugin\\Debug";

TEST(PluginLoad, FailsAndLeavesNothingLoadedWhenTheFrontEndCannotOpen) {
  PluginFolder folder;
  hox_test::FakeFront fake = folder.LoadFake();
  ASSERT_TRUE(fake.setAnswer);
  fake.setAnswer("MPEGEncodeOpen", 0, -1);
  hoxhost::Plugin plugin;
  std::string error;
  EXPECT_FALSE(folder.LoadPlugin(&plugin, &error));
  EXPECT_EQ(fake.callCount("MPEGEncodeOpen"), 1);
  EXPECT_EQ(fake.callCount("MPEGEncodeClose"), 0);
  EXPECT_EQ(GetModuleHandleA("hoxwin32.dll"), nullptr);
  EXPECT_EQ(GetModuleHandleA("HoxMPEG.dll"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(folder.LogPath()));
}

TEST(PluginLoad, FailsWithoutThePlaybackModule) {
  PluginFolder folder;
  folder.Remove("HoxMPEG.dll");
  hox_test::FakeFront fake = folder.LoadFake();
  hoxhost::Plugin plugin;
  std::string error;
  EXPECT_FALSE(folder.LoadPlugin(&plugin, &error));
  EXPECT_EQ(fake.callCount("MPEGEncodeOpen"), 0);
  EXPECT_EQ(GetModuleHandleA("hoxwin32.dll"), nullptr);
}

TEST(PluginLoad, OpensTheSessionAtLoadAndClosesItAtUnload) {
  PluginFolder folder;
  hox_test::FakeFront fake = folder.LoadFake();
  hoxhost::Plugin plugin;
  std::string error;
  ASSERT_TRUE(folder.LoadPlugin(&plugin, &error)) << error;
  EXPECT_EQ(fake.callCount("MPEGEncodeOpen"), 1);
  EXPECT_EQ(fake.callCount("MPEGEncodeClose"), 0);
  plugin.Unload();
  ASSERT_EQ(fake.callCount("MPEGEncodeClose"), 1);
  EXPECT_EQ(fake.callWord("MPEGEncodeClose", 0, 0), kFakeFrontSession);
  EXPECT_EQ(GetModuleHandleA("hoxwin32.dll"), nullptr);
}

// The stamp, the function, and the message on a line of its own.
const std::regex kEntry(R"(\d{4}/[ \d]\d/[ \d]\d [ \d]\d:\d\d:\d\d:\d\d\d\t([^\r\n]*)\r\n\t([^\r\n]*)\r\n)");

TEST(PluginLoad, LogModes) {
  struct Case {
    const char* what;
    long mode;  // -1: not set
    const char* before;  // the log's content before the load, null: no file
    bool exists;
    const char* after;  // the content after the load
  };
  const Case cases[] = {
      {"no mode", -1, nullptr, false, ""},
      {"mode 0", 0, nullptr, false, ""},
      {"mode 0 keeps an old log", 0, "old\r\n", true, "old\r\n"},
      {"mode 1 starts a new file", 1, "old\r\n", true, ""},
      {"mode 2 creates an empty file", 2, nullptr, true, ""},
      {"mode 2 appends", 2, "old\r\n", true, "old\r\n"},
      {"mode 3 is off", 3, nullptr, false, ""},
  };
  for (const Case& c : cases) {
    PluginFolder folder;
    if (c.mode >= 0) orv::WriteRegistryDword(kDebugKey, "dwLogMode", DWORD(c.mode));
    if (c.before) std::ofstream(folder.LogPath(), std::ios::binary) << c.before;
    folder.LoadFake();
    hoxhost::Plugin plugin;
    std::string error;
    ASSERT_TRUE(folder.LoadPlugin(&plugin, &error)) << error;
    EXPECT_EQ(std::filesystem::exists(folder.LogPath()), c.exists) << c.what;
    if (c.exists) {
      EXPECT_EQ(folder.LogText(), c.after) << c.what;
    }
    // An entry: an invalid record handed to the plug-in.
    HoxOptions invalid = {};
    plugin.setOptions(&invalid);
    const std::string text = folder.LogText();
    if (c.mode != 1 && c.mode != 2) {
      EXPECT_EQ(text, c.after) << c.what << ": nothing is written";
      continue;
    }
    const std::string entries = text.substr(std::string(c.after).size());
    std::smatch m;
    ASSERT_TRUE(std::regex_match(entries, m, kEntry)) << c.what << ": " << entries;
    EXPECT_EQ(m[1], "HOXDRIVER_SetOptions()");
    EXPECT_EQ(m[2], "独自パラメータが不正な値なので初期化します。");
  }
}

}  // namespace
