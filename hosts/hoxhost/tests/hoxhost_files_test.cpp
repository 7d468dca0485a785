// The file commands end to end: hoxhost describes, reads and plays a file
// that its own encode command wrote, through the plug-in, the real front end and the
// playback module of build/bin; ffprobe and ffmpeg check what read wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pattern_frames.h"
#include "peers.h"

namespace orv::test {
namespace {

// Passed to the encode command and used again to cut raw yuv420p output into pictures: 352 x 240 x
// 3/2 = 126720 bytes each. A size that differs from the clip's would shift every picture after the
// first.
constexpr int kWidth = 352, kHeight = 240;
constexpr int kFrames = 60;

// One clip, encoded once by hoxhost itself, serves the whole suite. Tests read clip.m2p and write
// their own files into the same folder, some under names another test also uses (read.yuv), so
// each must produce a file before reading it.
class HoxHostFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Must come before the first Host call, which takes both its working folder and its registry
    // path from dir_.
    dir_ = new TempDir("hoxfiles");
    const RunResult r = Host({"encode", "clip.m2p", "--pattern", std::to_string(kWidth) + "x" + std::to_string(kHeight),
                              "--frames", std::to_string(kFrames), "--quiet"});
    ASSERT_TRUE(r.ok()) << r.Describe();
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static RunResult Host(std::vector<std::string> args) {
    // Callers pass only the arguments; the program's path goes in front here.
    args.insert(args.begin(), RequireBuiltProgram("hoxhost").string());
    RunOptions options;
    // Running inside the temporary folder lets tests use bare file names, which is also why the
    // error messages they expect contain no path.
    options.workDir = dir_->path();
    options.env = {{"ORV_REGISTRY", (*dir_ / "registry").string()}};
    return RunCommand(args, options);
  }
  // "name value" lines under each title of describe's output.
  static std::map<std::string, std::map<std::string, long long>> Sections(const std::string& text) {
    std::map<std::string, std::map<std::string, long long>> sections;
    std::istringstream lines(text);
    std::string title;
    for (std::string line; std::getline(lines, line);) {
      if (line.empty()) continue;
      // Only indentation tells a title from a value: a line that does not start with a space opens
      // a new section.
      if (line[0] != ' ') {
        title = line;
        continue;
      }
      std::istringstream words(line);
      std::string name;
      long long value = 0;
      // Lines whose second word is not a number are dropped, and a title gets an entry only once a
      // numeric line follows it. A name repeated within one section keeps its last value.
      if (words >> name >> value) sections[title][name] = value;
    }
    return sections;
  }
  static TempDir* dir_;
};
TempDir* HoxHostFiles::dir_ = nullptr;

TEST_F(HoxHostFiles, DescribePrintsASummaryAndBothDescriptions) {
  const RunResult r = Host({"describe", "clip.m2p"});
  ASSERT_TRUE(r.ok()) << r.Describe();
  const std::string summary = r.out.substr(0, r.out.find('\n'));
  EXPECT_EQ(summary, "MPEG-2 program stream, 352x240 1:1 29.97/s, 60 frames, MP2 44.1 kHz stereo 224 kbit/s");
  auto s = Sections(r.out.substr(summary.size() + 1));
  // Checked before the lookups below, because operator[] would quietly add a missing title and
  // give zeros for its fields.
  ASSERT_EQ(s.size(), 2u) << r.out;
  for (const char* title : {"HOXDRIVER_GetMPEGFileInfoEx", "HOXDRIVER_GetFileInfo"}) {
    SCOPED_TRACE(title);
    auto& f = s[title];
    EXPECT_EQ(f["dwWidth"], kWidth);
    EXPECT_EQ(f["dwHeight"], kHeight);
    // The rate is in thousandths of a frame per second: 29.97 x 1000 = 29970.
    EXPECT_EQ(f["dwFrameRate"], 29970);
    EXPECT_EQ(f["dwSamplingRate"], 44100);
    EXPECT_EQ(f["dwChannels"], 2);
    // A lower bound only: this count may run past the pictures really recorded, while
    // dwRecordedFrames below must be exact.
    EXPECT_GE(f["dwFrameCount"], kFrames);
  }
  EXPECT_EQ(s["HOXDRIVER_GetMPEGFileInfoEx"]["dwRecordedFrames"], kFrames);
  EXPECT_EQ(s["HOXDRIVER_GetMPEGFileInfoEx"]["dwSizeLow"], static_cast<long long>(fs::file_size(*dir_ / "clip.m2p")));
  // The two descriptions give the audio rate in units a thousand apart: where the second says 224,
  // the first must say 224000.
  EXPECT_EQ(s["HOXDRIVER_GetMPEGFileInfoEx"]["dwAudioBitRate"], 1000 * s["HOXDRIVER_GetFileInfo"]["dwAudioBitRate"]);

}

// A file describe or read cannot take: one line that says why.
TEST_F(HoxHostFiles, AFileThatCannotBeDescribedIsRefusedWithTheReason) {
  fs::create_directories(*dir_ / "folder.mpg");
  // 4096 bytes of 'x' hold no MPEG start code (00 00 01), so the file opens but cannot be
  // recognised.
  WriteFile(*dir_ / "text.mpg", std::vector<uint8_t>(4096, 'x'));
  struct Case {
    const char* file;
    const char* words;
  };
  const Case cases[] = {{"missing.m2p", "cannot open missing.m2p: No such file or directory"},
                        {"folder.mpg", "cannot open folder.mpg: it is a folder"},
                        {"text.mpg", "text.mpg is not an MPEG file the plug-in can describe"}};
  for (const Case& c : cases)
    for (const char* command : {"describe", "read"}) {
      SCOPED_TRACE(std::string(command) + " " + c.file);
      const RunResult r = Host({command, c.file});
      EXPECT_EQ(r.exitCode, 1);
      // Compared whole, so an extra line or a different wording fails as well.
      EXPECT_EQ(r.err, std::string("hoxhost: ") + c.words + "\n");
    }
}

TEST_F(HoxHostFiles, ReadWritesFramesThatShowTheirNumbersAndTheTone) {
  const RunResult r = Host({"read", "clip.m2p", "--y4m", "read.y4m", "--wav", "read.wav"});
  ASSERT_TRUE(r.ok()) << r.Describe();

  const StreamInfo video = Probe(*dir_ / "read.y4m").Video();
  EXPECT_EQ(video.width, kWidth);
  EXPECT_EQ(video.height, kHeight);
  EXPECT_EQ(video.frameRate, "30000/1001");
  const StreamInfo audio = Probe(*dir_ / "read.wav").Audio();
  EXPECT_EQ(audio.sampleRate, 44100);
  EXPECT_EQ(audio.channels, 2);
  // The pictures as ffmpeg reads them back, each showing its own number;
  // frames past the last picture (as far as the description counts) show
  // the last one.
  DecodeToYuv(*dir_ / "read.y4m", *dir_ / "read.yuv");
  const Yuv420Video frames = ReadYuv420(*dir_ / "read.yuv", kWidth, kHeight);
  ASSERT_GE(frames.FrameCount(), size_t(kFrames));
  EXPECT_EQ(int64_t(frames.FrameCount()), video.frames);
  // With 62 frames, for example, indexes 60 and 61 must both show 59, the number of the last
  // encoded picture.
  for (size_t i = 0; i < frames.FrameCount(); ++i)
    EXPECT_EQ(ReadPatternNumber(frames.Frame(i).data(), kWidth, kWidth, kHeight), std::min<int>(int(i), kFrames - 1))
        << "frame " << i;

  // The tone: a second of it at least, at full level in both channels.
  const Pcm16 pcm = ReadWav(*dir_ / "read.wav");
  EXPECT_EQ(pcm.sampleRate, 44100);
  ASSERT_EQ(pcm.channels, 2);
  // Samples of the two channels are interleaved, so one second is 2 x 44100 values.
  ASSERT_GE(pcm.samples.size(), size_t(2 * 44100));
  double energy = 0;
  for (size_t i = 0; i < size_t(2 * 44100); ++i) energy += double(pcm.samples[i]) * pcm.samples[i];
  // Root mean square over both channels together. Silence gives 0; a sine at 1000 peaks near 1414.
  EXPECT_GT(std::sqrt(energy / (2 * 44100)), 1000.0) << "the tone is there";
}

// An MPEG-2 program stream of ffmpeg's, read through the plug-in's readers,
// comes out with ffmpeg's own decode's samples and with the header that
// says how they are shown.
TEST_F(HoxHostFiles, ReadGivesTheDecodedSamplesOfAnotherEncoder) {
  struct Case {
    const char* size;
    const char* aspect;
    int width, height;
    const char* tags;
  };
  // The A tag is the pixel's shape: display aspect divided by width/height. For 720x480, 4:3 gives
  // (4/3)/(3/2) = 8:9 and 16:9 gives 32:27; for 352x240, (4/3)/(22/15) = 10:11. The leading space
  // ties the match to the start of a tag.
  const Case cases[] = {{"720x480", "4:3", 720, 480, " A8:9 C420mpeg2"},
                        {"352x240", "4:3", 352, 240, " A10:11 C420mpeg2"},
                        {"720x480", "16:9", 720, 480, " A32:27 C420mpeg2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.size) + " " + c.aspect);
    // The ntsc-dvd target presets a 720x480 picture and AC-3 sound; the -s and -c:a options after
    // it replace these with the case's size and MP2.
    Ffmpeg({"-f", "lavfi", "-i", std::string("testsrc2=rate=30000/1001:size=") + c.size, "-f", "lavfi", "-i",
            "sine=sample_rate=48000", "-frames:v", "20", "-target", "ntsc-dvd", "-s", c.size, "-aspect", c.aspect,
            "-c:a", "mp2", "-b:a", "224k", (*dir_ / "ff.mpg").string()});
    const RunResult r = Host({"read", "ff.mpg", "--y4m", "ff.y4m", "--no-audio"});
    ASSERT_TRUE(r.ok()) << r.Describe();
    const std::vector<uint8_t> y4m = ReadFile(*dir_ / "ff.y4m");
    // A y4m file opens with one line of text and continues in binary, so only the bytes before the
    // first newline are taken.
    const std::string header(y4m.begin(), std::find(y4m.begin(), y4m.end(), uint8_t('\n')));
    EXPECT_NE(header.find(c.tags), std::string::npos) << header;
    DecodeToYuv(*dir_ / "ff.mpg", *dir_ / "ff.yuv");
    DecodeToYuv(*dir_ / "ff.y4m", *dir_ / "read.yuv");
    // Both files pass through ffmpeg to raw pictures first. PSNR limits rather than equality leave
    // room for small rounding differences between two decoders.
    const YuvComparison cmp = CompareYuv420Files(*dir_ / "read.yuv", *dir_ / "ff.yuv", c.width, c.height);
    EXPECT_GE(cmp.frames, 20u);
    EXPECT_GE(cmp.mean.y.psnr, 45.0);
    EXPECT_GE(cmp.mean.u.psnr, 40.0);
    EXPECT_GE(cmp.mean.v.psnr, 40.0);
  }
}

// An AC-3 track, which the readers do not decode, is said to be left out.
TEST_F(HoxHostFiles, ReadSaysWhichStreamItLeavesOut) {
  // No -c:a here, so the target's own choice of AC-3 stands.
  Ffmpeg({"-f", "lavfi", "-i", "testsrc2=rate=30000/1001:size=720x480", "-f", "lavfi", "-i", "sine=sample_rate=48000",
          "-frames:v", "30", "-target", "ntsc-dvd", (*dir_ / "ac3.mpg").string()});
  const RunResult describe = Host({"describe", "ac3.mpg"});
  EXPECT_EQ(describe.out.substr(0, describe.out.find('\n')),
            "MPEG-2 program stream, 720x480 1:1 29.97/s, 30 frames, AC-3 audio");
  const RunResult both = Host({"read", "ac3.mpg", "--y4m", "ac3.y4m", "--wav", "ac3.wav"});
  ASSERT_TRUE(both.ok()) << both.Describe();
  EXPECT_NE(both.out.find("left out: AC-3 audio"), std::string::npos) << both.out;
  // Has to be checked before the next run, which names the same WAV file.
  EXPECT_FALSE(fs::exists(*dir_ / "ac3.wav"));
  // With video switched off and the only sound undecodable, nothing remains, so what was a remark
  // in the run above becomes a failure.
  const RunResult audio = Host({"read", "ac3.mpg", "--no-video", "--wav", "ac3.wav"});
  EXPECT_EQ(audio.exitCode, 1);
  EXPECT_NE(audio.err.find("nothing to read: AC-3 audio"), std::string::npos) << audio.err;
}

TEST_F(HoxHostFiles, PlayShowsWhereThePlayerWentAndCompletesOnce) {
  const RunResult r = Host({"play", "clip.m2p", "--goto", "20", "--length", "15", "--picture", "last.bmp"});
  ASSERT_TRUE(r.ok()) << r.Describe();
  EXPECT_NE(r.out.find("goto 20: 1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("play 15: 1\n"), std::string::npos) << r.out;
  const std::string complete = "notification 0x31319797 PLAYNOTIFY_COMPLETE\n";
  const size_t at = r.out.find(complete);
  ASSERT_NE(at, std::string::npos) << r.out;
  // The search resumes just past the completion line, so a later notification of any kind fails
  // the test.
  EXPECT_EQ(r.out.find("notification", at + complete.size()), std::string::npos) << "one notification: " << r.out;
  // Start plus length: 20 + 15 = 35. The saved picture must show this same number.
  EXPECT_NE(r.out.find("position 35\n"), std::string::npos) << r.out;

  // The player window's last picture, as ffmpeg reads the BMP file: the
  // end of the range played.
  Ffmpeg({"-i", (*dir_ / "last.bmp").string(), "-pix_fmt", "yuv420p", "-f", "rawvideo",
          (*dir_ / "last.yuv").string()});
  const Yuv420Video shown = ReadYuv420(*dir_ / "last.yuv", kWidth, kHeight);
  // Exactly one picture also confirms that the bitmap has the clip's size, since the raw data is
  // split by kWidth and kHeight.
  ASSERT_EQ(shown.FrameCount(), 1u);
  EXPECT_EQ(ReadPatternNumber(shown.Frame(0).data(), kWidth, kWidth, kHeight), 35);

  // Unlike describe and read, which report why the file cannot be opened, play reports that it got
  // no player.
  const RunResult missing = Host({"play", "missing.m2p"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("no player"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace orv::test
