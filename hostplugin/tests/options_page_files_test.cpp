// The Keepcut button of the options page on files ffmpeg writes, described
// by the plug-in of build/bin beside the real front end.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "hostplugin/tests/options_sheet.h"
#include "hosts/hoxhost/host.h"
#include "peers.h"
#include "scoped_env.h"

namespace {

namespace fs = std::filesystem;
using namespace hox::page;
using hox_test::OptionsSheet;
using hox_test::PageFlags;
using hox_test::PageHost;
using hox_test::PageOptions;

// A stream of one second: its picture, its video options and whether it
// carries audio.
struct Fixture {
  const char* name;
  const char* size;
  // Passed to ffmpeg as written, so it may be a fraction: 30000/1001 is the 29.97 Hz that the
  // plug-in reports as 29970.
  const char* rate;
  // These go last before the output name, so the -f among them selects the container of the output
  // and not of an input.
  std::vector<std::string> options;
  bool audio;
};

const std::vector<std::string> kAudio = {"-c:a", "mp2", "-b:a", "192k", "-ar", "44100", "-ac", "2"};
// Equal minimum, target and maximum rates ask for a constant bit rate. The variable fixture goes
// without this and sets a maximum well above its target instead.
std::vector<std::string> Cbr(const char* codec, const char* rate) {
  return {"-c:v", codec, "-b:v", rate, "-minrate", rate, "-maxrate", rate, "-bufsize", "1000k"};
}
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each file stands for one property the button looks at: field order, MPEG type, variable rate,
// picture width or the kind of stream. The rates matter to the tests, which expect 2000 from
// progressive.mpg and video.m2v and the 9800 maximum from variable.mpg.
const Fixture kFixtures[] = {
    {"progressive.mpg", "320x240", "30000/1001", Join(Cbr("mpeg2video", "2000k"), {"-f", "vob"}), true},
    {"top_first.mpg", "720x480", "30000/1001",
     Join(Cbr("mpeg2video", "5000k"), {"-flags", "+ilme+ildct", "-top", "1", "-f", "vob"}), true},
    {"bottom_first.mpg", "720x480", "30000/1001",
     Join(Cbr("mpeg2video", "5000k"), {"-flags", "+ilme+ildct", "-top", "0", "-f", "vob"}), true},
    {"mpeg1.mpg", "320x240", "25", Join(Cbr("mpeg1video", "1000k"), {"-f", "mpeg"}), true},
    {"variable.mpg", "352x288", "25",
     {"-c:v", "mpeg2video", "-b:v", "2500k", "-maxrate", "9800k", "-bufsize", "1835k", "-f", "vob"}, true},
    // A width that is no multiple of 16.
    {"odd_width.mpg", "328x240", "30000/1001", Join(Cbr("mpeg2video", "2000k"), {"-f", "vob"}), true},
    {"video.m2v", "320x240", "30000/1001", Join(Cbr("mpeg2video", "2000k"), {"-f", "mpeg2video"}), false},
};

// A file the plug-in itself wrote: MPEG-2 at 3000 kbit/s from 30 frames of
// the host's pattern at 352 x 240 with its tone.
constexpr const char* kHoxhostFile = "hoxhost.m2p";
void MakeHoxhostFile(const fs::path& out) {
  orv::test::RunOptions options;
  options.workDir = out.parent_path();
  // The encoder gets a registry folder of its own, so it shares no settings with the one the tests
  // point the plug-in at.
  options.env = {{"ORV_REGISTRY", (out.parent_path() / "hoxhost_registry").string()}};
  orv::test::RunCommandOk({orv::test::RequireBuiltProgram("hoxhost").string(), "encode", "--pattern", "352x240",
                           "--frames", "30", "--standard", "mpeg2", "--video-kbps", "3000", "--quiet",
                           out.filename().string()},
                          options);
}

void MakeFixture(const fs::path& out, const Fixture& f) {
  orv::test::Args args = {"-f", "lavfi", "-i", std::string("testsrc=size=") + f.size + ":rate=" + f.rate};
  if (f.audio) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100"});
  // Both sources run without end, so -t is what stops the encode. It follows the inputs and
  // therefore limits the output. The noise changes from frame to frame and gives the encoder
  // detail to spend its bits on.
  args.insert(args.end(), {"-t", "1", "-vf", "noise=alls=40:allf=t"});
  if (f.audio) args.insert(args.end(), kAudio.begin(), kAudio.end());
  args.insert(args.end(), f.options.begin(), f.options.end());
  args.push_back(out.string());
  orv::test::Ffmpeg(args);
}

const UINT kBoxStyle = MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND;
// The tests compare box texts in full, including the line break and the space after it.
const char kFrameBase[] =
    "Since the Keepcut function does not become effective when the frame type differs from the input file,\n"
    " please set up Frame Base.";
// Field A is the advice for files with the bottom field first, and Field B for those with the top
// field first.
const char kFieldA[] =
    "Since the Keepcut function does not become effective when the frame type differs from the input file,\n"
    " please set up Field A.";
const char kFieldB[] =
    "Since the Keepcut function does not become effective when the frame type differs from the input file,\n"
    " please set up Field B.";
const char kHostTabFrameBase[] =
    "Since the Keepcut function does not become effective when the frame type of Omrik Clipmere tab differs from "
    "the input file,\n please set up Frame Base.";
const char kHostTabFieldA[] =
    "Since the Keepcut function does not become effective when the frame type of Omrik Clipmere tab differs from "
    "the input file,\n please set up Field A.";
const char kHostTabFieldB[] =
    "Since the Keepcut function does not become effective when the frame type of Omrik Clipmere tab differs from "
    "the input file,\n please set up Field B.";
const char kNotMpeg[] = "This file is not the MPEG file.";
const char kUnsupported[] =
    "It is impossible to keepcut for this MPEG File,\nbecause this is encoded by non support parameter.";
const char kVariable[] =
    "This MPEG File is encoded by variable bitrate.\nIt is impossible to keepcut for this MPEG File,\nbecause the "
    "variable bitrate encoding is not support.\nThe usual edit is possible.";

// A test calls Init to write the page's flags and start the plug-in, then ClickKeepcut to open the
// sheet, press the button and close the sheet with OK. The folders are shared by the suite, while
// the plug-in, the sheet and the environment are made anew for each test.
class KeepcutButton : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<orv::test::TempDir>("hoxpage");
    // The fixtures are made once into the build's folder for the other
    // tests of the suite, each of which runs as a process of its own.
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    fixtures_ = fs::path(self).parent_path() / "hoxpage_fixtures";
    fs::create_directories(fixtures_);
    for (const Fixture& f : kFixtures) Keep(f.name, [&](const fs::path& out) { MakeFixture(out, f); });
    Keep(kHoxhostFile, MakeHoxhostFile);
  }
  // Makes a fixture unless it is kept already (made in the temporary
  // folder, then moved in whole).
  template <typename Make>
  static void Keep(const char* name, Make make) {
    // An existing file is taken as it is, so a change to a fixture's recipe shows only after the
    // kept file has been deleted.
    if (fs::exists(fixtures_ / name)) return;
    const fs::path made = dir_->path() / name;
    make(made);
    // The copy goes to a second name in the target folder and is then renamed, so an interrupted
    // copy never stands under the final name, where the test above would accept it. Renaming
    // straight from the temporary folder could fail if that lies on another file system.
    const fs::path part = fixtures_ / (std::string(name) + ".part");
    fs::copy_file(made, part, fs::copy_options::overwrite_existing);
    fs::rename(part, fixtures_ / name);
  }
  static void TearDownTestSuite() { dir_.reset(); }

  void SetUp() override {
    std::string error;
    ASSERT_TRUE(plugin_.Load("hoxwin32.dll", &error)) << error;
  }
  void Init(const PageFlags& flags, bool secondHost = false) {
    // The flags are written before the plug-in is started, and secondHost picks the key and the
    // entry point together. A failed ASSERT in here returns from Init only; the calling test goes
    // on.
    hox_test::WritePageFlags(flags, secondHost ? hox_test::kPageSecondOptionKey : hox_test::kPageOptionKey);
    ASSERT_EQ(secondHost ? plugin_.extraInit() : plugin_.init(), 1u);
  }
  // A fixture under a name of the test's own.
  static std::string Copy(const char* fixture, const char* name) {
    // The name given matters, because the button judges a file by its extension as well as its
    // content.
    const fs::path to = dir_->path() / name;
    fs::copy_file(fixtures_ / fixture, to, fs::copy_options::overwrite_existing);
    return to.string();
  }
  static std::string Kept(const char* name) { return (fixtures_ / name).string(); }

  // Clicks the Keepcut button once, the file dialog answering `file`; the
  // message boxes it showed.
  std::vector<hox_test::ShownBox> ClickKeepcut(HoxHostInfo* host, const std::string& file,
                                               const std::function<void(HWND page)>& check = nullptr) {
    // The answer has to be in place before the click, since the click opens the file dialog.
    sheet_.AnswerFile(file);
    sheet_.Show(plugin_.module, host, [&](HWND sheet, HWND page) {
      EXPECT_TRUE(OrvDlgClick(page, IDC_KEEPCUT));
      // The check runs between the click and OK, so it sees what the button alone did to the page
      // and the host record.
      if (check) check(page);
      PropSheet_PressButton(sheet, PSBTN_OK);
    });
    return OptionsSheet::TakeBoxes();
  }

  static std::unique_ptr<orv::test::TempDir> dir_;
  static fs::path fixtures_;
  // The path comes from dir_, which SetUpTestSuite has created by the time a test object is built.
  // Members are destroyed in reverse order, so the environment set here outlasts plugin_ and
  // sheet_.
  orv::test::ScopedEnv registry_{"ORV_REGISTRY", (dir_->path() / "registry").c_str()};
  orv::test::ScopedEnv language_{"LC_ALL", "C"};
  hoxhost::Plugin plugin_;
  OptionsSheet sheet_;
};

std::unique_ptr<orv::test::TempDir> KeepcutButton::dir_;
fs::path KeepcutButton::fixtures_;

TEST_F(KeepcutButton, AUsableFileSetsTheOptionsAndTheHostsPicture) {
  struct Case {
    const char* what;
    std::string file;
    DWORD width, height, videoKbps, audioKbps;
  } cases[] = {
      // The extension is compared in lower case.
      {"ffmpeg's file", Copy("progressive.mpg", "CLIP.M2P"), 320, 240, 2000, 192},
      {"a file of hoxhost encode", Kept(kHoxhostFile), 352, 240, 3000, 224},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Init({.twoPath = 1});
    HoxOptions options = PageOptions(hox_test::kMpeg2Words, 5994);
    HoxHostInfo host = PageHost(640, 480, 29970, true, true, &options);
    char rate[16];
    // The whole part is padded to two places, so 2000 gives " 2.000Mbps" with a leading space.
    std::snprintf(rate, sizeof rate, "%2u.%03uMbps", unsigned(c.videoKbps / 1000), unsigned(c.videoKbps % 1000));
    const auto boxes = ClickKeepcut(&host, c.file, [&](HWND page) {
      // The host record already holds the file's picture here, before OK is pressed. The options
      // are looked at only after the sheet has closed.
      EXPECT_EQ(host.dwWidth, c.width);
      EXPECT_EQ(host.dwHeight, c.height);
      EXPECT_EQ(host.dwFrameRate, 29970u);
      EXPECT_EQ(OrvDlgText(page, IDC_KIND), "MPEG2");
      EXPECT_EQ(OrvDlgText(page, IDC_RATE_TEXT), rate);
      EXPECT_EQ(OrvDlgText(page, IDC_AUDIO_RATE), std::to_string(c.audioKbps) + "Kbps");
      EXPECT_EQ(OrvDlgItems(page, IDC_KIND),
                (std::vector<std::string>{"MPEG1", "VideoCD", "MPEG2", "SuperVideoCD", "DVD"}));
    });
    EXPECT_EQ(boxes, (std::vector<hox_test::ShownBox>{{kFrameBase, "MPEG Encode", kBoxStyle}}));
    EXPECT_EQ(options.bFromFile, 1u);
    EXPECT_EQ(options.dwMpegType, DWORD(HOX_MPEG2));
    EXPECT_EQ(options.dwStandard, DWORD(HOX_STANDARD_MPEG2));
    EXPECT_EQ(options.wSizeIndex, HOX_SIZE_HOST);
    EXPECT_EQ(options.dwVideoBitRate, c.videoKbps);
    EXPECT_EQ(options.dwFrameRate, 29970u);
    EXPECT_EQ(options.bVariableBitRate, 0u);
    EXPECT_EQ(options.dwAudioMode, DWORD(HOX_AUDIO_STEREO));
    EXPECT_EQ(options.dwAudioBitRate, c.audioKbps);
    EXPECT_EQ(options.dwSamplingRate, 44100u);
    EXPECT_EQ(host.dwWidth, c.width);
    EXPECT_EQ(host.dwHeight, c.height);
  }
}

// The advice by the file's frame type (naming the host's tab with
// bPreInstall), or in the second host mode the frame-type code written into
// the host record.
TEST_F(KeepcutButton, TheFramesOfTheFileAreAdvisedOrWrittenIntoTheHostRecord) {
  struct Case {
    const char* file;
    const char* advice;
    const char* hostTabAdvice;
    DWORD frameType;  // in the second host mode
  } cases[] = {
      {"progressive.mpg", kFrameBase, kHostTabFrameBase, HOX_FRAME_PROGRESSIVE},
      {"top_first.mpg", kFieldB, kHostTabFieldB, HOX_FRAME_TOP_FIRST},
      {"bottom_first.mpg", kFieldA, kHostTabFieldA, HOX_FRAME_BOTTOM_FIRST},
      {"mpeg1.mpg", kFrameBase, kHostTabFrameBase, HOX_FRAME_PROGRESSIVE},
  };
  // The first two modes advise through a message box and leave the frame type alone. The third
  // shows no box and writes the code into the host record.
  enum Mode { FIRST, PRE_INSTALL, SECOND } const modes[] = {FIRST, PRE_INSTALL, SECOND};
  for (const Case& c : cases) {
    for (Mode mode : modes) {
      SCOPED_TRACE(std::string(c.file) + " in mode " + std::to_string(mode));
      Init({.twoPath = 1, .preInstall = mode == PRE_INSTALL}, mode == SECOND);
      HoxOptions options = PageOptions(hox_test::kMpeg2Words, 5994);
      HoxHostInfo host = PageHost(352, 288, 25000, true, true, &options);
      // Zeroed so that a code written by the button can be told from a field left alone.
      host.dwFrameType = 0;
      const auto boxes = ClickKeepcut(&host, Kept(c.file));
      if (mode == SECOND) {
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(host.dwFrameType, c.frameType);
        // Ends what extraInit began before the next file starts again with init.
        plugin_.extraUnInit();
      } else {
        const char* advice = mode == PRE_INSTALL ? c.hostTabAdvice : c.advice;
        EXPECT_EQ(boxes, (std::vector<hox_test::ShownBox>{{advice, "MPEG Encode", kBoxStyle}}));
        EXPECT_EQ(host.dwFrameType, 0u);
      }
      EXPECT_EQ(options.bFromFile, 1u);
    }
  }
}

// Files the button refuses leave the page's options and the host record
// as they were.
TEST_F(KeepcutButton, RefusedFilesChangeNothing) {
  const std::string fake = (dir_->path() / "fake.mpg").string();
  // The extension is an accepted one, so this file can only fail on its content. The .avi copy
  // below is the reverse, a good stream under a name not offered. The stream object is a
  // temporary, so the file is written out and closed at the end of this statement.
  std::ofstream(fake) << "no stream here";
  struct Case {
    const char* what;
    std::string file;
    // The elementary stream and the variable-rate file each get the flag that does not help them.
    // The next test takes the same two files with the right one.
    PageFlags flags;
    const char* box;
  } cases[] = {
      {"not MPEG", fake, {.twoPath = 1}, kNotMpeg},
      {"an extension not offered", Copy("progressive.mpg", "clip.avi"), {.twoPath = 1}, kNotMpeg},
      {"an elementary stream without bPreInstall", Kept("video.m2v"), {.twoPath = 1}, kNotMpeg},
      {"variable rate without bTwoPathVBR", Kept("variable.mpg"), {.preInstall = 1}, kVariable},
      {"a width that is no multiple of 16", Kept("odd_width.mpg"), {.twoPath = 1}, kUnsupported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Init(c.flags);
    HoxOptions options = PageOptions(hox_test::kMpeg2Words, 5994);
    HoxHostInfo host = PageHost(640, 480, 29970, true, true, &options);
    const HoxHostInfo before = host;
    const auto boxes = ClickKeepcut(&host, c.file, [&](HWND page) {
      // The host is compared here and again after OK, so neither the refused click nor closing the
      // sheet may write to it.
      EXPECT_EQ(std::memcmp(&host, &before, sizeof host), 0);
      EXPECT_EQ(OrvDlgText(page, IDC_RATE_TEXT), " 5.994Mbps");
    });
    EXPECT_EQ(boxes, (std::vector<hox_test::ShownBox>{{c.box, "MPEG Encode", kBoxStyle}}));
    EXPECT_EQ(options.bFromFile, 0u);
    EXPECT_EQ(options.dwVideoBitRate, 5994u);
    EXPECT_EQ(std::memcmp(&host, &before, sizeof host), 0);
  }
}

TEST_F(KeepcutButton, WithItsFlagsAnElementaryStreamAndAVariableRateFileAreTaken) {
  {
    SCOPED_TRACE("an elementary stream with bPreInstall");
    Init({.preInstall = 1});
    HoxOptions options = PageOptions(hox_test::kMpeg2Words, 5994);
    HoxHostInfo host = PageHost(640, 480, 29970, true, true, &options);
    const auto boxes = ClickKeepcut(&host, Kept("video.m2v"));
    EXPECT_EQ(boxes, (std::vector<hox_test::ShownBox>{{kHostTabFrameBase, "MPEG Encode", kBoxStyle}}));
    EXPECT_EQ(options.bFromFile, 1u);
    EXPECT_EQ(options.dwVideoBitRate, 2000u);
    EXPECT_EQ(host.dwWidth, 320u);
  }
  {
    SCOPED_TRACE("variable rate with bTwoPathVBR");
    // The flags are written anew without preInstall, so the advice expected below is the plain
    // text and not the one naming the host's tab.
    Init({.twoPath = 1});
    HoxOptions options = PageOptions(hox_test::kMpeg2Words, 5994);
    HoxHostInfo host = PageHost(640, 480, 29970, true, true, &options);
    const auto boxes = ClickKeepcut(&host, Kept("variable.mpg"), [&](HWND page) {
      // Taking a variable-rate file also moves the page to the slow setting and disables the fast
      // one, and the record then holds HOX_QUALITY_FIRST.
      EXPECT_EQ(OrvDlgCheck(page, IDC_VARIABLE), BST_CHECKED);
      EXPECT_EQ(OrvDlgCheck(page, IDC_SLOW), BST_CHECKED);
      EXPECT_FALSE(OrvDlgEnabled(page, IDC_FAST));
    });
    EXPECT_EQ(boxes, (std::vector<hox_test::ShownBox>{{kFrameBase, "MPEG Encode", kBoxStyle}}));
    EXPECT_EQ(options.bVariableBitRate, 1u);
    EXPECT_EQ(options.dwSpeed, DWORD(HOX_QUALITY_FIRST));
    EXPECT_EQ(options.dwVideoBitRate, 9800u) << "the peak rate";
    EXPECT_EQ(options.dwFrameRate, 25000u);
    EXPECT_EQ(host.dwWidth, 352u);
    EXPECT_EQ(host.dwHeight, 288u);
    EXPECT_EQ(host.dwFrameRate, 25000u);
  }
}

}  // namespace
