// Keepcut rendering's cases through hoxhost keepcut and the real front
// end, on small ffmpeg-made sources: scenes from a file's start, cuts too
// late to copy from, touching and separate scenes of one file, unusable
// scenes before usable ones, elementary-stream sources, audio-only
// timelines, and jobs the host stops or cancels.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "common/registry_dword.h"
#include "hosts/hoxhost/tests/keepcut_expect.h"
#include "pattern_frames.h"
#include "peers.h"
#include "scoped_env.h"

namespace orv::test {
namespace {

constexpr int kWidth = 352, kHeight = 240, kFrames = 240;
constexpr const char* kDebugKey = "Software\\Orv\\Omrik Clipmere MPEG2Plugin\\Debug";





std::string TextOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// ABS*.tmp files left in a folder.
int TemporaryAudioFiles(const fs::path& dir) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("ABS", 0) == 0) ++n;
  }
  return n;
}

class KeepcutCases : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>("hoxkeepcases");
    WritePatternY4m({.width = kWidth, .height = kHeight, .rateNum = 30000, .rateDen = 1001, .frames = kFrames},
                    *dir_ / "p.y4m");
    auto source = [](const char* name, std::vector<std::string> extra) {
      Args args = {"-i", (*dir_ / "p.y4m").string(), "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100",
                   "-t", "8.008", "-c:v", "mpeg2video", "-g", "15", "-bf", "2", "-b:v", "1500k", "-minrate", "1500k",
                   "-maxrate", "1500k", "-bufsize", "1835k", "-c:a", "mp2", "-b:a", "224k", "-ar", "44100", "-ac", "2"};
      args.insert(args.end(), extra.begin(), extra.end());
      args.push_back((*dir_ / name).string());
      Ffmpeg(args);
    };
    source("S.vob", {"-f", "vob"});
    source("C.vob", {"-flags", "+cgop", "-sc_threshold", "1000000000", "-f", "vob"});
    Ffmpeg({"-i", (*dir_ / "S.vob").string(), "-map", "0:v", "-c", "copy", "-f", "mpeg2video",
            (*dir_ / "S.m2v").string()});
    // A copy from the middle of S: its first group is open.
    Ffmpeg({"-i", (*dir_ / "S.vob").string(), "-ss", "1.0", "-c", "copy", "-f", "vob", (*dir_ / "O.vob").string()});
    types_ = PictureTypesCodingOrder(*dir_ / "S.vob");
    // Every job logs.
    ScopedEnv registry("ORV_REGISTRY", (*dir_ / "registry").c_str());
    WriteRegistryDword(kDebugKey, "dwLogMode", 1);
  }
  static void TearDownTestSuite() { dir_.reset(); }

  static RunResult Keepcut(const std::string& timeline, const std::string& output,
                           const std::vector<std::string>& extra = {}) {
    return RunKeepcut(dir_->path(), timeline, output, extra);
  }
  static std::string Log() { return TextOf(RequireBuiltProgram("hoxwin32.dll").parent_path() / "HoxWin32Log.txt"); }
  static int Cut(int first) { return *CutFrames(types_, first); }

  static std::unique_ptr<TempDir> dir_;
  static std::string types_;
};
std::unique_ptr<TempDir> KeepcutCases::dir_;
std::string KeepcutCases::types_;

TEST_F(KeepcutCases, ScenesAreCopiedOrReEncodedByTheirCuts) {
  const int n40 = Cut(40), n110 = Cut(110);
  ASSERT_LT(n40 + 1, 60);
  struct Case {
    const char* name;
    std::string timeline;
    std::string reencoded;
    const char* logged;  // a log line the job writes, or null
  } cases[] = {
      // From frame 0 the scene is copied (but for a group a copy would cut).
      {"from the start", "video S.vob 0 100\n", RangesText({{100 - TailFrames(types_, 99), 100}}), nullptr},
      // The cut lies beyond the scene's last frame: all of it re-encoded.
      {"cut too late", "video S.vob 40 50\n", "0-9", nullptr},
      // Touching scenes of one file are one scene with one cut.
      {"touching", "video S.vob 40 70\nvideo S.vob 70 100\n",
       RangesText({{0, n40}, {60 - TailFrames(types_, 99), 60}}), "Videoシーンが連続しているので１つにまとめます。"},
      // A gap makes two scenes, each with its cut.
      {"gap", "video S.vob 40 100\nvideo S.vob 110 170\n",
       RangesText({{0, n40}, {60 - TailFrames(types_, 99), 60}, {60, 60 + n110}, {120 - TailFrames(types_, 169), 120}}),
       nullptr},
      // An unusable scene reaches into the next scene up to its cut.
      {"title before a cut", "video - 0 20\nvideo S.vob 40 100\n",
       RangesText({{0, 20 + n40}, {80 - TailFrames(types_, 99), 80}}), nullptr},
      // ... and takes all of a next scene shorter than its cut + 1.
      {"title before a short scene", "video - 0 20\nvideo S.vob 40 50\n", "0-29", nullptr},
      // A scene inside an elementary stream is re-encoded, one from its
      // start copied.
      {"inside an elementary stream", "video S.m2v 40 100\n", "0-59", nullptr},
      {"elementary stream from its start", "video S.m2v 0 100\n", RangesText({{100 - TailFrames(types_, 99), 100}}),
       nullptr},
  };
  for (const Case& c : cases) {
    const std::string output = std::string("case_") + std::to_string(&c - cases) + ".m2p";
    const RunResult run = Keepcut(c.timeline, output);
    ASSERT_TRUE(run.ok()) << c.name << "\n" << run.Describe();
    EXPECT_EQ(LineAfter(run.out, "re-encoded frames: "), c.reencoded) << c.name << "\n" << run.out;
    const RunResult strict = RunCommand(
        {RequirePeer("ffmpeg").string(), "-v", "error", "-xerror", "-i", (*dir_ / output).string(), "-f", "null", "-"});
    EXPECT_EQ(strict.exitCode, 0) << c.name << "\n" << strict.Describe();
    if (c.logged) {
      EXPECT_NE(Log().find(c.logged), std::string::npos) << c.name;
    }
  }
}

TEST_F(KeepcutCases, AScenesFirstGroupIsMarkedBrokenUnlessItIsClosed) {
  for (const char* source : {"O.vob", "C.vob"}) {
    const std::string output = std::string("gop_") + source + ".m2p";
    const RunResult run = Keepcut(std::string("video ") + source + " 0 60\n", output);
    ASSERT_TRUE(run.ok()) << run.Describe();
    const TraceUnit gop = TraceHeaders(*dir_ / output).Units("Group of Pictures Header").front();
    const bool closed = std::string(source) == "C.vob";
    EXPECT_EQ(gop.Get("closed_gop"), closed ? 1 : 0) << source;
    EXPECT_EQ(gop.Get("broken_link"), closed ? 0 : 1) << source;
  }
}

TEST_F(KeepcutCases, AnAudioOnlyTimelineReplacesTheOutputWithItsAudio) {
  const fs::path out = *dir_ / "audio.mp2";
  std::ofstream(out) << "an older file";
  const RunResult run = Keepcut("audio S.vob 44100 132300\n", "audio.mp2");
  ASSERT_TRUE(run.ok()) << run.Describe();
  const ProbeInfo info = Probe(out);
  EXPECT_EQ(info.Audio().codecName, "mp2");
  EXPECT_NEAR(info.Audio().duration, 2.0, 1152 / 44100.0);
  EXPECT_EQ(TemporaryAudioFiles(dir_->path()), 0);
}

TEST_F(KeepcutCases, ASourceCutShortEndsItsCopyCleanly) {
  // S without its last 40 %, cut inside a packet.
  const std::vector<uint8_t> whole = ReadFile(*dir_ / "S.vob");
  WriteFile(*dir_ / "T.vob", std::span<const uint8_t>(whole.data(), whole.size() * 6 / 10 + 333));
  const RunResult run = Keepcut("video T.vob 40 200\naudio T.vob 58858 294294\n", "short.m2p");
  // Either the job ends with what the source held or it fails with its
  // box (the session finds fewer pictures than the timeline's); never with
  // a signal.
  ASSERT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.Describe();
  if (run.exitCode == 1) {
    EXPECT_NE(run.err.find("Error Code:"), std::string::npos) << run.err;
  } else {
    const RunResult strict = RunCommand({RequirePeer("ffmpeg").string(), "-v", "error", "-i",
                                         (*dir_ / "short.m2p").string(), "-f", "null", "-"});
    EXPECT_EQ(strict.exitCode, 0) << strict.Describe();
  }
  EXPECT_EQ(TemporaryAudioFiles(dir_->path()), 0);
}

TEST_F(KeepcutCases, AStopOrCancelLeavesNoTemporaryFile) {
  const std::string timeline = "video S.vob 40 200\naudio S.vob 58858 294294\n";
  // First host mode: the host's stop at a re-encoded picture ends the
  // job, no box.
  const RunResult stopped = Keepcut(timeline, "stopped.m2p", {"--stop-frame", "5"});
  EXPECT_EQ(stopped.exitCode, 1);
  EXPECT_NE(stopped.err.find("the job was stopped"), std::string::npos) << stopped.err;
  EXPECT_EQ(TemporaryAudioFiles(dir_->path()), 0);
  // Second host mode: a stop with 0 keeps what was written.
  const RunResult kept = Keepcut(timeline, "kept.m2p", {"--extra", "--stop-frame", "5", "--stop-answer", "0"});
  EXPECT_TRUE(fs::exists(*dir_ / "kept.m2p")) << kept.Describe();
  EXPECT_GT(Probe(*dir_ / "kept.m2p").Video().frames, 0);
  EXPECT_EQ(TemporaryAudioFiles(dir_->path()), 0);
  // A cancel ends it without a file.
  const RunResult cancelled =
      Keepcut(timeline, "cancelled.m2p", {"--extra", "--stop-frame", "5", "--stop-answer", "-1"});
  EXPECT_EQ(cancelled.exitCode, 1) << cancelled.Describe();
  EXPECT_FALSE(fs::exists(*dir_ / "cancelled.m2p"));
  EXPECT_EQ(TemporaryAudioFiles(dir_->path()), 0);
}

}  // namespace
}  // namespace orv::test
