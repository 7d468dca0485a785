// The unload of a plug-in whose front end answers busy: the close is asked
// again after a pause on the platform's clock, a bounded number of times
// (every wait shrunk fiftyfold by ORV_TIME_SCALE).
#include <gtest/gtest.h>

#include <string>

#include "common/registry_dword.h"
#include "hostplugin/tests/plugin_folder.h"

namespace {

using hox_test::PluginFolder;

constexpr const char* kDebugKey = "Software\\Orv\\Omrik Clipmere MPEG2Plugin\\Debug";
constexpr long kBusy = 10;
constexpr int kCloseCalls = 51;  // the first and 50 more
constexpr long long kScaledPauseNs = 100 * 1000000LL / 50;

TEST(PluginUnload, EndsAfterBoundedRetriesWhileTheFrontEndStaysBusy) {
  PluginFolder folder;
  orv::WriteRegistryDword(kDebugKey, "dwLogMode", 1);
  hox_test::FakeFront fake = folder.LoadFake();
  fake.setAnswer("MPEGEncodeClose", kBusy, -1);
  hoxhost::Plugin plugin;
  std::string error;
  ASSERT_TRUE(folder.LoadPlugin(&plugin, &error)) << error;
  plugin.Unload();
  ASSERT_EQ(fake.callCount("MPEGEncodeClose"), kCloseCalls);
  for (int i = 1; i < kCloseCalls; ++i)
    EXPECT_GE(fake.callTime("MPEGEncodeClose", i) - fake.callTime("MPEGEncodeClose", i - 1), kScaledPauseNs)
        << "pause before call " << i;
  EXPECT_NE(folder.LogText().find("DllMain\r\n\tMPEGEncodeClose"), std::string::npos) << folder.LogText();
}

TEST(PluginUnload, StopsAskingOnceTheFrontEndIsFree) {
  PluginFolder folder;
  orv::WriteRegistryDword(kDebugKey, "dwLogMode", 1);
  hox_test::FakeFront fake = folder.LoadFake();
  fake.setAnswer("MPEGEncodeClose", kBusy, 3);
  hoxhost::Plugin plugin;
  std::string error;
  ASSERT_TRUE(folder.LoadPlugin(&plugin, &error)) << error;
  plugin.Unload();
  EXPECT_EQ(fake.callCount("MPEGEncodeClose"), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(fake.callWord("MPEGEncodeClose", i, 0), kFakeFrontSession);
  EXPECT_EQ(folder.LogText(), "");
}

}  // namespace
