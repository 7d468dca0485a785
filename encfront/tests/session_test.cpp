// Whole sessions on the system's own encoders and multiplexers, checked by
// the real peers.
#include <gtest/gtest.h>

#include <cstring>

#include "peers.h"
#include "real_session.h"
#include "slowdown.h"

namespace encfront_test {
namespace {

using namespace orv::test;
constexpr DWORD kLayerIIFrame = 1152;
// Word 5 of a picture of the first pass of a two-pass session.
constexpr DWORD kFirstPassMark = 1;

// The frame count of the encoder's user data (10 bytes after the
// signature: bit rate, then the count as 2 bytes, 0xFF, 2 bytes).
long UserDataFrameCount(const std::vector<uint8_t>& file) {
  static const char kSignature[] = "Orv Video Encoder Ver 2.0";
  const auto at = std::search(file.begin(), file.end(), kSignature, kSignature + sizeof kSignature - 1);
  if (at == file.end() || file.end() - at < 35) return -1;
  const uint8_t* b = &*at + 25;
  return long(b[5]) << 24 | long(b[6]) << 16 | long(b[8]) << 8 | long(b[9]);
}

// The first pictures of the pattern, back to back, written to a file.
std::vector<uint8_t> WritePattern(LONG width, LONG height, int pictures, const fs::path& file) {
  std::vector<uint8_t> raw;
  std::vector<BYTE> p;
  for (int i = 0; i < pictures; ++i) {
    PatternPicture(i, width, height, &p);
    raw.insert(raw.end(), p.begin(), p.end());
  }
  WriteFile(file, raw);
  return raw;
}

// The first pictures of a pattern, as ffmpeg converts them to 4:2:0.
void PatternAsYuv(const fs::path& dir, int width, int height, int pictures, const fs::path& yuv) {
  WritePattern(width, height, pictures, dir / "src.bgr");
  Ffmpeg({"-f", "rawvideo", "-pix_fmt", "bgr24", "-s", std::to_string(width) + "x" + std::to_string(height), "-i",
          dir / "src.bgr", "-vf", "vflip", "-pix_fmt", "yuv420p", "-f", "rawvideo", yuv});
}

// The first pictures of a stream, decoded to 4:2:0.
void DecodeFirst(const fs::path& in, int pictures, const fs::path& yuv) {
  Ffmpeg({"-flags:v", "+bitexact", "-idct", "simple", "-i", in, "-frames:v", std::to_string(pictures), "-f",
          "rawvideo", "-pix_fmt", "yuv420p", yuv});
}


std::vector<std::string> FolderNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

// The studio-range weights, the conversion of ffmpeg's reference pictures,
// and no pre-filter: a comparison with the source measures the coding.
void StudioRangeWithoutPreFilter(EncodeParamRecord& r) {
  r.video.yuvMode = 1;
  r.video.preFilter = 0;
}



TEST(MainRoad, ProgramStreamOfThreeHundredPictures) {
  SessionSetup setup;
  setup.edit = StudioRangeWithoutPreFilter;
  RealSession run(setup);
  Session& s = run.s;
  FrontEnd& fe = run.fe;
  TempDir& dir = run.dir;
  ASSERT_EQ(s.configured(), ENC_OK);
  const std::vector<std::string> before = FolderNames(dir.path());
  const fs::path out = run.Begin("out.mpg");
  EXPECT_EQ(s.BeginMessagesBeforeReturn(), 1u);
  const DWORD samples = DWORD(300 * kNtscPicture * 44100);
  EXPECT_EQ(s.FeedAll([](int i, std::vector<BYTE>* p) { PatternPicture(i, 720, 480, p); }, Tone(samples, 2, 44100),
                      300),
            ENC_OK);
  EXPECT_EQ(s.End(), ENC_OK);

  Recorder& r = s.recorder();
  EXPECT_EQ(r.Count(ID_MPEG_BEGIN), 1u);
  EXPECT_EQ(r.Count(ID_MPEG_FILESYSTEM_FLUSH), 1u);
  EXPECT_EQ(r.Count(ID_MPEG_END), 1u);
  EXPECT_EQ(r.Of(ID_MPEG_END).front().parameter, MPEG_CODE_DATA_TAG);
  ASSERT_TRUE(fs::exists(out));
  EXPECT_EQ(r.Bytes({ID_MPEG_FILESYSTEM, ID_MPEG_FILESYSTEM_FLUSH}), fs::file_size(out));
  EXPECT_EQ(r.Units({ID_MPEG_FILEENCVIDEO, ID_MPEG_FILEENCVIDEO_FLUSH}), 300u);
  std::vector<std::string> after = before;
  after.push_back("out.mpg");
  EXPECT_EQ(FolderNames(dir.path()), after) << "no temporary file remains";

  const ProbeInfo info = Probe(out);
  const StreamInfo& v = info.Video();
  EXPECT_EQ(v.codecName, "mpeg2video");
  EXPECT_EQ(v.profile, "Main");
  EXPECT_EQ(v.level, 8);
  EXPECT_EQ(v.width, 720);
  EXPECT_EQ(v.height, 480);
  EXPECT_EQ(v.frames, 300);
  EXPECT_NEAR(info.duration, 300 * kNtscPicture, kNtscPicture);
  const StreamInfo& a = info.Audio();
  EXPECT_EQ(a.codecName, "mp2");
  EXPECT_EQ(a.sampleRate, 44100);
  EXPECT_EQ(a.channels, 2);
  EXPECT_EQ(a.bitRate, 224000);
  const DWORD chunkSamples = s.ChunkBytes() / 4;
  EXPECT_GE(a.frames * kLayerIIFrame, samples);
  EXPECT_LT(a.frames * kLayerIIFrame, samples + chunkSamples + kLayerIIFrame);
  ExpectStrictDecode(out);
  EXPECT_EQ(UserDataFrameCount(ReadFile(out)), 300);

  // The first pictures against the source: the pattern codes at about
  // 45 dB; a lost picture or a wrong conversion falls far below 40.
  PatternAsYuv(dir.path(), 720, 480, 30, dir / "src.yuv");
  DecodeFirst(out, 30, dir / "dec.yuv");
  const YuvComparison c = CompareYuv420Files(dir / "dec.yuv", dir / "src.yuv", 720, 480);
  EXPECT_EQ(c.frames, 30u);
  EXPECT_GT(c.mean.all.psnr, 40.0);

  PFN_GetMPEGEncodedInfo encoded = nullptr;
  fe.Bind(encoded, "GetMPEGEncodedInfo");
  MpegFileInfo e{};
  ASSERT_EQ(encoded(&e), 1u);
  EXPECT_EQ(e.width, 720u);
  EXPECT_EQ(e.height, 480u);
  EXPECT_EQ(e.frameRate1000, 29970u);
  EXPECT_EQ(e.videoBitRate, s.Record().video.bitRate);
  EXPECT_EQ(e.audioSamplingRate, 44100u);
  EXPECT_EQ(e.channels, 2u);
  EXPECT_EQ(e.audioBitRate, 224000u);
  EXPECT_EQ(e.muxRate, s.Record().systemRate);
  EXPECT_EQ(e.videoFrames, 300u);
  EXPECT_EQ(e.audioSamples, DWORD(double(r.Bytes({ID_MPEG_FILEENCAUDIO, ID_MPEG_FILEENCAUDIO_FLUSH})) * 8 / 224000 *
                                  44100));
}

// Samples mpg123 decodes from a Layer II file, and the samples.
std::vector<int16_t> Mpg123Samples(const fs::path& file) {
  const RunResult r = RunCommandOk({RequirePeer("mpg123").string(), "-q", "-e", "s16", "-s", file.string()});
  std::vector<int16_t> pcm(r.out.size() / 2);
  std::memcpy(pcm.data(), r.out.data(), pcm.size() * 2);
  return pcm;
}

// A Video CD-like system stream: MPEG-1 packs of 2324 bytes at 1394400
// bit/s. The MPEG-1 row is Qz3Video.dll where the build has it, else the
// system's MPEG-2 encoder under that name.
TEST(MainRoad, VideoCdLikeSystemStream) {
  std::vector<Placement> libraries = RealLibraries();
  const bool mpeg1Library = fs::exists(BuildFolder() / "Qz3Video.dll");
  if (mpeg1Library) libraries.push_back({"Qz3Video.dll", "Qz3Video.dll"});
  RealSession run(SessionOf(352, 240, 2, 90, 6), libraries);
  Session& s = run.s;
  ASSERT_EQ(s.configured(), ENC_OK);
  const fs::path out = run.Begin("vcd.mpg");
  const DWORD samples = DWORD(90 * kNtscPicture * 44100);
  EXPECT_EQ(s.FeedAll([](int i, std::vector<BYTE>* p) { PatternPicture(i, 352, 240, p); }, Tone(samples, 2, 44100),
                      90),
            ENC_OK);
  EXPECT_EQ(s.End(), ENC_OK);

  const std::vector<uint8_t> file = ReadFile(out);
  ASSERT_EQ(file.size() % 2324, 0u);
  for (size_t at = 0; at < file.size(); at += 2324) {
    ASSERT_TRUE(file[at] == 0 && file[at + 1] == 0 && file[at + 2] == 1 && file[at + 3] == 0xBA) << at;
    EXPECT_EQ(file[at + 4] >> 4, 2) << "an MPEG-1 pack header at " << at;
    const uint32_t muxRate = (file[at + 9] & 0x7Fu) << 15 | file[at + 10] << 7 | file[at + 11] >> 1;
    EXPECT_EQ(muxRate * 50 * 8, 1394400u) << at;
  }
  const ProbeInfo info = Probe(out);
  EXPECT_EQ(info.Video().codecName, mpeg1Library ? "mpeg1video" : "mpeg2video");
  EXPECT_EQ(info.Video().width, 352);
  EXPECT_EQ(info.Video().height, 240);
  EXPECT_EQ(info.Video().frames, 90);
  EXPECT_EQ(info.Audio().codecName, "mp2");
  EXPECT_EQ(info.Audio().bitRate, 224000);
  ExpectStrictDecode(out);
}

// Two-pass variable rate: every picture first marked for the first pass,
// then again; the first pass brings callbacks without data and refuses
// audio; the statistics files are gone after End.
TEST(MainRoad, TwoPassVariableRate) {
  RealSession run(SessionOf(352, 240, 2, 60, 14));
  Session& s = run.s;
  TempDir& dir = run.dir;
  ASSERT_EQ(s.configured(), ENC_OK);
  ASSERT_EQ(s.Record().video.bitRateMode, 3u);
  const fs::path out = run.Begin("vbr.mpg");
  auto pattern = [](int i, std::vector<BYTE>* p) { PatternPicture(i, 352, 240, p); };
  EXPECT_EQ(s.FeedAll(pattern, {}, 60, kFirstPassMark, false), ENC_OK);
  const std::vector<int16_t> pcm = Tone(DWORD(60 * kNtscPicture * 44100), 2, 44100);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(s.Pcm(pcm.data(), 4000), ENC_FEED_OTHER_FIRST) << "no audio in the first pass";
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1500)) << "three waits of 300 ms";
  EXPECT_TRUE(fs::exists(dir / "vbr.INF")) << "the first pass writes its statistics";
  EXPECT_EQ(s.FeedAll(pattern, pcm, 60), ENC_OK);
  EXPECT_EQ(s.End(), ENC_OK);

  const std::vector<Message> pictures = s.recorder().Of(ID_MPEG_FILEENCVIDEO);
  ASSERT_EQ(pictures.size(), 120u);
  for (size_t i = 0; i < 60; ++i)
    EXPECT_TRUE(pictures[i].status == ENC_OK && pictures[i].bytes == 0 && pictures[i].total == 0 &&
                pictures[i].units == 0)
        << i;
  for (const char* name : {"vbr.INF", "vbr.INF2", "vbr.VEC"}) EXPECT_FALSE(fs::exists(dir / name)) << name;
  const ProbeInfo info = Probe(out);
  EXPECT_EQ(info.Video().codecName, "mpeg2video");
  EXPECT_EQ(info.Video().frames, 60);
  ExpectStrictDecode(out);
}

// 30 pictures a second coded at 25: one picture in six gives no coded
// picture; 250 of 300 are planned and coded.
TEST(MainRoad, ThirtyPerSecondCodedAtTwentyFive) {
  SessionSetup setup = SessionOf(352, 240, 2, 300, 9);
  setup.rate = 30;
  setup.rateScale = 1;
  setup.edit = [](EncodeParamRecord& r) { r.video.pictureRate = 3; };
  RealSession run(setup);
  Session& s = run.s;
  ASSERT_EQ(s.configured(), ENC_OK);
  const fs::path out = run.Begin("pal.mpg");
  EXPECT_EQ(s.FeedAll([](int i, std::vector<BYTE>* p) { PatternPicture(i, 352, 240, p); }, Tone(441000, 2, 44100),
                      300),
            ENC_OK);
  EXPECT_EQ(s.End(), ENC_OK);
  size_t dropped = 0;
  for (const Message& m : s.recorder().Of(ID_MPEG_FILEENCVIDEO)) dropped += m.units == 0 && m.bytes == 0;
  EXPECT_EQ(dropped, 50u);
  EXPECT_EQ(s.recorder().Units({ID_MPEG_FILEENCVIDEO, ID_MPEG_FILEENCVIDEO_FLUSH}), 250u);
  EXPECT_EQ(UserDataFrameCount(ReadFile(out)), 250);
  const ProbeInfo info = Probe(out);
  EXPECT_EQ(info.Video().frames, 250);
  EXPECT_EQ(info.Video().frameRate, "25/1");
}

// A client that stops before the pictures it planned: the frame count of
// the user data becomes the pictures coded.
TEST(MainRoad, AnEarlyStopRewritesTheFrameCount) {
  RealSession run(SessionOf(352, 240, 2, 300, 9));
  Session& s = run.s;
  ASSERT_EQ(s.configured(), ENC_OK);
  const fs::path out = run.Begin("early.mpg");
  EXPECT_EQ(s.FeedAll(Pattern(352, 240), Tone(DWORD(90 * kNtscPicture * 44100), 2, 44100), 90), ENC_OK);
  EXPECT_EQ(s.End(), ENC_OK);
  EXPECT_EQ(UserDataFrameCount(ReadFile(out)), 90);
  EXPECT_EQ(Probe(out).Video().frames, 90);
}

// An audio-only session writes Layer II: the PCM's length plus less than
// one chunk and one frame of silence.
TEST(MainRoad, AudioOnlySessionWritesLayerII) {
  RealSession run(SessionOf(0, 0, 2, 300, -1));
  Session& s = run.s;
  ASSERT_EQ(s.configured(), ENC_OK);
  const fs::path out = run.Begin("tone.mp2");
  const DWORD samples = 44100 * 3 + 123;
  EXPECT_EQ(s.FeedAll(nullptr, Tone(samples, 2, 44100), 0), ENC_OK);
  EXPECT_EQ(s.End(), ENC_OK);
  const DWORD chunkSamples = s.ChunkBytes() / 4;
  EXPECT_EQ(chunkSamples, 44100u / 30 + 1);
  const size_t decoded = Mpg123Samples(out).size() / 2;
  EXPECT_GE(decoded, samples);
  EXPECT_LT(decoded, samples + chunkSamples + kLayerIIFrame);
  EXPECT_EQ(s.recorder().Bytes({ID_MPEG_FILEENCAUDIO, ID_MPEG_FILEENCAUDIO_FLUSH}), fs::file_size(out));
}

// A video-only session writes the elementary stream of its 38 and 41
// blocks.
TEST(MainRoad, VideoOnlySessionWritesItsBlocks) {
  RealSession run(SessionOf(352, 240, 0, 45, -1));
  Session& s = run.s;
  ASSERT_EQ(s.configured(), ENC_OK);
  s.recorder().Keep({ID_MPEG_FILEENCVIDEO, ID_MPEG_FILEENCVIDEO_FLUSH});
  const fs::path out = run.Begin("pictures.m2v");
  EXPECT_EQ(s.FeedAll([](int i, std::vector<BYTE>* p) { PatternPicture(i, 352, 240, p); }, {}, 45), ENC_OK);
  EXPECT_EQ(s.End(), ENC_OK);
  const std::vector<uint8_t> file = ReadFile(out);
  EXPECT_EQ(file, s.recorder().Stream({ID_MPEG_FILEENCVIDEO, ID_MPEG_FILEENCVIDEO_FLUSH}));
  EXPECT_EQ(Probe(out).Video().frames, 45);
  ExpectStrictDecode(out);
}

// The status relay: a status callback slower than the pictures loses
// reports, never coding time. In a slower (sanitized) build the callback and
// the time allowed grow with the coding.
const auto kSlowStatusSleep = std::chrono::milliseconds(250) * orv::test::kSlowdown;
std::atomic<int> g_statusCalls{0};
std::atomic<bool> g_statusValid{true};
DWORD WINAPI SlowStatus(HANDLE, DWORD message, ULONG_PTR parameter, DWORD) {
  const auto* d = reinterpret_cast<const VideoStatusData*>(parameter);
  if (message != ID_MPEG_VIDEOSTATUS || !d || !d->picture || !d->format || d->format->biWidth != 352 ||
      d->format->biHeight != 240)
    g_statusValid = false;
  ++g_statusCalls;
  std::this_thread::sleep_for(kSlowStatusSleep);
  return 0;
}

TEST(StatusRelay, ASlowStatusCallbackLosesReportsNotTime) {
  RealSession run(SessionOf(352, 240, 0, 90, -1));
  Session& s = run.s;
  g_statusCalls = 0;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(s.Begin(0, "", &SlowStatus), ENC_OK);
  ASSERT_EQ(s.FeedAll(Pattern(352, 240), {}, 90), ENC_OK);
  EXPECT_EQ(s.End(), ENC_OK);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // 30 anchor pictures (two B pictures between them) at 250 ms a report
  // would take 7.5 s.
  EXPECT_GE(g_statusCalls.load(), 1);
  EXPECT_LT(g_statusCalls.load(), 30);
  EXPECT_LT(seconds, 5.0 * orv::test::kSlowdown);
  EXPECT_TRUE(g_statusValid);
  EXPECT_EQ(s.recorder().Count(ID_MPEG_VIDEOSTATUS), 0u) << "the status goes to its own callback";
}

TEST(StatusRelay, NothingWithoutVideo) {
  RealSession run(SessionOf(0, 0, 2, 300, -1));
  Session& s = run.s;
  g_statusCalls = 0;
  ASSERT_EQ(s.Begin(0, "", &SlowStatus), ENC_OK);
  ASSERT_EQ(s.FeedAll(nullptr, Tone(44100, 2, 44100), 0), ENC_OK);
  EXPECT_EQ(s.End(), ENC_OK);
  EXPECT_EQ(g_statusCalls.load(), 0);
}

// Packed 4:2:2 input: the same pictures as YUY2, UYVY and 24-bit RGB give
// the same coded colours.
TEST(PackedYuvInput, YuyvAndUyvyCodeAsTheirRgbPictures) {
  constexpr LONG kW = 352, kH = 240;
  constexpr int kPictures = 10;
  TempDir dir("orvpacked");
  const std::vector<uint8_t> raw = WritePattern(kW, kH, kPictures, dir / "src.bgr");
  const std::string size = std::to_string(kW) + "x" + std::to_string(kH);
  struct Format {
    const char* name;
    const char* ffmpegFormat;
    DWORD fourcc;
  } formats[] = {
      {"rgb24", nullptr, BI_RGB},
      {"yuy2", "yuyv422", MAKEFOURCC('Y', 'U', 'Y', '2')},
      {"uyvy", "uyvy422", MAKEFOURCC('U', 'Y', 'V', 'Y')},
  };
  for (const Format& f : formats) {
    SCOPED_TRACE(f.name);
    std::vector<uint8_t> frames = raw;
    size_t frameBytes = raw.size() / kPictures;
    if (f.ffmpegFormat) {
      const fs::path packed = dir / (std::string(f.name) + ".raw");
      Ffmpeg({"-f", "rawvideo", "-pix_fmt", "bgr24", "-s", size, "-i", dir / "src.bgr", "-vf", "vflip", "-pix_fmt",
              f.ffmpegFormat, "-f", "rawvideo", packed});
      frames = ReadFile(packed);
      frameBytes = size_t(kW) * kH * 2;
    }
    SessionSetup setup = SessionOf(kW, kH, 0, kPictures, -1);
    setup.edit = StudioRangeWithoutPreFilter;
    RealSession run(setup);
    Session& s = run.s;
    FrontEnd& fe = run.fe;
    if (f.ffmpegFormat) {
      BITMAPINFOHEADER& h = s.client().video.header;
      h.biBitCount = 16;
      h.biCompression = f.fourcc;
      h.biSizeImage = DWORD(frameBytes);
      ASSERT_EQ(fe.configure(nullptr, s.handle(), &s.client().set, 4), ENC_OK);
    }
    const fs::path out = dir / (std::string(f.name) + ".m2v");
    ASSERT_EQ(s.Begin(1, out.string()), ENC_OK);
    EXPECT_EQ(s.FeedAll(
                  [&](int i, std::vector<BYTE>* picture) {
                    picture->assign(frames.begin() + i * frameBytes, frames.begin() + (i + 1) * frameBytes);
                  },
                  {}, kPictures),
              ENC_OK);
    EXPECT_EQ(s.End(), ENC_OK);
    DecodeFirst(out, kPictures, dir / (std::string(f.name) + ".yuv"));
  }
  // The packed pictures' chroma is halved vertically by the front end, the
  // RGB pictures' by the encoder: both within a few levels of each other.
  for (const char* packed : {"yuy2", "uyvy"}) {
    const YuvComparison c =
        CompareYuv420Files(dir / (std::string(packed) + ".yuv"), dir / "rgb24.yuv", kW, kH);
    EXPECT_EQ(c.frames, size_t(kPictures));
    EXPECT_GT(c.mean.all.psnr, 38.0) << packed;
  }
}

}  // namespace
}  // namespace encfront_test
