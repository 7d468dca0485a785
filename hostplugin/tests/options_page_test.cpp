// The options page through a copy of the plug-in beside the scriptable
// front end: the page made from the template the plug-in hands out, shown
// in the host's sheet and used as a user uses it.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "hostplugin/tests/options_sheet.h"
#include "hostplugin/tests/plugin_folder.h"
#include "scoped_env.h"

namespace {

using namespace hox::page;
using hox_test::OptionsSheet;
using hox_test::PageFlags;
using hox_test::PageHost;
using hox_test::PageOptions;
using Items = std::vector<std::string>;

// SetUp sets dwLogMode to 1 under this key before the plug-in is loaded; one test later searches
// the log text for the entries the page writes on opening.
constexpr const char* kDebugKey = "Software\\Orv\\Omrik Clipmere MPEG2Plugin\\Debug";

// Tests follow one path through this fixture: Init writes the flags and starts the plug-in,
// PageHost builds a host record that may point to a local options record, and Show opens the sheet
// and runs a script on it. Checks inside the script see the live dialog; checks after Show see
// what the sheet left in the host's records. The host and its options are locals that the page
// writes through, so they must outlive the Show call.
class OptionsPage : public ::testing::Test {
 protected:
  // Loads the plug-in but leaves it uninitialised, because the flags differ from test to test and
  // have to be in place before its init entry point runs.
  void SetUp() override {
    orv::WriteRegistryDword(kDebugKey, "dwLogMode", 1);
    folder_.LoadFake();
    std::string error;
    // A fatal failure here makes gtest skip the test body, so no test calls through an unloaded
    // plug-in.
    ASSERT_TRUE(folder_.LoadPlugin(&p_, &error)) << error;
  }
  // HOXDRIVER_Init (or HOXEXTRA_Init) with these option flags.
  void Init(const PageFlags& flags = {}, bool secondHost = false) {
    // The flags are written before the entry point is called, and each host mode has its own key.
    // A failed ASSERT in this helper returns from Init alone; the calling test goes on.
    if (secondHost) {
      hox_test::WritePageFlags(flags, hox_test::kPageSecondOptionKey);
      ASSERT_EQ(p_.extraInit(), 1u);
    } else {
      hox_test::WritePageFlags(flags);
      ASSERT_EQ(p_.init(), 1u);
    }
  }
  // Hands the plug-in's module to the sheet, so the page comes from the same loaded copy that Init
  // started. The scripts here end with PressOk or PressCancel, which close the sheet and let Show
  // return.
  INT_PTR Show(HoxHostInfo* host, const OptionsSheet::Script& user) { return sheet_.Show(p_.module, host, user); }
  // Reads the plug-in's current options. The record is copied before freeOptions gets it back, so
  // the caller holds a plain value and has nothing to release.
  HoxOptions Current() {
    HoxOptions* o = nullptr;
    EXPECT_EQ(p_.getOptions(&o, nullptr), 1u);
    HoxOptions copy = *o;
    p_.freeOptions(o);
    return copy;
  }
  // The path expected in the recorded help calls: the help file in the same folder as the
  // plug-in's copy.
  std::string HelpFile() const { return (folder_.path() / "HOXWin32.HLP").string(); }

  // Members are destroyed in reverse order, so the folder, declared first, outlives the plug-in
  // that was loaded from it and the sheet.
  hox_test::PluginFolder folder_;
  hoxhost::Plugin p_;
  OptionsSheet sheet_;
};

void PressOk(HWND sheet) { PropSheet_PressButton(sheet, PSBTN_OK); }
void PressCancel(HWND sheet) { PropSheet_PressButton(sheet, PSBTN_CANCEL); }
// Tests read the host and the options on the line after this call, so they rely on the apply being
// finished when it returns.
void PressApply(HWND sheet) { PropSheet_PressButton(sheet, PSBTN_APPLYNOW); }

// What a page shows of its bit rate: the bar, the rate and the range texts.
struct RateView {
  // False both for a kind with a fixed rate, which still shows its rate text, and for a host
  // without video, where the three texts are empty too.
  bool barEnabled;
  std::string rate, low, high;
  // Compares the four fields together, so one EXPECT_EQ checks the bar and its texts as a unit.
  bool operator==(const RateView&) const = default;
};
// gtest prints a failed comparison with this, for example as live ' 3.000Mbps' '1.0' '10.0'. It
// must stay in the namespace of RateView to be found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& os, const RateView& v) {
  return os << (v.barEnabled ? "live" : "fixed") << " '" << v.rate << "' '" << v.low << "' '" << v.high << "'";
}
// The comparison with FALSE turns a BOOL into a bool; inside the braces the bare BOOL would be a
// narrowing conversion and would not compile.
RateView RateOf(HWND page) {
  return {OrvDlgEnabled(page, IDC_RATE_BAR) != FALSE, OrvDlgText(page, IDC_RATE_TEXT), OrvDlgText(page, IDC_RATE_LOW),
          OrvDlgText(page, IDC_RATE_HIGH)};
}

// The list depends on three things. The picture: 720 x 480 loses MPEG1 and 176 x 144 loses MPEG2.
// The halves: without audio VideoCD, SuperVideoCD and DVD go, and without video MPEG1 alone is
// left. The mode flags: with both at 0 SuperVideoCD and DVD go. The selected kind must be one that
// is still listed.
TEST_F(OptionsPage, KindsFollowTheHostsPictureAndTheModeFlags) {
  struct Case {
    const char* what;
    DWORD width, height;
    bool video, audio;
    PageFlags flags;
    Items kinds;
    const char* selected;
  } cases[] = {
      {"320 x 240 with audio", 320, 240, true, true, {}, {"MPEG1", "VideoCD", "MPEG2", "SuperVideoCD", "DVD"}, "MPEG2"},
      {"720 x 480", 720, 480, true, true, {}, {"VideoCD", "MPEG2", "SuperVideoCD", "DVD"}, "MPEG2"},
      // MPEG-2 options do not fit the small picture: they become MPEG-1.
      {"176 x 144", 176, 144, true, true, {}, {"MPEG1", "VideoCD", "SuperVideoCD", "DVD"}, "MPEG1"},
      {"video without audio", 320, 240, true, false, {}, {"MPEG1", "MPEG2"}, "MPEG2"},
      {"audio without video", 0, 0, false, true, {}, {"MPEG1"}, "MPEG1"},
      {"without the DVD and SuperVideoCD modes", 320, 240, true, true, {0, 0}, {"MPEG1", "VideoCD", "MPEG2"}, "MPEG2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same loaded plug-in is initialised again for each row, so a row's flags replace those of
    // the row before.
    Init(c.flags);
    HoxHostInfo host = PageHost(c.width, c.height, 29970, c.video, c.audio);
    Show(&host, [&](HWND sheet, HWND page) {
      EXPECT_EQ(OrvDlgItems(page, IDC_KIND), c.kinds);
      EXPECT_EQ(OrvDlgText(page, IDC_KIND), c.selected);
      PressCancel(sheet);
    });
  }
}

TEST_F(OptionsPage, AHostWithoutOneHalfDisablesTheOthersControls) {
  // The template for twoPath 0 has no IDC_VARIABLE, and this test both clicks that box and expects
  // it disabled.
  Init({.twoPath = 1});
  const int audioControls[] = {IDC_AUDIO_GROUP, IDC_AUDIO_RATE, IDC_CHANNEL_GROUP, IDC_MONO, IDC_STEREO};
  const int videoControls[] = {IDC_VIDEO_GROUP,  IDC_KIND, IDC_NTSC, IDC_PAL,      IDC_VIDEO_OPTION,
                               IDC_RATE_BAR,     IDC_FAST, IDC_SLOW, IDC_VARIABLE, IDC_SPEED_GROUP};
  {
    SCOPED_TRACE("video without audio");
    HoxOptions options = PageOptions(hox_test::kMpeg2Words, 3000);
    HoxHostInfo host = PageHost(320, 240, 29970, true, false, &options);
    Show(&host, [&](HWND sheet, HWND page) {
      for (int id : audioControls) EXPECT_FALSE(OrvDlgEnabled(page, id)) << id;
      // Both channel buttons are cleared as well as disabled, so a host without audio shows no
      // channel choice at all.
      EXPECT_EQ(OrvDlgCheck(page, IDC_MONO), BST_UNCHECKED);
      EXPECT_EQ(OrvDlgCheck(page, IDC_STEREO), BST_UNCHECKED);
      for (int id : {IDC_KIND, IDC_RATE_BAR, IDC_FAST, IDC_VIDEO_OPTION, IDC_VARIABLE})
        EXPECT_TRUE(OrvDlgEnabled(page, id)) << id;
      // The options hold kbit/s and the page shows Mbit/s with three decimals, padded to a fixed
      // width: 3000 becomes " 3.000Mbps". The bar for this picture runs from 1.0 to 10.0.
      EXPECT_EQ(RateOf(page), (RateView{true, " 3.000Mbps", "1.0", "10.0"}));
      // Variable rates start at 2 Mbit/s.
      EXPECT_TRUE(OrvDlgClick(page, IDC_VARIABLE));
      // The box moves the low end from 1.0 to 2.0. The rate of 3000 still lies inside the new
      // range, so it stays.
      EXPECT_EQ(RateOf(page), (RateView{true, " 3.000Mbps", "2.0", "10.0"}));
      PressCancel(sheet);
    });
  }
  {
    SCOPED_TRACE("audio without video");
    // MPEG-2 options are given on purpose to a host that has no picture, so the page has to change
    // the kind while it keeps the mono 96 kbit/s audio.
    HoxOptions options = PageOptions(hox_test::kMpeg2Words, 3000, HOX_AUDIO_MONO, 96);
    HoxHostInfo host = PageHost(0, 0, 0, false, true, &options);
    Show(&host, [&](HWND sheet, HWND page) {
      for (int id : videoControls) EXPECT_FALSE(OrvDlgEnabled(page, id)) << id;
      for (int id : audioControls) EXPECT_TRUE(OrvDlgEnabled(page, id)) << id;
      // With no picture to encode, the rate text is empty as well as the range, unlike Video CD,
      // which keeps its fixed rate on show.
      EXPECT_EQ(RateOf(page), (RateView{false, "", "", ""}));
      EXPECT_EQ(OrvDlgText(page, IDC_AUDIO_RATE), " 96Kbps");
      EXPECT_EQ(OrvDlgCheck(page, IDC_MONO), BST_CHECKED);
      PressOk(sheet);
    });
    // MPEG1 is the one kind listed for a host without video, so OK turns the MPEG-2 words into
    // MPEG-1 ones. The audio mode and rate come back as they were given.
    EXPECT_EQ(options.dwMpegType, DWORD(HOX_MPEG1));
    EXPECT_EQ(options.dwStandard, DWORD(HOX_STANDARD_MPEG1));
    EXPECT_EQ(options.dwAudioMode, DWORD(HOX_AUDIO_MONO));
    EXPECT_EQ(options.dwAudioBitRate, 96u);
  }
}

// Options saved for DVD or SuperVideoCD are opened with that mode switched off. The page falls
// back to plain MPEG2 at the host's own size, and the rate is kept if the MPEG2 bar can hold it:
// 5994 stays on 720 x 480, but 2500 is below the 2888 where the bar starts on 480 x 480, so it is
// raised to 2888.
TEST_F(OptionsPage, ASizeIndexWithoutItsModeFallsBackToTheHostsSize) {
  struct Case {
    const char* what;
    PageFlags flags;
    DWORD width, height;
    HoxOptions options;
    Items kinds;
    DWORD rate;  // after OK
  } cases[] = {
      {"DVD without bDVDitMode", {.dvd = 0}, 720, 480,
       PageOptions(hox_test::kDvdNtscWords, 5994, HOX_AUDIO_STEREO, 224, 48000),
       {"VideoCD", "MPEG2", "SuperVideoCD"}, 5994},
      // The bar of MPEG-2 on 480 x 480 starts at 2888 kbit/s.
      {"SuperVideoCD without bSVCDMode", {.svcd = 0}, 480, 480, PageOptions(hox_test::kSvcdWords, 2500),
       {"VideoCD", "MPEG2", "DVD"}, 2888},
  };
  // The rows are not const because the host points at the row's own options, and OK writes into
  // them.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    Init(c.flags);
    HoxHostInfo host = PageHost(c.width, c.height, 29970, true, true, &c.options);
    Show(&host, [&](HWND sheet, HWND page) {
      EXPECT_EQ(OrvDlgItems(page, IDC_KIND), c.kinds);
      EXPECT_EQ(OrvDlgText(page, IDC_KIND), "MPEG2");
      PressOk(sheet);
    });
    EXPECT_EQ(c.options.dwMpegType, DWORD(HOX_MPEG2));
    EXPECT_EQ(c.options.wSizeIndex, HOX_SIZE_HOST);
    EXPECT_EQ(c.options.dwVideoBitRate, c.rate);
  }
}

// The templates by bPreInstall and bTwoPathVBR, with their controls, in
// the user's language.
TEST_F(OptionsPage, TheTemplateFollowsTheFlagsAndTheLanguage) {
  // The two flags choose the template: 107 or 113 with preInstall, 202 or 201 without it, where
  // the first of each pair has the variable rate box. The preInstall rows expect Japanese text
  // even under the C locale; the other two templates follow the language.
  struct Case {
    DWORD preInstall, twoPath;
    const char* language;
    DWORD id;
    const char* caption;
    const char* keepcut;  // null: no Keepcut button
    bool variable, banner;
  } cases[] = {
      {1, 1, "C", 107, "ビデオ保存オプション", "Keepcut設定", true, true},
      {1, 0, "C", 113, "ビデオ保存オプション", "Keepcut設定", false, true},
      {0, 1, "C", 202, "Compression", "Keepcut Set", true, false},
      {0, 1, "ja_JP.UTF-8", 202, "ビデオ保存オプション", "Keepcut設定", true, false},
      {0, 0, "C", 201, "Compression", nullptr, false, false},
      {0, 0, "ja_JP.UTF-8", 201, "ビデオ保存オプション", nullptr, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " " + c.language);
    // Set before Init and held until the end of the iteration, so initialising the plug-in and
    // building the page both see this language.
    orv::test::ScopedEnv language("LC_ALL", c.language);
    Init({.twoPath = c.twoPath, .preInstall = c.preInstall});
    HoxHostInfo host = PageHost(320, 240, 29970);
    Show(&host, [&](HWND sheet, HWND page) {
      // The dialog reports its template by number, as "#107" for id 107.
      EXPECT_EQ(OrvDialogTemplate(page), "#" + std::to_string(c.id));
      char caption[64] = {};
      GetWindowTextA(page, caption, sizeof caption);
      EXPECT_STREQ(caption, c.caption);
      // A null keepcut means that the button must be absent from the template, not merely hidden
      // or disabled.
      EXPECT_EQ(GetDlgItem(page, IDC_KEEPCUT) != nullptr, c.keepcut != nullptr);
      if (c.keepcut) {
        EXPECT_EQ(OrvDlgText(page, IDC_KEEPCUT), c.keepcut);
      }
      EXPECT_EQ(GetDlgItem(page, IDC_VARIABLE) != nullptr, c.variable);
      // The first unnamed control: the banner's bitmap, or a label.
      const LRESULT image = SendMessageA(GetDlgItem(page, -1), STM_GETIMAGE, IMAGE_BITMAP, 0);
      EXPECT_EQ(image != 0, c.banner);
      PressCancel(sheet);
    });
    EXPECT_EQ(sheet_.TemplateId(), c.id);
  }
}

// A write job switches the template handed out afterwards from 107 to 113, or from 202 to 201,
// although the flags still ask for a variable bit rate. Running init again brings the first
// template back.
TEST_F(OptionsPage, AfterAWriteJobThePageHasNoVariableBitrateUntilInitRunsAgain) {
  for (DWORD preInstall : {0u, 1u}) {
    SCOPED_TRACE(preInstall);
    Init({.twoPath = 1, .preInstall = preInstall});
    EXPECT_EQ(hox_test::GetPageTemplate(p_.module).id, preInstall ? 107u : 202u);
    hoxhost::Media media;
    media.UsePattern(64, 48, 5, 25000);
    media.UseTone(5, 25000);
    hoxhost::Host host(&media, {});
    HoxHostInfo info = host.Info(nullptr);
    const std::string out = (folder_.path() / "out.m2p").string();
    // A short generated clip with picture and sound is enough: what counts is that the job
    // completes. The assertion stops the test if it does not, since the template check below would
    // then prove nothing.
    ASSERT_EQ(p_.write(&host, out.c_str(), &info, nullptr), 1u);
    EXPECT_EQ(hox_test::GetPageTemplate(p_.module).id, preInstall ? 113u : 201u);
    // Calls the entry point directly instead of Init, so the flags are not written again: the
    // rerun alone brings back the variable template.
    ASSERT_EQ(p_.init(), 1u);
    EXPECT_EQ(hox_test::GetPageTemplate(p_.module).id, preInstall ? 107u : 202u);
  }
}

TEST_F(OptionsPage, TheScrollBarMovesByLinesPagesAndTheThumb) {
  Init();
  HoxOptions options = PageOptions(hox_test::kMpeg2Words, 4000);
  HoxHostInfo host = PageHost(720, 480, 29970, true, true, &options);
  // The moves build on one another, so their order matters. A line is 2 kbit/s and a page is 100:
  // 4000 goes to 4002, back to 4000, then to 4100. Near the top, 10004 plus 100 would pass the end
  // and is held at 10006.
  struct Move {
    int code, thumb;
    int rate;
    const char* text;
  } moves[] = {
      {SB_LINERIGHT, 0, 4002, " 4.002Mbps"},  {SB_LINELEFT, 0, 4000, " 4.000Mbps"},
      {SB_PAGERIGHT, 0, 4100, " 4.100Mbps"},  {SB_PAGELEFT, 0, 4000, " 4.000Mbps"},
      {SB_LINELEFT, 0, 4000, " 4.000Mbps"},   // held at the low end
      {SB_THUMBTRACK, 5001, 5000, " 5.000Mbps"},  // an odd position gives the even rate below
      {SB_THUMBTRACK, 9000, 9000, " 9.000Mbps"},
      {SB_THUMBTRACK, 20000, 4000, " 4.000Mbps"},  // outside the range: the low end
      {SB_THUMBTRACK, 10005, 10004, "10.004Mbps"},
      {SB_PAGERIGHT, 0, 10006, "10.006Mbps"},  // held at the high end
      {SB_TOP, 0, 10006, "10.006Mbps"},         // not a move the page takes
  };
  Show(&host, [&](HWND sheet, HWND page) {
    // The texts show one decimal while the bar keeps the exact ends, so 10006 reads as "10.0".
    EXPECT_EQ(RateOf(page), (RateView{true, " 4.000Mbps", "4.0", "10.0"}));
    for (const Move& m : moves) {
      SCOPED_TRACE(std::to_string(m.code) + " " + std::to_string(m.thumb));
      // The scroll call reports TRUE for SB_TOP too; that the page ignores this move shows only in
      // the unchanged rate and position.
      EXPECT_TRUE(OrvDlgScroll(page, IDC_RATE_BAR, m.code, m.thumb));
      EXPECT_EQ(OrvDlgText(page, IDC_RATE_TEXT), m.text);
      EXPECT_EQ(OrvDlgRange(page, IDC_RATE_BAR), (OrvRange{4000, 10006, m.rate}));
    }
    PressOk(sheet);
  });
  // OK writes the position where the last move left the bar.
  EXPECT_EQ(options.dwVideoBitRate, 10006u);
}

// Video CD fixes the bar and shows no range; leaving it for a kind of free
// rates shows the range again.
TEST_F(OptionsPage, VideoCdFixesTheBarAndOtherKindsFreeIt) {
  Init();
  HoxOptions options = PageOptions(hox_test::kVideoCdWords, 1120);
  HoxHostInfo host = PageHost(352, 240, 29970, true, true, &options);
  Show(&host, [&](HWND sheet, HWND page) {
    EXPECT_EQ(OrvDlgText(page, IDC_KIND), "VideoCD");
    // The bar is disabled and the range is blank, but the fixed rate of 1120 kbit/s is still
    // shown.
    EXPECT_EQ(RateOf(page), (RateView{false, " 1.120Mbps", "", ""}));
    EXPECT_FALSE(OrvDlgEnabled(page, IDC_MONO));
    EXPECT_FALSE(OrvDlgEnabled(page, IDC_AUDIO_RATE));
    EXPECT_EQ(OrvDlgText(page, IDC_AUDIO_RATE), "224Kbps");
    // The Video CD rate is not carried over, although 1120 would fit the new range of 1.1 to 4.0;
    // the page takes the default rate of MPEG1 instead.
    EXPECT_TRUE(OrvDlgPickText(page, IDC_KIND, "MPEG1"));
    // MPEG-1's default for 352 x 240: 1.1 Mbit/s.
    EXPECT_EQ(RateOf(page), (RateView{true, " 1.100Mbps", "1.1", "4.0"}));
    EXPECT_TRUE(OrvDlgEnabled(page, IDC_MONO));
    // The television system does not apply to MPEG1 here, so NTSC is cleared as well as disabled.
    EXPECT_EQ(OrvDlgCheck(page, IDC_NTSC), BST_UNCHECKED);
    EXPECT_FALSE(OrvDlgEnabled(page, IDC_NTSC));
    PressOk(sheet);
  });
  EXPECT_EQ(options.dwMpegType, DWORD(HOX_MPEG1));
  EXPECT_EQ(options.dwStandard, DWORD(HOX_STANDARD_MPEG1));
  EXPECT_EQ(options.dwVideoBitRate, 1100u);
}

TEST_F(OptionsPage, SuperVideoCdRatesFollowVariableBitrate) {
  // The template needs twoPath to have the box that this test clicks.
  Init({.twoPath = 1});
  HoxOptions options = PageOptions(hox_test::kMpeg2Words, 5994);
  HoxHostInfo host = PageHost(480, 480, 29970, true, true, &options);
  Show(&host, [&](HWND sheet, HWND page) {
    EXPECT_TRUE(OrvDlgClick(page, IDC_VARIABLE));
    // A variable bit rate fixes the speed choice: Fast is disabled and Slow is checked. Unchecking
    // the box frees Fast again, as the steps below verify.
    EXPECT_FALSE(OrvDlgEnabled(page, IDC_FAST));
    EXPECT_EQ(OrvDlgCheck(page, IDC_SLOW), BST_CHECKED);
    // The steps run in order on one page, and the rate depends on how a state was reached. Picking
    // SuperVideoCD with the box already checked shows 2.5 Mbit/s, while checking the box on
    // SuperVideoCD shows 5.0. Going back to MPEG2 restores its own 5.994.
    struct Step {
      const char* what;
      // Each lambda has its own type; std::function lets picks and clicks share one table.
      std::function<BOOL()> act;
      const char* rate;
      bool variable;
    } steps[] = {
        {"SuperVideoCD with the box checked", [&] { return OrvDlgPickText(page, IDC_KIND, "SuperVideoCD"); },
         " 2.500Mbps", true},
        {"the box off", [&] { return OrvDlgClick(page, IDC_VARIABLE); }, " 2.500Mbps", false},
        {"the box on", [&] { return OrvDlgClick(page, IDC_VARIABLE); }, " 5.000Mbps", true},
        {"the box off again", [&] { return OrvDlgClick(page, IDC_VARIABLE); }, " 2.500Mbps", false},
        {"MPEG2", [&] { return OrvDlgPickText(page, IDC_KIND, "MPEG2"); }, " 5.994Mbps", false},
        {"the box on", [&] { return OrvDlgClick(page, IDC_VARIABLE); }, " 5.994Mbps", true},
        {"SuperVideoCD again", [&] { return OrvDlgPickText(page, IDC_KIND, "SuperVideoCD"); }, " 2.500Mbps", true},
    };
    for (const Step& s : steps) {
      SCOPED_TRACE(s.what);
      EXPECT_TRUE(s.act());
      EXPECT_EQ(RateOf(page).rate, s.rate);
      EXPECT_EQ(OrvDlgCheck(page, IDC_VARIABLE), s.variable ? BST_CHECKED : BST_UNCHECKED);
      EXPECT_EQ(OrvDlgEnabled(page, IDC_FAST) != FALSE, !s.variable);
    }
    EXPECT_FALSE(OrvDlgEnabled(page, IDC_RATE_BAR));
    // Applied with the box checked, SuperVideoCD takes 5000 kbit/s.
    PressApply(sheet);
    // The page still shows 2.500 here, from picking SuperVideoCD with the box checked, so this
    // value comes from the apply and not from the text on show.
    EXPECT_EQ(options.dwVideoBitRate, 5000u);
    EXPECT_EQ(options.bVariableBitRate, 1u);
    EXPECT_EQ(options.dwSpeed, DWORD(HOX_QUALITY_FIRST));
    EXPECT_EQ(options.wSizeIndex, HOX_SIZE_SVCD);
    PressOk(sheet);
  });
  // The OK that follows the apply must leave the applied rate as it is.
  EXPECT_EQ(options.dwVideoBitRate, 5000u);
}

// The options start as mono at 96 kbit/s. DVD replaces both with stereo at 224, even though 96 is
// in the stereo list, so the rate is set by the kind and not fitted from the old one.
TEST_F(OptionsPage, DvdForcesStereoAt48kHzWithItsSizeCode) {
  Init();
  HoxOptions options = PageOptions(hox_test::kMpeg2Words, 5994, HOX_AUDIO_MONO, 96);
  HoxHostInfo host = PageHost(720, 480, 29970, true, true, &options);
  Show(&host, [&](HWND sheet, HWND page) {
    // The list is hidden, yet it is filled and its selection is kept up to date, so its text can
    // still be checked after DVD is picked.
    EXPECT_FALSE(OrvDlgVisible(page, IDC_FREQUENCY)) << "without bChangeFrequency";
    EXPECT_EQ(OrvDlgItems(page, IDC_FREQUENCY), (Items{"44.1KHz", "48.0KHz"}));
    EXPECT_TRUE(OrvDlgPickText(page, IDC_KIND, "DVD"));
    EXPECT_FALSE(OrvDlgEnabled(page, IDC_MONO));
    EXPECT_EQ(OrvDlgCheck(page, IDC_STEREO), BST_CHECKED);
    EXPECT_EQ(OrvDlgItems(page, IDC_AUDIO_RATE),
              (Items{" 64Kbps", " 96Kbps", "112Kbps", "128Kbps", "160Kbps", "192Kbps", "224Kbps", "256Kbps",
                     "320Kbps", "384Kbps"}));
    EXPECT_EQ(OrvDlgText(page, IDC_AUDIO_RATE), "224Kbps");
    EXPECT_EQ(OrvDlgText(page, IDC_FREQUENCY), "48.0KHz");
    EXPECT_FALSE(OrvDlgEnabled(page, IDC_FREQUENCY));
    EXPECT_TRUE(OrvDlgEnabled(page, IDC_NTSC));
    EXPECT_EQ(OrvDlgCheck(page, IDC_NTSC), BST_CHECKED);
    // DVD keeps the rate of 5994 but ends its bar at 8.0, where MPEG2 on the same picture goes up
    // to 10.0.
    EXPECT_EQ(RateOf(page), (RateView{true, " 5.994Mbps", "4.0", "8.0"}));
    PressOk(sheet);
  });
  EXPECT_EQ(options.wSizeIndex, HOX_SIZE_DVD);
  EXPECT_EQ(options.dwFrameSizeCode, DWORD(HOX_SIZE_CODE_720x480));
  EXPECT_EQ(options.dwAudioMode, DWORD(HOX_AUDIO_STEREO));
  EXPECT_EQ(options.dwAudioBitRate, 224u);
  // The kind itself sets 48 kHz, so the rate is written even though the frequency list is hidden.
  EXPECT_EQ(options.dwSamplingRate, 48000u);
  EXPECT_EQ(options.dwVideoBitRate, 5994u);
}

// The frequency list is shown and read with bChangeFrequency only; without
// it the options keep their rate.
TEST_F(OptionsPage, TheFrequencyListCountsWithBChangeFrequencyOnly) {
  // With the flag, the user's pick replaces the options' rate. Without it the given rate survives
  // OK, even in the last row, where the list does not offer the 32000 Hz that the options hold.
  struct Case {
    DWORD changeFrequency;
    DWORD hostRate, optionsRate;
    Items frequencies;
    const char* pick;  // null: the list is hidden
    DWORD rate;        // after OK
  } cases[] = {
      {1, 44100, 44100, {"44.1KHz", "32.0KHz", "48.0KHz"}, "32.0KHz", 32000},
      {1, 44100, 32000, {"44.1KHz", "32.0KHz", "48.0KHz"}, "48.0KHz", 48000},
      {0, 32000, 48000, {"44.1KHz", "32.0KHz", "48.0KHz"}, nullptr, 48000},
      {0, 48000, 32000, {"44.1KHz", "48.0KHz"}, nullptr, 32000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.changeFrequency) + " " + std::to_string(c.hostRate));
    Init({.changeFrequency = c.changeFrequency});
    HoxOptions options = PageOptions(hox_test::kMpeg2Words, 3000, HOX_AUDIO_STEREO, 224, c.optionsRate);
    HoxHostInfo host = PageHost(320, 240, 29970, true, true, &options, c.hostRate);
    Show(&host, [&](HWND sheet, HWND page) {
      EXPECT_EQ(OrvDlgItems(page, IDC_FREQUENCY), c.frequencies);
      // A null pick doubles as the expectation that both the list and its label are hidden.
      EXPECT_EQ(OrvDlgVisible(page, IDC_FREQUENCY) != FALSE, c.pick != nullptr);
      EXPECT_EQ(OrvDlgVisible(page, IDC_FREQUENCY_LABEL) != FALSE, c.pick != nullptr);
      if (c.pick) {
        EXPECT_TRUE(OrvDlgPickText(page, IDC_FREQUENCY, c.pick));
      }
      PressOk(sheet);
    });
    EXPECT_EQ(options.dwSamplingRate, c.rate);
  }
}

// Choosing PAL turns the 352 x 480 code into the 352 x 576 one, but a full D1 picture keeps its
// 720 x 480 code while the host's height still becomes 576. The size code alone therefore does not
// give the height of a PAL picture. Both rows move the frame rate from 29970 to 25000.
TEST_F(OptionsPage, PalSwapsTheHalfD1CodeAndKeepsTheFullOne) {
  struct Case {
    const char* what;
    DWORD width;
    DWORD code, expected;
    DWORD hostWidth, hostHeight;  // after OK
  } cases[] = {
      {"half-D1", 352, HOX_SIZE_CODE_352x480, HOX_SIZE_CODE_352x576, 352, 576},
      {"full D1", 720, HOX_SIZE_CODE_720x480, HOX_SIZE_CODE_720x480, 720, 576},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Init();
    // Starts from a copy of the NTSC DVD words and changes just the size code, so the shared
    // constant stays as it is for other tests.
    hox_test::PageKindWords words = hox_test::kDvdNtscWords;
    words.sizeCode = c.code;
    HoxOptions options = PageOptions(words, 5994, HOX_AUDIO_STEREO, 224, 48000);
    HoxHostInfo host = PageHost(c.width, 480, 29970, true, true, &options);
    Show(&host, [&](HWND sheet, HWND page) {
      EXPECT_EQ(OrvDlgText(page, IDC_KIND), "DVD");
      EXPECT_TRUE(OrvDlgClick(page, IDC_PAL));
      PressOk(sheet);
    });
    EXPECT_EQ(options.dwFrameSizeCode, c.expected);
    EXPECT_EQ(options.wTvSystem, HOX_TV_PAL);
    EXPECT_EQ(options.dwFrameRate, 25000u);
    EXPECT_EQ(host.dwWidth, c.hostWidth);
    EXPECT_EQ(host.dwHeight, c.hostHeight);
    EXPECT_EQ(host.dwFrameRate, 25000u);
  }
}

// Mono and stereo have separate rows of ten rates. On a change of channels a rate found in the new
// row is kept, such as 64 or 112. Otherwise the page takes one that is there: 384 falls to the
// mono row's highest, 192, while 80 and 32 go up to 96 and 64 in the stereo row.
TEST_F(OptionsPage, ChannelsKeepTheAudioRateWhereTheNewRowAllows) {
  Init();
  HoxOptions options = PageOptions(hox_test::kMpeg2Words, 3000, HOX_AUDIO_STEREO, 384);
  HoxHostInfo host = PageHost(320, 240, 29970, true, true, &options);
  Show(&host, [&](HWND sheet, HWND page) {
    // Each step starts from the channels and the rate that the step before left, so the rows
    // cannot be reordered freely.
    struct Step {
      const char* pick;  // the rate picked first (null: none)
      int button;
      const char* shown;
    } steps[] = {
        {nullptr, IDC_MONO, "192Kbps"},  // no mono rate reaches 384: the tenth
        {" 80Kbps", IDC_STEREO, " 96Kbps"},  // the stereo row has no 80
        {" 64Kbps", IDC_MONO, " 64Kbps"},
        {nullptr, IDC_MONO, " 64Kbps"},  // the same channels again
        {" 32Kbps", IDC_STEREO, " 64Kbps"},
        {"112Kbps", IDC_MONO, "112Kbps"},
    };
    for (const Step& s : steps) {
      SCOPED_TRACE(std::string(s.pick ? s.pick : "-") + " " + std::to_string(s.button));
      if (s.pick) {
        EXPECT_TRUE(OrvDlgPickText(page, IDC_AUDIO_RATE, s.pick));
      }
      EXPECT_TRUE(OrvDlgClick(page, s.button));
      EXPECT_EQ(OrvDlgText(page, IDC_AUDIO_RATE), s.shown);
      EXPECT_EQ(OrvDlgItems(page, IDC_AUDIO_RATE).size(), 10u);
    }
    PressOk(sheet);
  });
  EXPECT_EQ(options.dwAudioMode, DWORD(HOX_AUDIO_MONO));
  EXPECT_EQ(options.dwAudioBitRate, 112u);
}

// "Video option": the search range of each MPEG type, taken when the box
// loses the focus.
TEST_F(OptionsPage, TheSearchRangeIsRefusedOutsideTheTypesRange) {
  // The highest value accepted is 31 for MPEG-1 and 63 for MPEG-2, and 0 is accepted as the low
  // end. The rows try the limit and the value one above it.
  struct Case {
    const char* what;
    hox_test::PageKindWords words;
    DWORD rate;
    const char* typed;
    bool taken;
    int highest;
  } cases[] = {
      {"MPEG-1 32", hox_test::kMpeg1Words, 1500, "32", false, 31}, {"MPEG-1 31", hox_test::kMpeg1Words, 1500, "31", true, 31},
      {"MPEG-2 64", hox_test::kMpeg2Words, 3000, "64", false, 63}, {"MPEG-2 63", hox_test::kMpeg2Words, 3000, "63", true, 63},
      {"MPEG-2 0", hox_test::kMpeg2Words, 3000, "0", true, 63},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Init();
    HoxOptions options = PageOptions(c.words, c.rate);
    // Read before the sheet opens, because OK writes into options and the refused rows need the
    // original value to compare with.
    const DWORD before = options.dwSearchRange;
    HoxHostInfo host = PageHost(320, 240, 29970, true, true, &options);
    // Registers the script before Show; it runs when the click on IDC_VIDEO_OPTION opens the
    // second dialog.
    sheet_.OnDetails([&](HWND d) {
      EXPECT_EQ(OrvDlgText(d, hox::details::IDC_SEARCH), std::to_string(before));
      EXPECT_EQ(OrvDlgRange(d, hox::details::IDC_SEARCH_SPIN), (OrvRange{0, c.highest, int(before)}));
      EXPECT_TRUE(OrvDlgType(d, hox::details::IDC_SEARCH, c.typed));
      // The typed value is judged when the focus moves to another control. A refused one gives a
      // single beep and puts the old text back; an accepted one stays without a sound.
      EXPECT_TRUE(OrvDlgFocus(d, hox::details::IDC_SCENE_CHANGE_I));
      EXPECT_EQ(OrvTakeBeeps().size(), c.taken ? 0u : 1u);
      EXPECT_EQ(OrvDlgText(d, hox::details::IDC_SEARCH), c.taken ? c.typed : std::to_string(before));
      EXPECT_TRUE(OrvDlgClick(d, IDOK));
    });
    Show(&host, [&](HWND sheet, HWND page) {
      EXPECT_TRUE(OrvDlgClick(page, IDC_VIDEO_OPTION));
      PressOk(sheet);
    });
    EXPECT_EQ(std::to_string(options.dwSearchRange), c.taken ? c.typed : std::to_string(before));
  }
}

// The box swaps the full and half-width size codes of MPEG2 and DVD, with the height taken from
// the television system. It starts checked where the options already hold a half-D1 code, so the
// PAL row's click leads back to 720 x 576. MPEG1 and SuperVideoCD have the box disabled and keep
// code 0.
TEST_F(OptionsPage, HalfD1FollowsTheKindAndTheTelevisionSystem) {
  struct Case {
    const char* what;
    hox_test::PageKindWords words;
    DWORD rate, samplingRate;
    DWORD width, height, frameRate;  // the host's
    bool enabled, checked;
    DWORD code;         // after the click
    const char* low;    // the low end of the bar then
    DWORD hostWidth, hostHeight, hostRate;  // after OK
  } cases[] = {
      {"MPEG2 on 720 x 480", hox_test::kMpeg2Words, 6000, 44100, 720, 480, 29970, true, false, HOX_SIZE_CODE_352x480,
       "2.0", 352, 480, 29970},
      {"MPEG2 on 720 x 576", hox_test::kMpeg2Words, 6000, 44100, 720, 576, 25000, true, false, HOX_SIZE_CODE_352x576,
       "2.0", 352, 576, 25000},
      {"DVD", hox_test::kDvdNtscWords, 6000, 48000, 720, 480, 29970, true, false, HOX_SIZE_CODE_352x480, "2.0", 352,
       480, 29970},
      {"half-D1 DVD, PAL", {HOX_MPEG2, HOX_STANDARD_MPEG2, HOX_SIZE_DVD, HOX_TV_PAL, HOX_SIZE_CODE_352x576}, 6000, 48000,
       720, 576, 25000, true, true, HOX_SIZE_CODE_720x576, "4.0", 720, 576, 25000},
      {"MPEG1", hox_test::kMpeg1Words, 1500, 44100, 320, 240, 29970, false, false, 0, "1.0", 320, 240, 29970},
      {"SuperVideoCD", hox_test::kSvcdWords, 2500, 44100, 480, 480, 29970, false, false, 0, "", 480, 480, 29970},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Init();
    HoxOptions options = PageOptions(c.words, c.rate, HOX_AUDIO_STEREO, 224, c.samplingRate);
    HoxHostInfo host = PageHost(c.width, c.height, c.frameRate, true, true, &options);
    sheet_.OnDetails([&](HWND d) {
      EXPECT_EQ(OrvDlgEnabled(d, hox::details::IDC_HALF_D1) != FALSE, c.enabled);
      EXPECT_EQ(OrvDlgCheck(d, hox::details::IDC_HALF_D1), c.checked ? BST_CHECKED : BST_UNCHECKED);
      // Clicking a disabled control reports FALSE, so the result must match the enabled state, and
      // the rows without half-D1 go through with nothing changed.
      EXPECT_EQ(OrvDlgClick(d, hox::details::IDC_HALF_D1) != FALSE, c.enabled);
      EXPECT_TRUE(OrvDlgClick(d, IDOK));
    });
    Show(&host, [&](HWND sheet, HWND page) {
      EXPECT_TRUE(OrvDlgClick(page, IDC_VIDEO_OPTION));
      // The click above returns after the second dialog has closed, so the page already shows the
      // new range: from 2.0 at half width and from 4.0 at full D1. It is blank for SuperVideoCD,
      // whose bar is fixed.
      EXPECT_EQ(OrvDlgText(page, IDC_RATE_LOW), c.low);
      PressOk(sheet);
    });
    EXPECT_EQ(options.dwFrameSizeCode, c.code);
    EXPECT_EQ(host.dwWidth, c.hostWidth);
    EXPECT_EQ(host.dwHeight, c.hostHeight);
    EXPECT_EQ(host.dwFrameRate, c.hostRate);
    // The rates in the table lie inside the range both before and after the click, so changing the
    // width must not move them.
    EXPECT_EQ(options.dwVideoBitRate, c.rate);
  }
}

// Two scripts are registered, and the two clicks on the button use them in order. The first checks
// the scene change box and presses OK; the second finds it checked, clears it, types 20 and
// cancels. The options must end with the box set and the search range still at 31.
TEST_F(OptionsPage, VideoOptionOkKeepsItsEditsCancelDropsThemAndHelpHasItsContexts) {
  Init();
  HoxOptions options = PageOptions(hox_test::kMpeg2Words, 3000);
  HoxHostInfo host = PageHost(320, 240, 29970, true, true, &options);
  sheet_.OnDetails([](HWND d) {
    EXPECT_EQ(OrvDlgCheck(d, hox::details::IDC_SCENE_CHANGE_I), BST_UNCHECKED);
    EXPECT_TRUE(OrvDlgClick(d, hox::details::IDC_SCENE_CHANGE_I));
    EXPECT_TRUE(OrvDlgClick(d, IDHELP));
    EXPECT_TRUE(OrvDlgClick(d, IDOK));
  });
  sheet_.OnDetails([](HWND d) {
    EXPECT_EQ(OrvDlgCheck(d, hox::details::IDC_SCENE_CHANGE_I), BST_CHECKED);
    EXPECT_TRUE(OrvDlgClick(d, hox::details::IDC_SCENE_CHANGE_I));
    EXPECT_TRUE(OrvDlgType(d, hox::details::IDC_SEARCH, "20"));
    EXPECT_TRUE(OrvDlgClick(d, IDCANCEL));
  });
  Show(&host, [&](HWND sheet, HWND page) {
    EXPECT_TRUE(OrvDlgClick(page, IDC_VIDEO_OPTION));
    EXPECT_TRUE(OrvDlgClick(page, IDC_VIDEO_OPTION));
    // Help is pressed on the sheet and not on the page. It gives context 1, while the second
    // dialog gave 7 earlier, and the recorded calls are compared in that order.
    EXPECT_TRUE(OrvDlgClick(sheet, IDHELP));
    PressOk(sheet);
  });
  EXPECT_EQ(options.bSceneChangeI, 1u);
  EXPECT_EQ(options.dwSearchRange, 31u);
  EXPECT_EQ(OrvTakeHelpCalls(), (std::vector<OrvHelpCall>{{HelpFile(), HELP_CONTEXT, 7}, {HelpFile(), HELP_CONTEXT, 1}}));
}

// Apply must update the host's records while the sheet is still open, so the checks stand inside
// the script. VideoCD with PAL gives 352 x 288 at 25000, 1120 kbit/s and a search range of 15.
TEST_F(OptionsPage, ApplyWritesTheHostsRecordsAndTheCurrentOptions) {
  Init();
  HoxOptions options = PageOptions(hox_test::kMpeg1Words, 1500);
  HoxHostInfo host = PageHost(320, 240, 29970, true, true, &options);
  Show(&host, [&](HWND sheet, HWND page) {
    EXPECT_TRUE(OrvDlgPickText(page, IDC_KIND, "VideoCD"));
    EXPECT_TRUE(OrvDlgClick(page, IDC_PAL));
    PressApply(sheet);
    EXPECT_EQ(host.dwWidth, 352u);
    EXPECT_EQ(host.dwHeight, 288u);
    EXPECT_EQ(host.dwFrameRate, 25000u);
    EXPECT_EQ(options.dwStandard, DWORD(HOX_STANDARD_VIDEO_CD));
    EXPECT_EQ(options.wSizeIndex, HOX_SIZE_VIDEO_CD);
    EXPECT_EQ(options.wTvSystem, HOX_TV_PAL);
    EXPECT_EQ(options.dwVideoBitRate, 1120u);
    EXPECT_EQ(options.dwFrameRate, 25000u);
    EXPECT_EQ(options.dwSearchRange, 15u);
    HoxOptions current = Current();
    // The plug-in's current options must equal the host's byte for byte, so an apply that filled
    // one record and not the other would fail here.
    EXPECT_EQ(std::memcmp(&current, &options, sizeof options), 0);
    PressOk(sheet);
  });
  EXPECT_EQ(host.audio.wf.nSamplesPerSec, 44100u) << "the first host mode keeps the host's audio";
}

// In both modes Cancel restores the options, even after an apply. The host record differs: the
// second mode brings it back as it was on opening, while the first keeps what the last apply
// wrote.
TEST_F(OptionsPage, CancelRestoresTheHostsRecordsAsTheyWereWhenThePageOpened) {
  for (bool second : {false, true}) {
    SCOPED_TRACE(second ? "second host mode" : "first host mode");
    Init({}, second);
    const HoxOptions original = PageOptions(hox_test::kMpeg2Words, 3000);
    HoxOptions options = original;
    // At 22050 Hz the host differs from the options' 44100, so a rewrite of its audio can be seen.
    HoxHostInfo host = PageHost(320, 240, 29970, true, true, &options, 22050);
    const HoxHostInfo opened = host;
    HoxHostInfo applied = {};
    Show(&host, [&](HWND sheet, HWND page) {
      EXPECT_EQ(OrvDlgItems(page, IDC_FREQUENCY), (Items{"44.1KHz"})) << "a host at 22050 Hz";
      EXPECT_TRUE(OrvDlgPickText(page, IDC_KIND, "VideoCD"));
      PressApply(sheet);
      EXPECT_EQ(host.dwWidth, 352u);
      // An apply in the second host mode copies the options' sampling rate into the host's audio;
      // the first mode leaves that audio alone.
      EXPECT_EQ(host.audio.wf.nSamplesPerSec, second ? 44100u : 22050u);
      if (second) {
        // The byte rate has to follow the sampling rate: 44100 samples x 2 channels x 2 bytes =
        // 176400.
        EXPECT_EQ(host.audio.wf.nAvgBytesPerSec, 176400u);
      }
      // A second apply tells the state on opening apart from the state after the first apply:
      // Cancel has to go back past both.
      EXPECT_TRUE(OrvDlgPickText(page, IDC_KIND, "SuperVideoCD"));
      PressApply(sheet);
      EXPECT_EQ(host.dwWidth, 480u);
      // Copied while the sheet is open, because Cancel may change the host again.
      applied = host;
      PressCancel(sheet);
    });
    EXPECT_EQ(std::memcmp(&options, &original, sizeof options), 0);
    const HoxHostInfo& expected = second ? opened : applied;
    EXPECT_EQ(std::memcmp(&host, &expected, sizeof host), 0);
    // Ends the second host mode before the test finishes; the first mode's pass has no such call.
    if (second) p_.extraUnInit();
  }
}

// HOXEXTRA_InitOptions rewrites the host's audio when its rate differs from
// the one the page remembers: the host's when the page opened, the
// options' after an apply.
TEST_F(OptionsPage, TheSecondHostModesInitOptionsComparesWithThePagesRate) {
  Init({}, true);
  HoxOptions options = PageOptions(hox_test::kMpeg2Words, 3000);
  // Uses a fresh host at 22050 Hz for each call, so the returned rate shows whether the plug-in
  // rewrote it. If the page remembers 22050 the rates match and the host is left alone; if it
  // remembers 44100 they differ and the host gets 44100.
  auto initOptionsRate = [&] {
    HoxHostInfo fresh = PageHost(320, 240, 29970, true, true, nullptr, 22050);
    EXPECT_EQ(p_.extraInitOptions(nullptr, &fresh), 1u);
    return fresh.audio.wf.nSamplesPerSec;
  };
  HoxHostInfo host = PageHost(320, 240, 29970, true, true, &options, 22050);
  Show(&host, [&](HWND sheet, HWND) { PressCancel(sheet); });
  EXPECT_EQ(initOptionsRate(), 22050u) << "the page remembers the host's 22050 Hz";
  // OK applies the options, which changes both the host's audio and the rate that the page
  // remembers for the next call.
  Show(&host, [&](HWND sheet, HWND) { PressOk(sheet); });
  EXPECT_EQ(host.audio.wf.nSamplesPerSec, 44100u);
  EXPECT_EQ(initOptionsRate(), 44100u) << "the page remembers the options' 44100 Hz";
  p_.extraUnInit();
}

// A search range of 63 is valid for the MPEG-2 options given. The host has no video, so they
// become MPEG-1 and the range must drop to that type's limit of 31.
TEST_F(OptionsPage, LeavingThePageCutsAnMpeg1SearchRange) {
  Init();
  HoxOptions options = PageOptions(hox_test::kMpeg2Words, 3000);
  options.dwSearchRange = 63;
  HoxHostInfo host = PageHost(0, 0, 0, false, true, &options);
  Show(&host, [&](HWND sheet, HWND) { PressOk(sheet); });
  EXPECT_EQ(options.dwMpegType, DWORD(HOX_MPEG1));
  EXPECT_EQ(options.dwSearchRange, 31u);
}

TEST_F(OptionsPage, EnteringThePageAgainFollowsAChangedHost) {
  Init();
  HoxOptions options = PageOptions(hox_test::kMpeg1Words, 1500);
  HoxHostInfo host = PageHost(320, 240, 29970, true, true, &options);
  Show(&host, [&](HWND sheet, HWND page) {
    EXPECT_EQ(OrvDlgText(page, IDC_KIND), "MPEG1");
    // The host changes its picture while another of its pages is shown.
    host.dwWidth = 720;
    host.dwHeight = 480;
    // Sends by hand the notification a property sheet gives a page on activation, since this sheet
    // has no second page to switch from.
    PSHNOTIFY enter = {{sheet, 0, PSN_SETACTIVE}, 0};
    SendMessageA(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&enter));
    EXPECT_EQ(OrvDlgItems(page, IDC_KIND), (Items{"VideoCD", "MPEG2", "SuperVideoCD", "DVD"}));
    // MPEG1 is not offered on 720 x 480, so the page moves to MPEG2 and takes 5994 in place of the
    // old 1500, which is below the new low end of 4.0.
    EXPECT_EQ(OrvDlgText(page, IDC_KIND), "MPEG2");
    EXPECT_EQ(RateOf(page), (RateView{true, " 5.994Mbps", "4.0", "10.0"}));
    PressOk(sheet);
  });
  EXPECT_EQ(options.dwMpegType, DWORD(HOX_MPEG2));
  EXPECT_EQ(options.dwVideoBitRate, 5994u);
}

// Three starting states take three paths, told apart by their log entries: a zeroed record is
// initialised, a valid one that does not suit the picture is corrected, and an invalid one is
// rebuilt. The last takes the DVD preset on 720 x 480, not plain MPEG2.
TEST_F(OptionsPage, OpeningFitsTheOptionsToTheHostAndLogsWhy) {
  struct Case {
    const char* what;
    HoxOptions options;
    DWORD width, height;
    const char* entry;
    DWORD type;
    const char* kind;
  } cases[] = {
      {"never filled", {}, 320, 240, "InitCompressPage()\r\n\tExtraOptionの値が0なので初期化しました。", HOX_MPEG1,
       "MPEG1"},
      {"not fitting", PageOptions(hox_test::kMpeg2Words, 3000), 176, 144,
       "InitCompressPage\r\n\t現在の入力データと合っていないので補正しました。", HOX_MPEG1, "MPEG1"},
      // Rebuilt for a host of the DVD picture: the DVD preset.
      {"invalid", PageOptions({HOX_MPEG2, HOX_STANDARD_REFUSED}, 3000), 720, 480,
       "InitCompressPage\r\n\t現在の入力データと合っていないので再設定しました。", HOX_MPEG2, "DVD"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    Init();
    // Copied first, because the page writes the fitted options into the row's record while it is
    // open.
    const HoxOptions given = c.options;
    HoxHostInfo host = PageHost(c.width, c.height, 29970, true, true, &c.options);
    Show(&host, [&](HWND sheet, HWND page) {
      EXPECT_EQ(OrvDlgText(page, IDC_KIND), c.kind);
      PressCancel(sheet);
    });
    // The rows share one folder, so the log may still hold entries of earlier rows. A search is
    // enough because the three entries differ.
    EXPECT_NE(folder_.LogText().find(c.entry), std::string::npos) << folder_.LogText();
    EXPECT_EQ(std::memcmp(&c.options, &given, sizeof given), 0) << "Cancel restores the host's options";
    // Cancel puts the host's record back but does not undo the fitting inside the plug-in, so the
    // two records differ after the sheet closes.
    EXPECT_EQ(Current().dwMpegType, c.type) << "the fitted options are the current ones";
  }
}

// The Keepcut button's file dialog, a file it refuses by its name in both
// languages, and a cancelled dialog.
TEST_F(OptionsPage, KeepcutRefusesANameThatIsNoMpegFileInTheUsersLanguage) {
  const std::filesystem::path notes = folder_.path() / "notes.txt";
  std::ofstream(notes) << "not a stream";
  const std::pair<const char*, hox_test::ShownBox> cases[] = {
      {"C", {"This file is not the MPEG file.", "MPEG Encode", MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND}},
      {"ja_JP.UTF-8",
       {"選択したファイルはMPEGファイルではありません。", "MPEG圧縮", MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND}},
  };
  for (const auto& shown : cases) {
    const char* language = shown.first;
    const hox_test::ShownBox& box = shown.second;
    SCOPED_TRACE(language);
    orv::test::ScopedEnv locale("LC_ALL", language);
    Init({.twoPath = 1});
    HoxOptions options = PageOptions(hox_test::kMpeg2Words, 3000);
    const HoxOptions given = options;
    HoxHostInfo host = PageHost(320, 240, 29970, true, true, &options);
    const HoxHostInfo opened = host;
    // The answers are used in order, one for each click on the Keepcut button: first the text
    // file, then no file, which stands for a cancelled dialog.
    sheet_.AnswerFile(notes.string());
    sheet_.AnswerFile(std::nullopt);
    // Kept so that the owner of the file dialog can be compared after the sheet has closed; by
    // then the handle is used as a value alone.
    HWND shownPage = nullptr;
    Show(&host, [&](HWND sheet, HWND page) {
      shownPage = page;
      EXPECT_TRUE(OrvDlgClick(page, IDC_KEEPCUT));
      EXPECT_EQ(OptionsSheet::TakeBoxes(), (std::vector<hox_test::ShownBox>{box}));
      EXPECT_TRUE(OrvDlgClick(page, IDC_KEEPCUT));
      EXPECT_TRUE(OptionsSheet::TakeBoxes().empty()) << "a cancelled file dialog does nothing";
      // OK and not Cancel, so the page writes its state back and the checks below prove that the
      // refused file left no trace in it.
      PressOk(sheet);
    });
    const std::vector<OPENFILENAMEA> dialogs = sheet_.TakeFileDialogs();
    // Both clicks must have opened a dialog, and the assertion also guards the access to the first
    // entry below.
    ASSERT_EQ(dialogs.size(), 2u);
    const OPENFILENAMEA& ofn = dialogs[0];
    EXPECT_EQ(ofn.hwndOwner, shownPage);
    // The mask limits the check to these three flags; others may be set without failing the test.
    EXPECT_EQ(ofn.Flags & (OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY),
              DWORD(OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY));
    // The filter holds null characters, so its length is given: 29 for the label, 1 null, 17 for
    // the patterns and 1 null make 48. Without it the string would end at the first null.
    EXPECT_EQ(sheet_.Filter(), std::string("MPEG Files(*.m2p;*.mpg;*.mpa)\0*.m2p;*.mpg;*.mpa\0", 48));
    EXPECT_EQ(options.dwMpegType, given.dwMpegType);
    EXPECT_EQ(options.dwVideoBitRate, given.dwVideoBitRate);
    // Stays 0 because the refused file must not count as a source of the options.
    EXPECT_EQ(options.bFromFile, 0u);
    EXPECT_EQ(std::memcmp(&host, &opened, sizeof host), 0);
  }
}

}  // namespace
