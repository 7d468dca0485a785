// Keepcut rendering picture for picture: every copied frame of the output
// decodes exactly as the source frame the timeline asks for, the frames the
// job reports as re-encoded come near it, and the audio lasts the timeline
// within one Layer II frame, whether its scenes are copied or re-encoded.
// Sources: the program's own DVD encode and an ffmpeg program stream with
// open groups (its first group closed, as every stream's is).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "hosts/hoxhost/tests/keepcut_expect.h"
#include "pattern_frames.h"
#include "peers.h"

namespace orv::test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kWidth = 720, kHeight = 480, kSourceFrames = 240;
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 3 / 2;
constexpr int kLayerIIFrame = 1152;
// 29.97/s and 44.1 kHz: the sample at which timeline frame f begins.
constexpr uint64_t SampleOf(uint64_t frame) { return frame * 44100 * 1001 / 30000; }

// The MD5 of every decoded picture, in display order, one per coded picture.
std::vector<std::string> FrameMd5s(const fs::path& file) {
  const RunResult r = Ffmpeg({"-i", file.string(), "-map", "0:v", "-fps_mode", "passthrough", "-f", "framemd5", "-"});
  std::vector<std::string> md5s;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    md5s.push_back(line.substr(line.rfind(',') + 1));
    md5s.back().erase(0, md5s.back().find_first_not_of(' '));
  }
  return md5s;
}

// The decoded pictures of the given display numbers, by number.
std::map<int, Bytes> DecodedFrames(const fs::path& file, const std::set<int>& numbers, const fs::path& scratch) {
  std::map<int, Bytes> frames;
  if (numbers.empty()) return frames;
  std::string select;
  for (int n : numbers) {
    select += select.empty() ? "select='" : "+";
    select += "eq(n," + std::to_string(n) + ")";
  }
  select += "'";
  Ffmpeg({"-i", file.string(), "-map", "0:v", "-vf", select, "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt",
          "yuv420p", scratch.string()});
  const Bytes raw = ReadFile(scratch);
  fs::remove(scratch);
  size_t at = 0;
  for (int n : numbers) {
    if (at + kFrameBytes > raw.size()) break;
    frames[n] = Bytes(raw.begin() + long(at), raw.begin() + long(at + kFrameBytes));
    at += kFrameBytes;
  }
  return frames;
}

// The frames of the program's "a-b c-d" text (or "none").
std::set<int> FramesOfRanges(const std::string& text) {
  std::set<int> frames;
  std::istringstream words(text);
  for (std::string w; words >> w;) {
    const size_t dash = w.find('-');
    if (dash == std::string::npos) continue;
    for (int f = std::stoi(w.substr(0, dash)); f <= std::stoi(w.substr(dash + 1)); ++f) frames.insert(f);
  }
  return frames;
}

// Samples of a file's decoded audio (16-bit stereo).
size_t DecodedSamples(const fs::path& file, const fs::path& scratch) {
  DecodeToRawS16(file, scratch);
  const size_t n = size_t(fs::file_size(scratch)) / 4;
  fs::remove(scratch);
  return n;
}

struct Range {
  int first, end;  // source frames, end exclusive
};

class KeepcutFrames : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>("hoxkeepframes");
    RunOptions options;
    options.workDir = dir_->path();
    options.timeout = std::chrono::milliseconds(300000);
    options.env = {{"ORV_REGISTRY", (*dir_ / "registry").string()}};
    RunCommandOk({RequireBuiltProgram("hoxhost").string(), "encode", "--standard", "dvd", "--frames",
                  std::to_string(kSourceFrames), "--quiet", "own.m2p"},
                 options);
    WritePatternY4m({.width = kWidth, .height = kHeight, .rateNum = 30000, .rateDen = 1001, .frames = kSourceFrames},
                    *dir_ / "p.y4m");
    auto vob = [](const char* name, const char* audioRate) {
      Ffmpeg({"-i", (*dir_ / "p.y4m").string(), "-f", "lavfi", "-i",
              "sine=frequency=1000:sample_rate=44100", "-t", "8.008", "-c:v", "mpeg2video", "-g",
              "15", "-bf", "2", "-b:v", "4000k", "-minrate", "4000k", "-maxrate", "4000k", "-bufsize", "1835k", "-c:a",
              "mp2", "-b:a", audioRate, "-ar", "44100", "-ac", "2", "-f", "vob", (*dir_ / name).string()});
    };
    vob("ff.vob", "224k");
    // The same pictures with audio at another rate: its audio is re-encoded.
    vob("rate.vob", "192k");
  }
  static void TearDownTestSuite() { dir_.reset(); }

  static std::unique_ptr<TempDir> dir_;
};
std::unique_ptr<TempDir> KeepcutFrames::dir_;

TEST_F(KeepcutFrames, CopiedFramesAreTheSourcesAndReEncodedOnesComeNear) {
  struct Case {
    const char* name;
    std::vector<Range> scenes;
  } cases[] = {
      {"one scene from frame 0", {{0, 107}}},
      {"one scene from inside a group", {{40, 130}}},
      {"two scenes joined inside groups", {{0, 107}, {170, 230}}},
      {"two scenes joined at group starts", {{30, 120}, {150, 225}}},
      {"a scene ending inside a group", {{45, 128}}},
      // Past the source's last frame the reader shows that frame again.
      {"a scene running past the source's end", {{150, kSourceFrames + 20}}},
  };
  for (const char* source : {"own.m2p", "ff.vob"}) {
    const std::vector<std::string> sourceMd5 = FrameMd5s(*dir_ / source);
    ASSERT_EQ(sourceMd5.size(), size_t(kSourceFrames)) << source;
    for (const Case& c : cases) {
      const std::string what = std::string(source) + ", " + c.name;
      std::string timeline;
      std::vector<int> wanted;  // the source frame of each timeline frame
      uint64_t samples = 0;
      for (const Range& r : c.scenes) {
        timeline += "video " + std::string(source) + " " + std::to_string(r.first) + " " + std::to_string(r.end) + "\n";
        for (int f = r.first; f < r.end; ++f) wanted.push_back(std::min(f, kSourceFrames - 1));
      }
      for (const Range& r : c.scenes) {
        timeline += "audio " + std::string(source) + " " + std::to_string(SampleOf(r.first)) + " " +
                    std::to_string(SampleOf(r.end)) + "\n";
        samples += SampleOf(r.end) - SampleOf(r.first);
      }
      const std::string output = "frames.m2p";
      const RunResult run = RunKeepcut(dir_->path(), timeline, output);
      ASSERT_TRUE(run.ok()) << what << "\n" << run.Describe();
      const fs::path out = *dir_ / output;
      const std::set<int> reencoded = FramesOfRanges(LineAfter(run.out, "re-encoded frames: "));

      const std::vector<std::string> outMd5 = FrameMd5s(out);
      ASSERT_EQ(outMd5.size(), wanted.size()) << what;
      std::set<int> differing, sourceFrames;
      for (size_t t = 0; t < wanted.size(); ++t) {
        if (reencoded.count(int(t))) {
          sourceFrames.insert(wanted[t]);
          continue;
        }
        if (outMd5[t] != sourceMd5[size_t(wanted[t])]) differing.insert(int(t));
      }
      EXPECT_TRUE(differing.empty()) << what << ": " << differing.size() << " copied frames differ from the source's, "
                                     << "the first at timeline frame " << (differing.empty() ? -1 : *differing.begin());
      // A copy is the point: only the frames around the cuts are encoded.
      EXPECT_LT(reencoded.size(), wanted.size() / 2) << what << "\n" << run.out;

      const std::map<int, Bytes> got = DecodedFrames(out, reencoded, *dir_ / "out.yuv");
      const std::map<int, Bytes> want = DecodedFrames(*dir_ / source, sourceFrames, *dir_ / "src.yuv");
      for (int t : reencoded) {
        ASSERT_TRUE(got.count(t) && want.count(wanted[size_t(t)])) << what << ": frame " << t;
        EXPECT_GE(CompareYuv420(got.at(t), want.at(wanted[size_t(t)]), kWidth, kHeight).mean.all.psnr, 30.0)
            << what << ": re-encoded timeline frame " << t;
      }

      const double decoded = double(DecodedSamples(out, *dir_ / "out.s16"));
      EXPECT_NEAR(decoded, double(samples), kLayerIIFrame) << what;
    }
  }
}

TEST_F(KeepcutFrames, ReEncodedAudioKeepsTheTimelinesLength) {
  // Video from one scene of ff.vob; the audio scenes of rate.vob are
  // re-encoded (its rate is not the output's), those of ff.vob copied.
  struct Scene {
    const char* source;
    uint64_t first, end;  // samples
  };
  struct Case {
    const char* name;
    std::vector<Scene> scenes;
  } cases[] = {
      {"re-encoded whole", {{"rate.vob", 0, SampleOf(200)}}},
      {"re-encoded, then copied", {{"rate.vob", 0, 100000}, {"ff.vob", 100000, SampleOf(200)}}},
      {"copied, then re-encoded", {{"ff.vob", 0, 100000}, {"rate.vob", 100000, SampleOf(200)}}},
      {"two re-encoded around a copy",
       {{"rate.vob", 0, 70000}, {"ff.vob", 70000, 140000}, {"rate.vob", 140000, 210000}, {"ff.vob", 210000,
                                                                                            SampleOf(200)}}},
      {"re-encoded scenes of a few frames each",
       {{"rate.vob", 0, 3000}, {"ff.vob", 3000, 50000}, {"rate.vob", 50000, 50900}, {"rate.vob", 60000, 64000},
        {"ff.vob", 64000, SampleOf(200) + 9100}}},
  };
  for (const Case& c : cases) {
    std::string timeline = "video ff.vob 0 200\n";
    uint64_t samples = 0;
    for (const Scene& s : c.scenes) {
      timeline += std::string("audio ") + s.source + " " + std::to_string(s.first) + " " + std::to_string(s.end) + "\n";
      samples += s.end - s.first;
    }
    const RunResult run = RunKeepcut(dir_->path(), timeline, "audio.m2p");
    ASSERT_TRUE(run.ok()) << c.name << "\n" << run.Describe();
    EXPECT_NE(LineAfter(run.out, "re-encoded samples: "), "none") << c.name << "\n" << run.out;
    const double decoded = double(DecodedSamples(*dir_ / "audio.m2p", *dir_ / "audio.s16"));
    EXPECT_NEAR(decoded, double(samples), kLayerIIFrame) << c.name << "\n" << run.out;
  }
}

TEST_F(KeepcutFrames, PicturesASourceLacksAtASceneEndRepeatItsLastPicture) {
  // A 2 s Video CD program stream without the packs of its first half but
  // the first: 24 pictures are left, the scene asks for 30.
  Ffmpeg({"-f", "lavfi", "-t", "2", "-i", "testsrc2=s=352x240:r=30000/1001", "-f", "lavfi", "-t", "2", "-i",
          "sine=frequency=440:sample_rate=44100", "-target", "ntsc-vcd", "-threads", "1", "-flags", "+bitexact",
          (*dir_ / "vcd.mpg").string()});
  const Bytes whole = ReadFile(*dir_ / "vcd.mpg");
  std::vector<size_t> packs;
  for (size_t i = 0; i + 4 <= whole.size(); ++i)
    if (whole[i] == 0 && whole[i + 1] == 0 && whole[i + 2] == 1 && whole[i + 3] == 0xBA) packs.push_back(i);
  ASSERT_GT(packs.size(), 4u);
  Bytes cut(whole.begin(), whole.begin() + long(packs[1]));
  cut.insert(cut.end(), whole.begin() + long(packs[packs.size() / 2]), whole.end());
  WriteFile(*dir_ / "dropped.mpg", cut);
  const std::vector<std::string> sourceMd5 = FrameMd5s(*dir_ / "dropped.mpg");
  ASSERT_GT(sourceMd5.size(), 10u);
  ASSERT_LT(sourceMd5.size(), 30u);

  const RunResult run = RunKeepcut(dir_->path(), "video dropped.mpg 0 30\naudio dropped.mpg 0 44100\n", "dropped.m2p");
  ASSERT_TRUE(run.ok()) << run.Describe();
  EXPECT_EQ(LineAfter(run.out, "re-encoded frames: "), "none") << run.out;
  const std::vector<std::string> outMd5 = FrameMd5s(*dir_ / "dropped.m2p");
  ASSERT_EQ(outMd5.size(), 30u);
  for (size_t t = 0; t < outMd5.size(); ++t)
    EXPECT_EQ(outMd5[t], sourceMd5[std::min(t, sourceMd5.size() - 1)]) << "timeline frame " << t;
}

}  // namespace
}  // namespace orv::test
