// Keepcut rendering end to end: hoxhost keepcut, the plug-in and the real
// front end of build/bin render a timeline of two sources and a title;
// ffmpeg and ffprobe read the result, which must be frame-accurate, hold
// the sources' coded pictures and audio frames byte for byte where they
// were copied, and re-encode only the frames before each cut and the title.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "encfront/file_tools.h"
#include "hosts/hoxhost/tests/keepcut_expect.h"
#include "pattern_frames.h"
#include "peers.h"
#include "win32/win32.h"

namespace orv::test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr std::chrono::milliseconds kJobTimeout{300000};
constexpr int kWidth = 720, kHeight = 480;
constexpr int kSourceFrames = 600;
// 29.97/s and 44.1 kHz: samples of timeline frame f.
constexpr uint64_t SampleOf(uint64_t frame) { return frame * 44100 * 1001 / 30000; }

// The timeline of the proof: A frames 40 to 199, a 30-frame title, B
// frames 300 to 449, with each scene's audio.
struct Scene {
  int first, end;  // source frames; -1: the title
};
constexpr Scene kSceneA{40, 200}, kTitle{-1, 30}, kSceneB{300, 450};
constexpr int kTimelineFrames = 160 + 30 + 150;

std::string TimelineText(const std::string& a, const std::string& b) {
  auto line = [](const char* kind, const std::string& src, uint64_t first, uint64_t end) {
    return std::string(kind) + " " + src + " " + std::to_string(first) + " " + std::to_string(end) + "\n";
  };
  return line("video", a, kSceneA.first, kSceneA.end) + line("video", "-", 0, kTitle.end) +
         line("video", b, kSceneB.first, kSceneB.end) +
         line("audio", a, SampleOf(kSceneA.first), SampleOf(kSceneA.end)) + line("audio", "-", 0, SampleOf(30)) +
         line("audio", b, SampleOf(kSceneB.first), SampleOf(kSceneB.end));
}

// ---------------------------------------------------------------------
// Coded pictures and audio frames.

bool StartCodeAt(const Bytes& b, size_t i) { return i + 3 < b.size() && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1; }

// The coded pictures of a video elementary stream, each from its picture
// start code up to the next picture, GOP, sequence header or sequence end
// code, with the 10 bits of temporal_reference cleared.
std::vector<Bytes> Pictures(const Bytes& es) {
  std::vector<Bytes> pictures;
  size_t start = SIZE_MAX;
  auto close = [&](size_t end) {
    if (start == SIZE_MAX) return;
    Bytes p(es.begin() + long(start), es.begin() + long(end));
    p[4] = 0;
    p[5] &= 0x3F;
    pictures.push_back(std::move(p));
    start = SIZE_MAX;
  };
  for (size_t i = 0; i + 3 < es.size(); ++i) {
    if (!StartCodeAt(es, i)) continue;
    const uint8_t code = es[i + 3];
    if (code == 0x00 || code == 0xB3 || code == 0xB8 || code == 0xB7) close(i);
    if (code == 0x00) start = i;
  }
  close(es.size());
  return pictures;
}

// The Layer II frames of an audio elementary stream, split at their
// headers by their lengths.
std::vector<Bytes> AudioFrames(const Bytes& es) {
  static const int kRates[] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
  static const int kSampling[] = {44100, 48000, 32000};
  std::vector<Bytes> frames;
  for (size_t i = 0; i + 4 <= es.size();) {
    if (es[i] != 0xFF || (es[i + 1] & 0xF0) != 0xF0) {
      ++i;
      continue;
    }
    const int rate = (es[i + 2] >> 4) & 15, sampling = (es[i + 2] >> 2) & 3, padding = (es[i + 2] >> 1) & 1;
    if (rate == 0 || rate == 15 || sampling == 3) {
      ++i;
      continue;
    }
    const size_t length = size_t(144 * kRates[rate] * 1000 / kSampling[sampling] + padding);
    if (i + length > es.size()) break;
    frames.emplace_back(es.begin() + long(i), es.begin() + long(i + length));
    i += length;
  }
  return frames;
}

Bytes ExtractStream(const fs::path& file, const char* map, const char* format, const fs::path& out) {
  Ffmpeg({"-i", file.string(), "-map", map, "-c", "copy", "-f", format, out.string()});
  return ReadFile(out);
}




// The frame count the encoder's user data records in a file, through the
// front end's file information.
DWORD RecordedFrames(const fs::path& file) {
  HMODULE frontEnd = LoadLibraryA(RequireBuiltProgram("EncFront.dll").c_str());
  if (!frontEnd) return 0;
  auto info = reinterpret_cast<decltype(&GetMPEGFileInfoEx)>(reinterpret_cast<void*>(GetProcAddress(frontEnd, "GetMPEGFileInfoEx")));
  MpegFileInfo f = {};
  DWORD late = 0;
  const DWORD frames = info && info(file.c_str(), &f, &late) == 0 ? f.userDataFrameCount : 0;
  FreeLibrary(frontEnd);
  return frames;
}

constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 3 / 2;

// Frame `index` of a decoded 4:2:0 file (empty past its end).
Bytes DecodedFrame(const fs::path& yuv, size_t index) {
  std::ifstream in(yuv, std::ios::binary);
  in.seekg(std::streamoff(index * kFrameBytes));
  Bytes frame(kFrameBytes);
  if (!in.read(reinterpret_cast<char*>(frame.data()), std::streamsize(kFrameBytes))) frame.clear();
  return frame;
}

// The frame numbers the decoded pictures show.
std::vector<int> DecodedNumbers(const fs::path& yuv) {
  std::vector<int> numbers;
  for (size_t i = 0;; ++i) {
    const Bytes frame = DecodedFrame(yuv, i);
    if (frame.empty()) return numbers;
    numbers.push_back(ReadPatternNumber(frame.data(), kWidth, kWidth, kHeight));
  }
}

struct Sources {
  std::string a, b;
  const char* tag;
};

class HoxHostKeepcut : public ::testing::TestWithParam<Sources> {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>("hoxkeepcut");
    // A1 and B1: the program's own encode of 600 pattern frames and the tone.
    RunOptions options;
    options.workDir = dir_->path();
    options.timeout = kJobTimeout;
    options.env = {{"ORV_REGISTRY", (*dir_ / "registry").string()}};
    RunCommandOk({RequireBuiltProgram("hoxhost").string(), "encode", "--frames", std::to_string(kSourceFrames),
                  "--quiet", "A1.m2p"},
                 options);
    fs::copy_file(*dir_ / "A1.m2p", *dir_ / "B1.m2p");
    // A2 and B2: ffmpeg's encode of the same pattern, open GOPs of 15.
    WritePatternY4m({.width = kWidth, .height = kHeight, .rateNum = 30000, .rateDen = 1001, .frames = kSourceFrames},
                    *dir_ / "p.y4m");
    Ffmpeg({"-i", (*dir_ / "p.y4m").string(), "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100", "-t",
            "20.02", "-c:v", "mpeg2video", "-g", "15", "-bf", "2", "-b:v", "4000k", "-minrate", "4000k", "-maxrate",
            "4000k", "-bufsize", "1835k", "-c:a", "mp2", "-b:a", "224k", "-ar", "44100", "-ac", "2", "-f", "vob",
            (*dir_ / "A2.vob").string()});
    fs::copy_file(*dir_ / "A2.vob", *dir_ / "B2.vob");
  }
  static void TearDownTestSuite() { dir_.reset(); }

  static RunResult Keepcut(const std::string& timeline, const std::string& output,
                           const std::vector<std::string>& extra = {}) {
    return RunKeepcut(dir_->path(), timeline, output, extra);
  }

  static std::unique_ptr<TempDir> dir_;
};
std::unique_ptr<TempDir> HoxHostKeepcut::dir_;


TEST_P(HoxHostKeepcut, TheTimelineIsCopiedFromEachCutAndReEncodedBeforeIt) {
  const Sources& s = GetParam();
  const std::string output = std::string("out_") + s.tag + ".m2p";
  const RunResult run = Keepcut(TimelineText(s.a, s.b), output);
  ASSERT_TRUE(run.ok()) << run.Describe();
  const fs::path out = *dir_ / output;

  // Decodes without a word, to the timeline's length.
  const RunResult strict =
      RunCommand({RequirePeer("ffmpeg").string(), "-v", "error", "-xerror", "-i", out.string(), "-f", "null", "-"});
  EXPECT_EQ(strict.exitCode, 0) << strict.Describe();
  EXPECT_EQ(strict.err, "");
  const ProbeInfo info = Probe(out);
  EXPECT_EQ(info.Video().frames, kTimelineFrames);
  EXPECT_EQ(RecordedFrames(out), DWORD(kTimelineFrames));

  // The cuts by the rule over each source's picture types.
  const std::string typesA = PictureTypesCodingOrder(*dir_ / s.a), typesB = PictureTypesCodingOrder(*dir_ / s.b);
  const std::optional<int> nA = CutFrames(typesA, kSceneA.first), nB = CutFrames(typesB, kSceneB.first);
  ASSERT_TRUE(nA && nB);
  ASSERT_LT(*nA + 1, 160);
  ASSERT_LT(*nB + 1, 150);
  // A copy that would end inside a group leaves that group's frames to the
  // encoder.
  const int tailA = TailFrames(typesA, kSceneA.end - 1), tailB = TailFrames(typesB, kSceneB.end - 1);
  // Re-encoded: A's frames before its cut, the title with B's frames
  // before its cut, and the scenes' tails.
  const std::string expected = RangesText({{0, *nA}, {160 - tailA, 160}, {160, 190 + *nB}, {340 - tailB, 340}});
  EXPECT_EQ(LineAfter(run.out, "re-encoded frames: "), expected) << run.out;

  // Frame-accurate.
  const fs::path outYuv = *dir_ / (std::string(s.tag) + ".yuv"), srcYuv = *dir_ / (std::string(s.tag) + "_src.yuv");
  DecodeToYuv(out, outYuv);
  const std::vector<int> numbers = DecodedNumbers(outYuv);
  ASSERT_EQ(numbers.size(), size_t(kTimelineFrames));
  for (int t = 0; t < kTimelineFrames; ++t) {
    const int want = t < 160 ? kSceneA.first + t : t < 190 ? t - 160 : kSceneB.first + (t - 190);
    EXPECT_EQ(numbers[size_t(t)], want) << "frame " << t;
  }

  // Copied frames decode as the source's own do; re-encoded ones come near.
  DecodeToYuv(*dir_ / s.a, srcYuv);
  const struct {
    int timeline, first, length, n, tail;
  } ranges[] = {{0, kSceneA.first, 160, *nA, tailA}, {190, kSceneB.first, 150, *nB, tailB}};
  for (const auto& r : ranges) {
    for (int i = 0; i < r.length; ++i) {
      const Bytes got = DecodedFrame(outYuv, size_t(r.timeline + i)), want = DecodedFrame(srcYuv, size_t(r.first + i));
      ASSERT_FALSE(got.empty() || want.empty());
      const bool copied = i >= r.n && i < r.length - r.tail;
      const double psnr = CompareYuv420(got, want, kWidth, kHeight).mean.all.psnr;
      if (copied) EXPECT_EQ(psnr, kIdenticalPsnr) << "timeline frame " << r.timeline + i;
      else EXPECT_GT(psnr, 30.0) << "timeline frame " << r.timeline + i;
    }
  }

  // Copied pictures are the sources' own, from the cut's I-picture on.
  const std::vector<Bytes> outPictures =
      Pictures(ExtractStream(out, "0:v", "mpeg2video", *dir_ / (std::string(s.tag) + "_out.m2v")));
  const std::vector<Bytes> srcPictures =
      Pictures(ExtractStream(*dir_ / s.a, "0:v", "mpeg2video", *dir_ / (std::string(s.tag) + "_src.m2v")));
  // Pictures keyed by their bytes.
  auto key = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
  std::map<std::string, int> index;
  for (size_t i = 0; i < srcPictures.size(); ++i) index.emplace(key(srcPictures[i]), int(i));
  std::vector<int> matched;
  // Only pictures of the scenes' own ranges count (the title's pattern
  // frames may code as the source's first pictures do).
  auto inScene = [](int i) { return (i >= kSceneA.first && i < kSceneA.end) || (i >= kSceneB.first && i < kSceneB.end); };
  for (const Bytes& p : outPictures) {
    auto it = index.find(key(p));
    matched.push_back(it == index.end() || !inScene(it->second) ? -1 : it->second);
  }
  // Two runs of source pictures, each starting at its scene's cut.
  std::vector<std::vector<int>> runs;
  for (size_t i = 0; i < matched.size(); ++i) {
    if (matched[i] < 0) continue;
    if (i == 0 || matched[i - 1] < 0) runs.emplace_back();
    runs.back().push_back(matched[i]);
  }
  ASSERT_EQ(runs.size(), 2u);
  const struct {
    Scene scene;
    int n, tail;
  } scenes[] = {{kSceneA, *nA, tailA}, {kSceneB, *nB, tailB}};
  for (size_t r = 0; r < 2; ++r) {
    const std::vector<int>& copied = runs[r];
    const Scene& scene = scenes[r].scene;
    EXPECT_EQ(int(copied.size()), scene.end - scene.first - scenes[r].n - scenes[r].tail) << "scene " << r;
    EXPECT_EQ(typesA[size_t(copied.front())], 'I') << "scene " << r;
    EXPECT_TRUE(std::is_sorted(copied.begin(), copied.end())) << "scene " << r;
    EXPECT_GE(copied.front(), scene.first) << "scene " << r;
    EXPECT_LT(copied.back(), scene.end) << "scene " << r;
  }

  // The audio lasts the timeline within a frame, holds the sources'
  // frames where it was copied, and the title's is silence. (The
  // duration ffprobe gives a program stream's audio ends at its last
  // stamp: the frames of the last packet after it are not counted.)
  const fs::path pcm = *dir_ / (std::string(s.tag) + ".s16");
  DecodeToRawS16(out, pcm);
  const Bytes raw = ReadFile(pcm);
  EXPECT_NEAR(double(raw.size() / 4), double(SampleOf(kTimelineFrames)), 1152);
  const std::vector<Bytes> outFrames =
      AudioFrames(ExtractStream(out, "0:a", "mp2", *dir_ / (std::string(s.tag) + "_out.mp2")));
  const std::vector<Bytes> srcFrames =
      AudioFrames(ExtractStream(*dir_ / s.a, "0:a", "mp2", *dir_ / (std::string(s.tag) + "_src.mp2")));
  // The feeder kept the audio whole beside the video: libmpg123 decodes
  // every frame without losing sync.
  const fs::path outMp2 = *dir_ / (std::string(s.tag) + "_out.mp2"), outWav = *dir_ / (std::string(s.tag) + "_out.wav");
  const RunResult mpg123 = RunCommand({RequirePeer("mpg123").string(), "-w", outWav.string(), outMp2.string()});
  EXPECT_EQ(mpg123.exitCode, 0) << mpg123.Describe();
  for (const char* word : {"sync", "Illegal", "error"}) EXPECT_EQ(mpg123.err.find(word), std::string::npos) << mpg123.err;
  EXPECT_EQ(ReadWav(outWav).samples.size(), outFrames.size() * 1152 * 2);
  std::set<std::string> source;
  for (const Bytes& f : srcFrames) source.insert(key(f));
  size_t copied = 0;
  for (const Bytes& f : outFrames) copied += source.count(key(f));
  // A and B hold (160 + 150) x 1001 / 30000 s of audio, all of it copied
  // but for the frames at the scenes' edges.
  const size_t sceneFrames = size_t(SampleOf(160) + SampleOf(150)) / 1152;
  EXPECT_GE(copied, sceneFrames - 4);
  const size_t titleFirst = size_t((160 * 1001 / 30000.0 + 0.05) * 44100), titleEnd = size_t((190 * 1001 / 30000.0 - 0.05) * 44100);
  int loudest = 0;
  for (size_t i = titleFirst * 2; i < titleEnd * 2 && 2 * i + 1 < raw.size(); ++i) {
    const int16_t v = int16_t(raw[2 * i] | raw[2 * i + 1] << 8);
    loudest = std::max(loudest, std::abs(int(v)));
  }
  EXPECT_LE(loudest, 2);
}

INSTANTIATE_TEST_SUITE_P(Sources, HoxHostKeepcut,
                         ::testing::Values(Sources{"A1.m2p", "B1.m2p", "own"}, Sources{"A2.vob", "B2.vob", "ffmpeg"}),
                         [](const auto& info) { return std::string(info.param.tag); });

}  // namespace
}  // namespace orv::test
