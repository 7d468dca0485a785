// RTEncFront.dll's file information (GetMPEGFileInfo, GetMPEGFileInfoEx)
// through its exports, beside the system's real-time libraries whose video
// library reads the sequence headers: files ffmpeg makes checked against
// ffprobe, and streams the test writes for the passes' edges.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cpu_features.h"
#include "encfront/file_info.h"
#include "encfront/rtencfront.h"
#include "library_folder.h"
#include "scoped_env.h"
#include "stream_writer.h"

namespace encfront_test {
namespace {

namespace fs = orv::test::fs;
using orv::test::Ffmpeg;
using orv::test::TempDir;

constexpr size_t kWindow = 131072;
constexpr size_t kOverlap = 4096;

// RTEncFront.dll opened on an SSE2 processor beside the real-time
// libraries, so that its video library is bound.
class RtFileTools {
 public:
  RtFileTools() {
    folder_.PlaceSet({{"RTQzSystem.dll", "RTQzSystem.dll"},
                      {"RTQzSystem2.dll", "RTQzSystem2.dll"},
                      {"RTQz3Audio.dll", "RTQz3Audio.dll"},
                      {"RTQz3Video2U.dll", "RTQz3Video2U.dll"},
                      {"RTQz3VideoU.dll", "RTQz3VideoU.dll"}},
                     {});
    folder_.Place("RTEncFront.dll", "RTEncFront.dll");
    module_ = LoadLibraryA((folder_.path() / "RTEncFront.dll").c_str());
    if (!module_) return;
    Bind(open_, "MPEGEncodeOpen");
    Bind(close_, "MPEGEncodeClose");
    Bind(fileInfo, "GetMPEGFileInfo");
    Bind(fileInfoEx, "GetMPEGFileInfoEx");
    Bind(encodedInfo, "GetMPEGEncodedInfo");
    if (open_) handle_ = open_();
  }
  ~RtFileTools() {
    if (handle_ && close_) close_(handle_);
    if (module_) FreeLibrary(module_);
  }
  bool ready() const { return module_ && handle_ && fileInfo && fileInfoEx; }

  decltype(&GetMPEGFileInfo) fileInfo = nullptr;
  decltype(&GetMPEGFileInfoEx) fileInfoEx = nullptr;
  decltype(&GetMPEGEncodedInfo) encodedInfo = nullptr;

 private:
  template <class T>
  void Bind(T& entry, const char* name) {
    entry = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    EXPECT_NE(entry, nullptr) << name;
  }
  orv::test::ScopedCpuFeatures sse2_{"mmx,sse,sse2"};
  LibraryFolder folder_;
  orv::test::ScopedEnv registry_{"ORV_REGISTRY", (folder_.path() / "registry").c_str()};
  HMODULE module_ = nullptr;
  PFN_MPEGEncodeOpen open_ = nullptr;
  PFN_MPEGEncodeClose close_ = nullptr;
  HANDLE handle_ = nullptr;
};

std::vector<uint8_t> ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& file, const std::vector<uint8_t>& bytes, size_t count = size_t(-1)) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(std::min(count, bytes.size())));
}

uint32_t Rate1000(const std::string& fraction) {
  const size_t slash = fraction.find('/');
  const double n = std::stod(fraction.substr(0, slash)), d = std::stod(fraction.substr(slash + 1));
  return uint32_t(std::lround(n * 1000 / d));
}

// The frame and sample estimates of a file of `size` bytes: truncated,
// 0 when the duration is shorter than one.
struct Estimates {
  uint32_t frames = 0, samples = 0;
};
Estimates Estimate(const MpegFileInfo& i, uint64_t size) {
  Estimates e;
  if (!i.totalBitRate) return e;
  double seconds = double(size) * 8 / i.totalBitRate;
  if (i.frameRate1000 && i.frameRate1000 != 0xFFFFFFFFu) {
    const double frames = std::trunc(seconds * i.frameRate1000 / 1000);
    e.frames = frames >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(frames);
    seconds = e.frames / (i.frameRate1000 / 1000.0);
  }
  if (i.audioSamplingRate) {
    const double samples = std::trunc(seconds * i.audioSamplingRate);
    e.samples = samples >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(samples);
  }
  return e;
}

// Both calls on one file: their results, records and the leading-data flag.
struct Answers {
  DWORD info = 0, infoEx = 0, flag = 0;
  MpegFileInfo record{}, recordEx{};
};
Answers Ask(RtFileTools& tools, const fs::path& file) {
  Answers a;
  a.flag = 7;
  a.info = tools.fileInfo(file.c_str(), &a.record);
  a.infoEx = tools.fileInfoEx(file.c_str(), &a.recordEx, &a.flag);
  return a;
}

Args With(Args a, const Args& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Args kLayer2 = {"-c:a", "mp2", "-b:a", "224k", "-ac", "2"};

// Program streams: MPEG-2 with video and audio, with a rate given to the
// packs.
void MakeVob(const fs::path& file, double seconds, bool audio = true) {
  Args a = With(TestSources("720x576", "25", audio ? 48000 : 0, seconds), ConstantVideo("mpeg2video", 5000000, 229376));
  a = With(a, {"-g", "6", "-aspect", "16:9"});
  if (audio) a = With(a, kLayer2);
  Ffmpeg(With(a, {"-f", "vob", "-muxrate", "10080000", file.string()}));
}

struct KindCase {
  const char* name;
  const char* file;
  Args args;
  uint32_t version;
  uint32_t muxRate;   // of the first pack; 0 without packs
  bool totalIsMux;    // recognised as a system stream: the total is the multiplex rate
  DWORD flagEx;       // GetMPEGFileInfoEx's leading-data flag
};

TEST(RtFileInfo, FillsTheRecordAsFfprobeDescribesEachKindOfFile) {
  RtFileTools tools;
  ASSERT_TRUE(tools.ready());
  TempDir dir("rtfileinfo");
  const Args vob = With(With(TestSources("720x576", "25", 48000, 3.0), ConstantVideo("mpeg2video", 5000000, 229376)),
                        {"-g", "6", "-aspect", "16:9"});
  const Args sif = With(TestSources("352x240", "30000/1001", 44100, 3.0), ConstantVideo("mpeg1video", 1150000, 40960));
  const std::vector<KindCase> cases = {
      // Both streams within the first window: the pack walk.
      {"program", "a.vob", With(With(vob, kLayer2), {"-f", "vob", "-muxrate", "10080000"}), 2, 10080000, true, 0},
      {"system", "b.mpg", With(With(sif, kLayer2), {"-f", "mpeg", "-muxrate", "1411200"}), 1, 1411200, true, 0},
      // Video alone in packs: the video pass over the raw windows, the
      // multiplex rate left by the pack walk; without searching the
      // header is found in the second window, with it in the first after
      // byte 0.
      {"program_video_only", "c.vob", With(vob, {"-an", "-f", "vob", "-muxrate", "10080000"}), 2, 10080000, false, 1},
      {"mpeg2_video", "d.m2v", With(vob, {"-an", "-f", "mpeg2video"}), 2, 0, false, 0},
      {"layer2", "e.mp2", With(TestSources("64x64", "25", 48000, 3.0), {"-vn", "-c:a", "mp2", "-b:a", "192k", "-f", "mp2"}),
       0, 0, false, 0},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / c.file;
    Ffmpeg(With(c.args, {file.string()}));
    const uint64_t size = fs::file_size(file);
    const orv::test::ProbeInfo probe = orv::test::Probe(file, {.countFrames = false});
    const Answers a = Ask(tools, file);
    ASSERT_EQ(a.info, 1u);
    ASSERT_EQ(a.infoEx, 0u);
    EXPECT_EQ(a.flag, c.flagEx);
    EXPECT_EQ(std::memcmp(&a.record, &a.recordEx, sizeof a.record), 0);
    const MpegFileInfo& i = a.record;
    bool video = false, audio = false;
    for (const auto& s : probe.streams) {
      if (s.codecType == "video") {
        video = true;
        EXPECT_EQ(i.width, uint32_t(s.width));
        EXPECT_EQ(i.height, uint32_t(s.height));
        if (c.version == 2) EXPECT_EQ(i.aspectRatio, s.displayAspect == "16:9" ? 3u : 2u);
        EXPECT_EQ(i.frameRate1000, Rate1000(s.frameRate));
        EXPECT_EQ(i.videoBitRate, c.version == 2 ? 5000000u : 1150000u);
      } else if (s.codecType == "audio") {
        audio = true;
        EXPECT_EQ(i.audioSamplingRate, uint32_t(s.sampleRate));
        EXPECT_EQ(i.channels, uint32_t(s.channels));
        EXPECT_EQ(i.audioLayer, 2u);
        EXPECT_EQ(i.audioBitRate, uint32_t(s.bitRate));
      }
    }
    ASSERT_TRUE(video || audio);
    if (!video) EXPECT_EQ(i.width | i.height | i.frameRate1000 | i.videoBitRate, 0u);
    if (!audio) EXPECT_EQ(i.audioSamplingRate | i.audioBitRate, 0u);
    EXPECT_EQ(i.mpegVersion, c.version);
    EXPECT_EQ(i.muxRate, c.muxRate);
    // ffmpeg writes no encoder user data.
    EXPECT_EQ(i.userDataBitRate | i.userDataFrameCount, 0u);
    const uint32_t streams = (video ? i.videoBitRate : 0) + (audio ? i.audioBitRate : 0);
    EXPECT_EQ(i.totalBitRate, c.totalIsMux ? c.muxRate : streams);
    const Estimates e = Estimate(i, size);
    EXPECT_EQ(i.videoFrames, e.frames);
    EXPECT_EQ(i.audioSamples, e.samples);
    if (video) EXPECT_GT(i.videoFrames, 0u);
    if (audio) EXPECT_GT(i.audioSamples, 0u);
  }
}

TEST(RtFileInfo, ATransportStreamIsNotRecognised) {
  RtFileTools tools;
  ASSERT_TRUE(tools.ready());
  TempDir dir("rtfileinfo");
  const fs::path file = dir / "t.ts";
  Ffmpeg(With(With(TestSources("176x144", "25", 48000, 2.0), {"-c:v", "mpeg2video", "-c:a", "mp2"}),
              {"-f", "mpegts", file.string()}));
  ASSERT_GT(fs::file_size(file), 300u * 188);
  const Answers a = Ask(tools, file);
  EXPECT_EQ(a.info, 257u);
  EXPECT_EQ(a.infoEx, 257u);
  EXPECT_EQ(a.flag, 0u);
  EXPECT_EQ(a.record.width | a.record.mpegVersion | a.record.totalBitRate, 0u);
}

// A first pack 100 bytes into the file: without searching the first window
// is looked at only at byte 0 and the search begins with the second read
// (126,976), so a file of one window is not recognised and a longer one
// is; with searching the first window finds it, with the leading-data flag.
TEST(RtFileInfo, AFirstPackAfterLeadingBytesIsFoundFromTheSecondWindowWithoutSearching) {
  RtFileTools tools;
  ASSERT_TRUE(tools.ready());
  TempDir dir("rtfileinfo");
  const fs::path source = dir / "p.vob";
  MakeVob(source, 4.0);
  const std::vector<uint8_t> stream = ReadBytes(source);
  ASSERT_GT(stream.size(), 2 * kWindow);
  std::vector<uint8_t> led(100, 0xA5);
  led.insert(led.end(), stream.begin(), stream.end());
  const Answers plain = Ask(tools, source);
  ASSERT_EQ(plain.info, 1u);
  struct Case {
    const char* name;
    size_t bytes;
    DWORD info;
  } cases[] = {{"one_window", kWindow - 1000, 257}, {"several_megabytes", led.size(), 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / (std::string(c.name) + ".vob");
    WriteBytes(file, led, c.bytes);
    const Answers a = Ask(tools, file);
    EXPECT_EQ(a.info, c.info);
    ASSERT_EQ(a.infoEx, 0u);
    EXPECT_EQ(a.flag, 1u);
    EXPECT_EQ(a.recordEx.width, 720u);
    EXPECT_EQ(a.recordEx.muxRate, 10080000u);
    EXPECT_EQ(a.recordEx.totalBitRate, 10080000u);
    EXPECT_EQ(a.recordEx.videoFrames, Estimate(a.recordEx, c.bytes).frames);
    if (c.info == 1) {
      EXPECT_EQ(a.record.width, 720u);
      EXPECT_EQ(a.record.audioSamplingRate, 48000u);
      EXPECT_EQ(a.record.videoFrames, a.recordEx.videoFrames);
    } else {
      EXPECT_EQ(a.record.videoFrames | a.record.audioSamples | a.record.totalBitRate, 0u);
    }
  }
}

// A video elementary stream: the header's rate is the total; a file whose
// duration is below one picture has no frames.
TEST(RtFileInfo, AVideoStreamTakesTheHeaderRateAndAShortOneHasNoFrames) {
  RtFileTools tools;
  ASSERT_TRUE(tools.ready());
  TempDir dir("rtfileinfo");
  const fs::path source = dir / "v.m2v";
  Ffmpeg(With(With(TestSources("720x576", "25", 0, 1.0), ConstantVideo("mpeg2video", 15000000, 229376)),
              {"-f", "mpeg2video", source.string()}));
  const std::vector<uint8_t> stream = ReadBytes(source);
  // 6000 bytes last 3.2 ms at 15 Mbit/s; one picture lasts 40 ms.
  const fs::path shortFile = dir / "short.m2v";
  WriteBytes(shortFile, stream, 6000);
  for (const fs::path& file : {source, shortFile}) {
    SCOPED_TRACE(file.filename().string());
    const Answers a = Ask(tools, file);
    ASSERT_EQ(a.info, 1u);
    ASSERT_EQ(a.infoEx, 0u);
    EXPECT_EQ(a.record.videoBitRate, 15000000u);
    EXPECT_EQ(a.record.totalBitRate, 15000000u);
    EXPECT_EQ(a.record.frameRate1000, 25000u);
    EXPECT_EQ(a.record.videoFrames, Estimate(a.record, fs::file_size(file)).frames);
  }
  MpegFileInfo i{};
  ASSERT_EQ(tools.fileInfo(shortFile.c_str(), &i), 1u);
  EXPECT_EQ(i.videoFrames, 0u);
}

// frame_rate_code: 1 to 8 are rates, 0 reads as -1 and 9 to 15 as 0; a
// code without a rate gives no frames.
TEST(RtFileInfo, PictureRateCodesWithoutARateGiveNoFrames) {
  RtFileTools tools;
  ASSERT_TRUE(tools.ready());
  TempDir dir("rtfileinfo");
  struct Case {
    uint32_t code;
    uint32_t rate1000;
  } cases[] = {{0, 0xFFFFFFFF}, {1, 23976}, {5, 30000}, {6, 50000}, {7, 59940}, {8, 60000}, {9, 0}, {15, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    SequenceFields s;
    s.rateCode = c.code;
    s.signature = false;
    s.pictureFill = std::vector<uint8_t>(3000, 0x55);
    const fs::path file = dir / ("r" + std::to_string(c.code) + ".m1v");
    WriteBytes(file, WriteVideo(s));
    MpegFileInfo i{};
    ASSERT_EQ(tools.fileInfo(file.c_str(), &i), 1u);
    EXPECT_EQ(i.frameRate1000, c.rate1000);
    EXPECT_EQ(i.totalBitRate, 1150000u);
    const double frames = std::trunc(double(fs::file_size(file)) * 8 / 1150000 * c.rate1000 / 1000);
    EXPECT_EQ(i.videoFrames, c.rate1000 && c.rate1000 != 0xFFFFFFFF ? uint32_t(frames) : 0u);
  }
}

// Overwrites the multiplex rate of the first (MPEG-2) pack.
void SetFirstMuxRate(std::vector<uint8_t>& stream, uint32_t units) {
  ASSERT_TRUE(stream.size() > 14 && stream[3] == 0xBA && (stream[4] & 0xC0) == 0x40);
  stream[10] = uint8_t(units >> 14);
  stream[11] = uint8_t(units >> 6);
  stream[12] = uint8_t((units << 2 & 0xFC) | 3);
}

// A total rate of 0 (a pack that gives no rate and no user data): the file
// is recognised, with no frames and no samples.
TEST(RtFileInfo, AZeroTotalRateGivesNoFramesAndNoSamples) {
  RtFileTools tools;
  ASSERT_TRUE(tools.ready());
  TempDir dir("rtfileinfo");
  const fs::path source = dir / "p.vob";
  MakeVob(source, 1.0);
  std::vector<uint8_t> stream = ReadBytes(source);
  SetFirstMuxRate(stream, 0);
  const fs::path file = dir / "zero.vob";
  WriteBytes(file, stream);
  const Answers a = Ask(tools, file);
  ASSERT_EQ(a.info, 1u);
  ASSERT_EQ(a.infoEx, 0u);
  for (const MpegFileInfo& i : {a.record, a.recordEx}) {
    EXPECT_EQ(i.width, 720u);
    EXPECT_EQ(i.audioSamplingRate, 48000u);
    EXPECT_EQ(i.muxRate, 0u);
    EXPECT_EQ(i.totalBitRate, 0u);
    EXPECT_EQ(i.videoFrames, 0u);
    EXPECT_EQ(i.audioSamples, 0u);
  }
}

// A program stream cut at every 4096 bytes: each piece is recognised with
// the whole file's fields and its own size's estimates, or not at all, and
// every piece that holds the first video and audio packets is recognised
// by the pack walk. A short piece may be recognised by its video alone
// when searching finds a sequence header in the raw bytes.
TEST(RtFileInfo, AProgramStreamCutAtEvery4096BytesReadsOnlyWhatItHas) {
  RtFileTools tools;
  ASSERT_TRUE(tools.ready());
  TempDir dir("rtfileinfo");
  const fs::path source = dir / "p.vob";
  MakeVob(source, 1.0);
  const std::vector<uint8_t> stream = ReadBytes(source);
  ASSERT_GT(stream.size(), 3 * kWindow);
  const Answers whole = Ask(tools, source);
  ASSERT_EQ(whole.info, 1u);
  ASSERT_EQ(whole.record.totalBitRate, 10080000u);
  const fs::path file = dir / "cut.vob";
  for (size_t bytes = kOverlap; bytes < stream.size(); bytes += kOverlap) {
    SCOPED_TRACE(bytes);
    WriteBytes(file, stream, bytes);
    const Answers a = Ask(tools, file);
    ASSERT_TRUE(a.info == 1 || a.info == 257) << a.info;
    ASSERT_TRUE(a.infoEx == 0 || a.infoEx == 257) << a.infoEx;
    if (bytes >= 65536) {
      EXPECT_EQ(a.info, 1u);
      EXPECT_EQ(a.infoEx, 0u);
    }
    for (const auto& [recognised, i] : {std::pair{a.info == 1, a.record}, std::pair{a.infoEx == 0, a.recordEx}}) {
      if (!recognised) {
        EXPECT_EQ(i.videoFrames | i.audioSamples | i.totalBitRate, 0u);
        continue;
      }
      EXPECT_EQ(i.width, whole.record.width);
      EXPECT_EQ(i.height, whole.record.height);
      EXPECT_EQ(i.frameRate1000, whole.record.frameRate1000);
      EXPECT_EQ(i.videoBitRate, whole.record.videoBitRate);
      EXPECT_EQ(i.muxRate, whole.record.muxRate);
      if (bytes >= 65536) {
        EXPECT_EQ(i.audioBitRate, whole.record.audioBitRate);
        EXPECT_EQ(i.totalBitRate, whole.record.totalBitRate);
      } else {
        EXPECT_TRUE(i.totalBitRate == whole.record.totalBitRate || i.totalBitRate == i.videoBitRate);
      }
      const Estimates e = Estimate(i, bytes);
      EXPECT_EQ(i.videoFrames, e.frames);
      EXPECT_EQ(i.audioSamples, e.samples);
    }
  }
}

// A packet that runs past the end of a window: the next read starts just
// before the last pack header of that window, so the packet is read whole
// and the pack walk recognises the stream. The video's only sequence
// header is in that packet, which starts more than 4096 bytes before the
// window's end.
TEST(RtFileInfo, APacketCutByTheWindowIsReadAgainFromItsPack) {
  RtFileTools tools;
  ASSERT_TRUE(tools.ready());
  TempDir dir("rtfileinfo");
  constexpr uint32_t kMux = 6000000;
  Bits b;
  PutPack(b, kMux);
  std::vector<uint8_t> audio = {0xFF, 0xFD, 0xB4, 0x00};  // Layer II, 224 kbit/s, 48 kHz, stereo
  audio.resize(200, 0);
  PutPacket(b, 0xC0, audio);
  // Padding packs up to the pack that holds the video.
  while (b.bytes().size() < kWindow - 20000) {
    PutPack(b, kMux);
    b.Code(0xBE);
    b.Put(2000, 16);
    b.Bytes(std::vector<uint8_t>(2000, 0xFF));
  }
  const size_t videoPack = b.bytes().size();
  SequenceFields s;
  s.mpeg2 = true;
  s.width = 720, s.height = 576, s.rateCode = 3, s.bitRate = 8000000;
  s.signature = false;
  s.pictures = 10;
  s.pictureFill = std::vector<uint8_t>(3000, 0x55);  // the packet: about 30,000 bytes
  PutPack(b, kMux);
  PutPacket(b, 0xE0, WriteVideo(s));
  ASSERT_GT(b.bytes().size(), kWindow + 4096);
  for (int k = 0; k < 40; ++k) {
    PutPack(b, kMux);
    b.Code(0xBE);
    b.Put(2000, 16);
    b.Bytes(std::vector<uint8_t>(2000, 0xFF));
  }
  b.Code(0xB9);
  ASSERT_LT(videoPack, kWindow - kOverlap);
  const fs::path file = dir / "cut.mpg";
  WriteBytes(file, b.bytes());
  const Answers a = Ask(tools, file);
  ASSERT_EQ(a.info, 1u);
  ASSERT_EQ(a.infoEx, 0u);
  for (const MpegFileInfo& i : {a.record, a.recordEx}) {
    EXPECT_EQ(i.width, 720u);
    EXPECT_EQ(i.videoBitRate, 8000000u);
    EXPECT_EQ(i.audioBitRate, 224000u);
    // Both streams by the pack walk: the multiplex rate is the total.
    EXPECT_EQ(i.totalBitRate, kMux);
  }
}

// A video packet cut by the end of the file in the pack walk's second
// window: only the bytes read are its bytes. The window's buffer still
// holds the first window's bytes past them, sequence headers among them
// (in padding packets, where only the video pass over the raw bytes finds
// them): they are no part of the packet, so the pack walk meets no video.
TEST(RtFileInfo, APacketCutByTheEndOfTheFileIsNotReadPastTheBytesRead) {
  RtFileTools tools;
  ASSERT_TRUE(tools.ready());
  TempDir dir("rtfileinfo");
  constexpr uint32_t kMux = 6000000;
  SequenceFields s;
  s.mpeg2 = true;
  s.width = 720, s.height = 576, s.rateCode = 3, s.bitRate = 8000000;
  s.signature = false;
  s.pictures = 1;
  const std::vector<uint8_t> header = WriteVideo(s);
  Bits b;
  PutPack(b, kMux);
  std::vector<uint8_t> audio = {0xFF, 0xFD, 0xB4, 0x00};  // Layer II, 224 kbit/s, 48 kHz, stereo
  audio.resize(200, 0);
  PutPacket(b, 0xC0, audio);
  while (b.bytes().size() < kWindow + 1000) {
    const size_t at = b.bytes().size();
    std::vector<uint8_t> padding(2000, 0xFF);
    if (at > 4000 && at < 70000) std::copy(header.begin(), header.end(), padding.begin());
    PutPack(b, kMux);
    b.Code(0xBE);
    b.Put(uint32_t(padding.size()), 16);
    b.Bytes(padding);
  }
  // The last pack: a video packet of 30,000 bytes of which 4000 are there.
  PutPack(b, kMux);
  b.Code(0xE0);
  b.Put(30000, 16);
  b.Bytes({0x81, 0x00, 0x00});
  b.Bytes(std::vector<uint8_t>(4000, 0x55));
  const fs::path file = dir / "end.mpg";
  WriteBytes(file, b.bytes());
  const Answers a = Ask(tools, file);
  // Without searching nothing is recognised; searching, the video pass
  // finds a header in the first window: video alone, at its header's rate.
  EXPECT_EQ(a.info, 257u);
  ASSERT_EQ(a.infoEx, 0u);
  EXPECT_EQ(a.flag, 1u);
  EXPECT_EQ(a.recordEx.width, 720u);
  EXPECT_EQ(a.recordEx.muxRate, kMux);
  EXPECT_EQ(a.recordEx.totalBitRate, 8000000u);
}

// This build's Begin fills no encoded-information record: the call copies
// 132 zero bytes and answers 0.
TEST(RtFileInfo, TheEncodedInformationIsEmpty) {
  RtFileTools tools;
  ASSERT_TRUE(tools.ready());
  ASSERT_NE(tools.encodedInfo, nullptr);
  MpegFileInfo i;
  std::memset(&i, 0xCC, sizeof i);
  EXPECT_EQ(tools.encodedInfo(&i), 0u);
  const MpegFileInfo zero{};
  EXPECT_EQ(std::memcmp(&i, &zero, sizeof i), 0);
}

// A sparse file of 5 GiB whose first 4 MB are a program stream: its size
// and the estimates are taken whole, and counts beyond 32 bits are
// clamped.
TEST(RtFileInfo, AFileOfFiveGibibytesIsMeasuredWhole) {
  RtFileTools tools;
  ASSERT_TRUE(tools.ready());
  TempDir dir("rtfileinfo");
  const fs::path source = dir / "p.vob";
  MakeVob(source, 8.0);
  std::vector<uint8_t> stream = ReadBytes(source);
  ASSERT_GE(stream.size(), size_t(4) << 20);
  stream.resize(size_t(4) << 20);
  constexpr uint64_t kSize = uint64_t(5) << 30;
  struct Case {
    const char* name;
    uint32_t muxUnits;  // 0: as ffmpeg wrote it
    bool samplesClamped;
  } cases[] = {{"dvd_rate", 0, false}, {"400_bit_per_second", 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = stream;
    if (c.muxUnits) SetFirstMuxRate(bytes, c.muxUnits);
    const fs::path file = dir / (std::string(c.name) + ".vob");
    WriteBytes(file, bytes);
    fs::resize_file(file, kSize);
    const Answers a = Ask(tools, file);
    ASSERT_EQ(a.info, 1u);
    ASSERT_EQ(a.infoEx, 0u);
    const MpegFileInfo& i = a.record;
    EXPECT_EQ(i.totalBitRate, c.muxUnits ? 400u : 10080000u);
    const double seconds = double(kSize) * 8 / i.totalBitRate;
    const uint32_t frames = uint32_t(std::trunc(seconds * 25));
    EXPECT_EQ(i.videoFrames, frames);
    EXPECT_GT(i.videoFrames, uint32_t(double(uint32_t(kSize)) * 8 / i.totalBitRate * 25));
    if (c.samplesClamped)
      EXPECT_EQ(i.audioSamples, 0xFFFFFFFFu);
    else
      EXPECT_EQ(i.audioSamples, uint32_t(std::trunc(frames / 25.0 * 48000)));
    EXPECT_EQ(std::memcmp(&a.record, &a.recordEx, sizeof a.record), 0);
  }
}

}  // namespace
}  // namespace encfront_test
