// The host modes: the option key, the help file, the option flags and the
// current options that initialisation sets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/registry_dword.h"
#include "hostplugin/src/plugin_state.h"
#include "peers.h"
#include "scoped_env.h"

namespace {

using namespace hox;

// Points ORV_REGISTRY at a temporary directory, writes three option values under the two option
// keys, and runs InitHostMode on one PluginState in the order first, second, first host mode. The
// third pass expects the same results as the first, so any key, path or flag left over from the
// second mode would show. The folder has to be filled in beforehand, because the expected help
// paths begin with it.
TEST(HostMode, EachModeHasItsKeyHelpFileAndFlags) {
  orv::test::TempDir dir("hoxmode");
  orv::test::ScopedEnv registry("ORV_REGISTRY", (dir / "registry").c_str());
  orv::WriteRegistryDword(kSecondHostOptionKey, "bTwoPathVBR", 1);
  orv::WriteRegistryDword(kSecondHostOptionKey, "bDVDitMode", 0);
  orv::WriteRegistryDword(kOptionKey, "bPreInstall", 1);
  PluginState p;
  std::strcpy(p.folder, "/plug-in/");
  struct Mode {
    bool second;
    const char* key;
    const char* help;
    OptionFlags flags;
  };
  const Mode modes[] = {
      {false, kOptionKey, "/plug-in/HOXWin32.HLP", {1, 1, 0, 0, 1}},
      {true, kSecondHostOptionKey, "/plug-in/EncFront.HLP", {0, 1, 1, 0, 0}},
      {false, kOptionKey, "/plug-in/HOXWin32.HLP", {1, 1, 0, 0, 1}},
  };
  for (const Mode& m : modes) {
    p.secondHostMode = m.second;
    // Overwritten before each pass, so the 1000 expected below has to come from this call of
    // InitHostMode and not from the pass before.
    p.current.dwVideoBitRate = 7777;
    InitHostMode(p);
    EXPECT_STREQ(p.optionKey, m.key);
    EXPECT_STREQ(p.helpFile, m.help);
    const OptionFlags& f = p.flags;
    EXPECT_EQ(f.bDVDitMode, m.flags.bDVDitMode) << m.second;
    EXPECT_EQ(f.bSVCDMode, m.flags.bSVCDMode) << m.second;
    EXPECT_EQ(f.bTwoPathVBR, m.flags.bTwoPathVBR) << m.second;
    EXPECT_EQ(f.bChangeFrequency, m.flags.bChangeFrequency) << m.second;
    EXPECT_EQ(f.bPreInstall, m.flags.bPreInstall) << m.second;
    // The defaults, with the MPEG-2 rate of a picture not yet known.
    EXPECT_EQ(p.current.dwVideoBitRate, 1000u);
    EXPECT_EQ(p.current.dwMpegType, DWORD(HOX_MPEG2));
  }
}

}  // namespace
