// The program-stream walk and the first sequence header on streams that
// ffmpeg muxes from elementary streams it wrote first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "hostplugin/src/ps_parse.h"
#include "peers.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<BYTE>;
using namespace hox;
using orv::test::Ffmpeg;

// The block the Keepcut job reads at a time.
constexpr DWORD kBlockBytes = 131072;

struct Mux {
  const char* name;
  const char* format;
  const char* video;  // elementary stream of the fixtures below
  const char* audio;
};
const Mux kMuxes[] = {
    {"vcd.mpg", "vcd", "vcd.m1v", "a44.mp2"},    {"mpeg1.mpg", "mpeg", "v.m1v", "a44.mp2"},
    {"dvd.vob", "dvd", "v.m2v", "a48.mp2"},      {"vob.vob", "vob", "v.m2v", "a48.mp2"},
    {"svcd.mpg", "svcd", "svcd.m2v", "a44.mp2"},
};

class MuxedStreams : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<orv::test::TempDir>("hoxps");
    const std::string noise = "noise=alls=30:allf=t";
    auto video = [&](const char* name, const char* size, const char* rate, orv::test::Args codec) {
      orv::test::Args args = {"-f", "lavfi", "-i", std::string("testsrc=size=") + size + ":rate=" + rate, "-t",
                              "3", "-vf", noise};
      args.insert(args.end(), codec.begin(), codec.end());
      args.push_back((*dir_ / name).string());
      Ffmpeg(args);
    };
    video("v.m1v", "320x240", "25", {"-c:v", "mpeg1video", "-b:v", "1500k", "-g", "15", "-bf", "2", "-f", "mpeg1video"});
    video("vcd.m1v", "352x288", "25",
          {"-c:v", "mpeg1video", "-b:v", "1150k", "-minrate", "1150k", "-maxrate", "1150k", "-bufsize", "320k", "-g",
           "15", "-bf", "2", "-f", "mpeg1video"});
    video("v.m2v", "720x576", "25", {"-c:v", "mpeg2video", "-b:v", "5000k", "-g", "15", "-bf", "2", "-f", "mpeg2video"});
    video("svcd.m2v", "480x576", "25",
          {"-c:v", "mpeg2video", "-b:v", "2000k", "-maxrate", "2500k", "-bufsize", "1835k", "-g", "15", "-bf", "2",
           "-f", "mpeg2video"});
    for (const char* rate : {"44100", "48000"}) {
      Ffmpeg({"-f", "lavfi", "-i", std::string("sine=frequency=440:sample_rate=") + rate, "-t", "3", "-ac", "2",
              "-c:a", "mp2", "-b:a", "224k", (*dir_ / (std::string("a") + std::string(rate, 2) + ".mp2")).string()});
    }
    for (const Mux& m : kMuxes)
      Ffmpeg({"-i", *dir_ / m.video, "-i", *dir_ / m.audio, "-map", "0", "-map", "1", "-c", "copy", "-f", m.format,
              *dir_ / m.name});
  }
  static void TearDownTestSuite() { dir_.reset(); }
  static fs::path Path(const char* name) { return *dir_ / name; }

  static std::unique_ptr<orv::test::TempDir> dir_;
};
std::unique_ptr<orv::test::TempDir> MuxedStreams::dir_;

Bytes Read(const fs::path& p) {
  const std::vector<uint8_t> b = orv::test::ReadFile(p);
  return Bytes(b.begin(), b.end());
}

// What a walk of a whole stream met.
struct Walk {
  DWORD failure = 0;   // the first result other than 0 and 257
  bool ended = false;  // reached the end of the stream
  Bytes video, audio;  // the payloads of the first video and audio streams
  std::map<DWORD, int> items;
  DWORD pictures = 0, frames = 0;
};

// Walks the bytes as the Keepcut sides read a source: blocks of kBlockBytes,
// an incomplete item read again from its start in the next block.
Walk WalkStream(const Bytes& file) {
  VideoScanner video{};
  AudioScanner audio{};
  StreamParser parser{};
  parser.videoScanner = &video;
  parser.audioScanner = &audio;
  ScanVideoStartCodes(video, nullptr, 0, SCAN_RESET);
  ScanAudioFrames(audio, nullptr, 0, SCAN_RESET);
  Walk w;
  DWORD start = 0;
  if (FindPackStart(file.data(), DWORD(file.size()), &start) != PARSE_OK) return w;
  uint64_t position = start;
  while (position < file.size()) {
    const BYTE* block = file.data() + position;
    const DWORD got = DWORD(std::min<uint64_t>(kBlockBytes, file.size() - position));
    DWORD offset = 0;
    while (offset < got) {
      DWORD code = 0, length = 0;
      const DWORD r = ParseNextStreamItem(parser, block + offset, got - offset, &code, &length);
      if (r == PARSE_INCOMPLETE) break;
      if (r != PARSE_OK) {
        w.failure = r;
        return w;
      }
      ++w.items[code];
      const BYTE* item = block + offset;
      if (code == 0xE0 || code == 0xC0) {
        const PesHeaderInfo& info = code == 0xE0 ? parser.video : parser.audio;
        Bytes& out = code == 0xE0 ? w.video : w.audio;
        out.insert(out.end(), item + info.payloadOffset, item + length);
      }
      w.pictures += code == 0xE0 ? video.table.pictures : 0;
      w.frames += code == 0xC0 ? audio.table.frameCount : 0;
      offset += length;
    }
    if (offset == 0) break;  // an item longer than a block, or bytes without one
    position += offset;
  }
  // A Video CD stream ends with the zero bytes that follow its last audio
  // packet.
  w.ended = std::all_of(file.begin() + long(position), file.end(), [](BYTE b) { return b == 0; });
  return w;
}

TEST_F(MuxedStreams, PayloadsReproduceTheElementaryStreams) {
  for (const Mux& m : kMuxes) {
    Walk w = WalkStream(Read(Path(m.name)));
    EXPECT_EQ(w.failure, 0u) << m.name;
    EXPECT_TRUE(w.ended) << m.name;
    EXPECT_GT(w.items[0xBA], 0) << m.name;
    EXPECT_TRUE(w.video == Read(Path(m.video))) << m.name << ": video payloads differ";
    EXPECT_TRUE(w.audio == Read(Path(m.audio))) << m.name << ": audio payloads differ";
    // The scanners counted every picture and every audio frame.
    EXPECT_EQ(int64_t(w.pictures), orv::test::Probe(Path(m.video)).Video().frames) << m.name;
    EXPECT_EQ(int64_t(w.frames), orv::test::Probe(Path(m.audio)).Audio().packets) << m.name;
  }
}

// The elementary stream's bytes from its first sequence header to the GOP
// header or user data that follows it.
Bytes FirstHeaderOf(const Bytes& es) {
  size_t at = 0;
  while (at + 4 <= es.size() && !(es[at] == 0 && es[at + 1] == 0 && es[at + 2] == 1 && es[at + 3] == 0xB3)) ++at;
  for (size_t end = at + 4; end + 4 <= es.size(); ++end)
    if (es[end] == 0 && es[end + 1] == 0 && es[end + 2] == 1 && (es[end + 3] == 0xB8 || es[end + 3] == 0xB2))
      return Bytes(es.begin() + long(at), es.begin() + long(end));
  return {};
}

TEST_F(MuxedStreams, TheKeptFirstSequenceHeaderIsTheFilesOwn) {
  Bytes buffer(kBlockBytes);
  for (const Mux& m : kMuxes) {
    const Bytes expected = FirstHeaderOf(Read(Path(m.video)));
    ASSERT_FALSE(expected.empty()) << m.video;
    ProcessFirstSequenceHeader().length = 0;
    EXPECT_EQ(dmxGetSeqenceHeaderFromMPEGFile(Path(m.name).c_str(), buffer.data(), kBlockBytes), PARSE_OK) << m.name;
    const FirstSequenceHeader& f = ProcessFirstSequenceHeader();
    EXPECT_TRUE(Bytes(f.bytes, f.bytes + f.length) == expected) << m.name;
    ProcessFirstSequenceHeader().length = 0;
    EXPECT_EQ(dmxGetSeqenceHeaderFromVideoFile(Path(m.video).c_str(), buffer.data(), kBlockBytes), PARSE_OK)
        << m.video;
    EXPECT_TRUE(Bytes(f.bytes, f.bytes + f.length) == expected) << m.video;
  }
  // An audio stream holds none; a missing file neither.
  EXPECT_EQ(dmxGetSeqenceHeaderFromVideoFile(Path("a44.mp2").c_str(), buffer.data(), kBlockBytes),
            PARSE_NO_SEQUENCE_HEADER);
  EXPECT_EQ(dmxGetSeqenceHeaderFromMPEGFile(Path("none.mpg").c_str(), buffer.data(), kBlockBytes),
            PARSE_NO_SEQUENCE_HEADER);
  EXPECT_EQ(ProcessFirstSequenceHeader().length, 0u);
}

// A program stream whose first pack gives 10 080 000 bit/s, padding up to
// `videoAt` and a video packet there with a sequence header and a GOP
// header.
Bytes LimitFixture(size_t videoAt) {
  Bytes b = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, BYTE(25200 >> 14), BYTE((25200 >> 6) & 0xFF),
             BYTE((25200 & 0x3F) << 2 | 3), 0xF8};
  while (b.size() < videoAt) {
    size_t n = std::min<size_t>(videoAt - b.size() - 6, 65535);
    if (videoAt - b.size() - 6 - n != 0 && videoAt - b.size() - 6 - n < 6) n -= 6;
    b.insert(b.end(), {0, 0, 1, 0xBE, BYTE(n >> 8), BYTE(n)});
    b.insert(b.end(), n, 0xFF);
  }
  const Bytes es = {0, 0, 1, 0xB3, 0x16, 0x01, 0x20, 0x23, 0x02, 0x71, 0x20, 0xA4, 0, 0, 1, 0xB8, 0, 8, 0, 0x40};
  b.insert(b.end(), {0, 0, 1, 0xE0, 0, BYTE(3 + es.size()), 0x81, 0, 0});
  b.insert(b.end(), es.begin(), es.end());
  b.insert(b.end(), {0, 0, 1, 0xB9});
  return b;
}

TEST(FirstSequenceHeader, IsLookedForWithinSixSecondsOfTheFirstMuxRate) {
  orv::test::TempDir dir("hoxlimit");
  Bytes buffer(kBlockBytes);
  struct Case {
    size_t videoAt;
    DWORD result;
  };
  for (const Case& c : {Case{7560000 - 29, PARSE_OK}, Case{7560000, PARSE_NO_SEQUENCE_HEADER}}) {
    const fs::path file = dir / "limit.mpg";
    orv::test::WriteFile(file, LimitFixture(c.videoAt));
    EXPECT_EQ(dmxGetSeqenceHeaderFromMPEGFile(file.c_str(), buffer.data(), kBlockBytes), c.result) << c.videoAt;
    EXPECT_EQ(ProcessFirstSequenceHeader().length, c.result == PARSE_OK ? 12u : 0u) << c.videoAt;
  }
}

}  // namespace
