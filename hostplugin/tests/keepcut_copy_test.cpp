// What the Keepcut copies share: the pictures and audio frames missing by
// the time stamps, and the reading of a source item by item (ffmpeg's
// program streams, whole and truncated).
#include "hostplugin/keepcut/copy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "peers.h"

namespace {

namespace fs = std::filesystem;
using namespace hox;
using Bytes = std::vector<BYTE>;

// A packet with a PTS only: its DTS is the PTS, as the parser reads it.
PesHeaderInfo Stamped(uint64_t pts) {
  PesHeaderInfo p = {};
  p.timestampFlags = PES_PTS;
  p.pts = p.dts = pts;
  return p;
}
PesHeaderInfo Stamped(uint64_t pts, uint64_t dts) {
  PesHeaderInfo p = {};
  p.timestampFlags = PES_PTS_DTS;
  p.pts = pts;
  p.dts = dts;
  return p;
}
PesHeaderInfo Unstamped() { return PesHeaderInfo{}; }

// 29.97/s: 3003 ticks a picture.
constexpr uint64_t kPicture = 3003;

TEST(KeepcutStamps, PicturesMissingBetweenStampedPackets) {
  struct Packet {
    PesHeaderInfo pes;
    DWORD pictures, straddle, missing;
  };
  struct Case {
    const char* name;
    std::vector<Packet> packets;
  } cases[] = {
      // A stream's first group, closed, in coded order I0 P3 B1 B2 P6 B4
      // B5, a packet a picture: the anchors are shown a picture after
      // they are decoded, P3 three pictures after I0 although it is the
      // second one coded.
      {"closed first group",
       {{Stamped(1000 + kPicture, 1000), 1, 0, 0}, {Stamped(1000 + 4 * kPicture, 1000 + kPicture), 1, 0, 0},
        {Stamped(1000 + 2 * kPicture), 1, 0, 0}, {Stamped(1000 + 3 * kPicture), 1, 0, 0},
        {Stamped(1000 + 7 * kPicture, 1000 + 4 * kPicture), 1, 0, 0}, {Stamped(1000 + 5 * kPicture), 1, 0, 0}}},
      // The same with B1 B2 gone: two pictures missing before P6.
      {"closed first group, two lost",
       {{Stamped(1000 + kPicture, 1000), 1, 0, 0}, {Stamped(1000 + 4 * kPicture, 1000 + kPicture), 1, 0, 0},
        {Stamped(1000 + 7 * kPicture, 1000 + 4 * kPicture), 1, 0, 2}, {Stamped(1000 + 5 * kPicture), 1, 0, 0}}},
      // A copy from an open group's I-picture: I2 B0 B1 P5, the stamps on
      // the anchors only.
      {"open group, anchors stamped",
       {{Stamped(1000 + kPicture, 1000), 1, 0, 0}, {Unstamped(), 2, 0, 0},
        {Stamped(1000 + 4 * kPicture, 1000 + 3 * kPicture), 1, 0, 0}, {Unstamped(), 2, 0, 0},
        {Stamped(1000 + 7 * kPicture, 1000 + 6 * kPicture), 1, 0, 0}}},
      // Stamps with a PTS only (a stream without B-pictures, or a stream
      // that leaves the DTS out): the counting goes by them.
      {"no gap",
       {{Stamped(1000), 1, 0, 0}, {Unstamped(), 2, 0, 0}, {Stamped(1000 + 3 * kPicture), 1, 0, 0},
        {Unstamped(), 2, 0, 0}, {Stamped(1000 + 6 * kPicture), 1, 0, 0}}},
      // Two pictures of the source are gone before the last packet.
      {"gap of two",
       {{Stamped(1000), 1, 0, 0}, {Unstamped(), 2, 0, 0}, {Stamped(1000 + 5 * kPicture), 1, 0, 2},
        {Stamped(1000 + 6 * kPicture), 1, 0, 0}}},
      // A picture start code that began in the packet before is its own.
      {"straddled start code",
       {{Stamped(1000), 1, 0, 0}, {Unstamped(), 1, 0, 0}, {Stamped(1000 + 3 * kPicture), 2, 1, 0}}},
      // Packets before the first stamp count nothing.
      {"unstamped start", {{Unstamped(), 5, 0, 0}, {Stamped(1000), 1, 0, 0}, {Stamped(1000 + kPicture), 1, 0, 0}}},
      // A stamp behind the count (a B-picture's) inserts nothing.
      {"stamp behind", {{Stamped(9000), 3, 0, 0}, {Stamped(9000 - kPicture), 1, 0, 0}}},
      // The 33-bit counter wraps between the two.
      {"wrap", {{Stamped((uint64_t{1} << 33) - kPicture), 1, 0, 0}, {Stamped(2 * kPicture), 1, 0, 2}}},
  };
  for (const Case& c : cases) {
    VideoStampCounter counter(29970);
    for (size_t i = 0; i < c.packets.size(); ++i) {
      const Packet& p = c.packets[i];
      EXPECT_EQ(counter.Missing(p.pes, p.pictures, p.straddle), p.missing) << c.name << " packet " << i;
    }
  }
}

TEST(KeepcutStamps, AudioFramesMissingBetweenStampedPackets) {
  // Layer II at 44.1 kHz: 1152 samples, 2351.02 ticks a frame.
  AudioScanTable scan = {};
  scan.last.layerCode = 2;
  scan.last.samplingIndex = 0;
  auto frames = [&](DWORD n, DWORD carried) {
    scan.frameCount = n;
    scan.carriedFlag = carried;
    return scan;
  };
  AudioStampCounter counter;
  EXPECT_EQ(counter.Missing(Stamped(5000), frames(3, 0)), 0u);
  EXPECT_EQ(counter.Missing(Stamped(5000 + 3 * 2351 + 1), frames(3, 0)), 0u);
  // The next stamp lies 10 frames in, 6 were counted and one was carried.
  EXPECT_EQ(counter.Missing(Stamped(5000 + 10 * 2352), frames(2, 1)), 3u);
}

TEST(KeepcutCopy, AnalysisCodesByTheParsersCode) {
  EXPECT_EQ(AnalysisErrorOf(PARSE_MALFORMED), 80u);
  EXPECT_EQ(AnalysisErrorOf(20), 81u);
  EXPECT_EQ(AnalysisErrorOf(23), 84u);
  EXPECT_EQ(AnalysisErrorOf(24), 80u);
}

HoxMpegFileInfo AudioInfo(DWORD layer, DWORD rate, DWORD channels, DWORD bitRate) {
  HoxMpegFileInfo info = {};
  info.dwAudioLayer = layer;
  info.dwSamplingRate = rate;
  info.dwChannels = channels;
  info.dwAudioBitRate = bitRate;
  return info;
}

TEST(KeepcutAudioReference, HeaderFromTheDescription) {
  struct Case {
    const char* name;
    HoxMpegFileInfo info;
    DWORD layerCode, samplingIndex, bitRateIndex, mode;
  } cases[] = {
      {"layer II stereo 224k 44.1k", AudioInfo(2, 44100, 2, 224000), 2, 0, 11, 0},
      {"layer II mono 192k 48k", AudioInfo(2, 48000, 1, 192000), 2, 1, 10, 3},
      {"layer I 32k", AudioInfo(1, 32000, 2, 128000), 3, 2, 8, 0},
      // A rate the row lacks takes the row's last.
      {"stereo 200k", AudioInfo(2, 44100, 2, 200000), 2, 0, 14, 0},
      {"mono 224k", AudioInfo(2, 44100, 1, 224000), 2, 0, 10, 3},
  };
  for (const Case& c : cases) {
    AudioHeaderFields f = {};
    ASSERT_EQ(MakeAudioHeaderFromInfo(&c.info, &f), 1) << c.name;
    EXPECT_EQ(f.layerCode, c.layerCode) << c.name;
    EXPECT_EQ(f.samplingIndex, c.samplingIndex) << c.name;
    EXPECT_EQ(f.bitRateIndex, c.bitRateIndex) << c.name;
    EXPECT_EQ(f.mode, c.mode) << c.name;
    // Sync, MPEG-1, no CRC; padding, private and the flags cleared.
    EXPECT_EQ(f.maskedWord & 0xFFFF, 0xF8FFu | (c.layerCode << 9) | 0x100u) << c.name;
    EXPECT_EQ(f.maskedWord & 0x03000000u, 0u) << c.name;
  }
}

class KeepcutReader : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<orv::test::TempDir>("hoxcopy");
    orv::test::Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=352x240:rate=30000/1001", "-f", "lavfi", "-i",
                       "sine=frequency=440:sample_rate=44100", "-t", "2", "-c:v", "mpeg2video", "-b:v", "3000k", "-g",
                       "15", "-bf", "2", "-c:a", "mp2", "-b:a", "224k", "-f", "vob", (*dir_ / "s.vob").string()});
    orv::test::Ffmpeg({"-i", (*dir_ / "s.vob").string(), "-map", "0:v", "-c", "copy", "-f", "mpeg2video",
                       (*dir_ / "s.m2v").string()});
  }
  static void TearDownTestSuite() { dir_.reset(); }
  static std::string Path(const char* name) { return (*dir_ / name).string(); }

  // The video payloads of a walk with a buffer of `bufferBytes`, read up
  // to `readEnd`; the walk's code.
  static DWORD WalkVideo(const std::string& name, DWORD bufferBytes, uint64_t readEnd, Bytes* video) {
    DWORD error = 0;
    orv::DividedSet* set = orv::OpenDividedSet(name.c_str(), orv::kNoSizeLimit, &error);
    EXPECT_NE(set, orv::DividedSetFailed());
    Bytes buffer(bufferBytes);
    StreamParser& parser = ProcessStreamParser();
    parser.pack.kind = PACK_MPEG2;
    ScanVideoStartCodes(nullptr, 0, SCAN_RESET);
    ScanAudioFrames(nullptr, 0, SCAN_DISABLE);
    CopyReader reader(set, name.c_str(), buffer.data(), bufferBytes, "KeepcutReader");
    auto item = [&](const BYTE* b, uint64_t, DWORD code, DWORD length) {
      if (IsVideoPacketCode(code)) video->insert(video->end(), b + parser.video.payloadOffset, b + length);
      return int(length);
    };
    const DWORD r = reader.Walk(0, std::min(readEnd, orv::DividedSetSize(set)), parser, item);
    orv::CloseDividedSet(set);
    return r;
  }

  static std::unique_ptr<orv::test::TempDir> dir_;
};
std::unique_ptr<orv::test::TempDir> KeepcutReader::dir_;

TEST_F(KeepcutReader, TheReferenceHeadersAgreeWithFfmpegsFrames) {
  orv::test::Ffmpeg({"-i", Path("s.vob"), "-map", "0:a", "-c", "copy", "-f", "mp2", Path("s.mp2")});
  const std::vector<uint8_t> es = orv::test::ReadFile(*dir_ / "s.mp2");
  // Junk before the first header is passed over.
  std::vector<uint8_t> junk = {0xFF, 0x00, 0xFF, 0xF0, 0x00};
  junk.insert(junk.end(), es.begin(), es.end());
  AudioHeaderFields found = {};
  ASSERT_TRUE(FindReferenceAudioHeader(junk.data(), DWORD(junk.size()), &found));
  const HoxMpegFileInfo info = AudioInfo(2, 44100, 2, 224000);
  AudioHeaderFields built = {};
  MakeAudioHeaderFromInfo(&info, &built);
  for (const AudioHeaderFields& reference : {found, built}) {
    AudioSyncState sync = {};
    sync.reference = reference;
    // Every frame of ffmpeg's stream agrees with the reference.
    int frames = 0;
    for (size_t at = 0; at + 4 <= es.size(); ++frames) {
      const DWORD word = WordAt(es.data() + at);
      ASSERT_EQ(IsSameAudioHeader(sync, word), 1u) << "frame " << frames;
      // 224 kbit/s at 44.1 kHz: 731 bytes, 732 with the padding slot.
      at += 144 * 224000 / 44100 + ((word >> 17) & 1);
    }
    EXPECT_GT(frames, 70);
  }
  // A stream without a usable header has no reference.
  const std::vector<uint8_t> none(1000, 0xFF);
  EXPECT_FALSE(FindReferenceAudioHeader(none.data(), DWORD(none.size()), &found));
}

TEST_F(KeepcutReader, WalksEveryItemAcrossBlockEnds) {
  const std::vector<uint8_t> es = orv::test::ReadFile(*dir_ / "s.m2v");
  for (DWORD block : {131072u, 4096u, 2053u}) {
    Bytes video;
    EXPECT_EQ(WalkVideo(Path("s.vob"), block, orv::kNoSizeLimit, &video), 0u) << block;
    EXPECT_TRUE(video == Bytes(es.begin(), es.end())) << block;
  }
}

TEST_F(KeepcutReader, ATruncatedSourceEndsCleanly) {
  const std::vector<uint8_t> whole = orv::test::ReadFile(*dir_ / "s.vob");
  for (size_t cut : {whole.size() / 2 + 1, whole.size() - 7}) {
    const std::string name = Path("cut.vob");
    {
      std::ofstream out(name, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(whole.data()), std::streamsize(cut));
    }
    Bytes video;
    EXPECT_EQ(WalkVideo(name, 131072, orv::kNoSizeLimit, &video), 0u) << cut;
    EXPECT_FALSE(video.empty());
  }
}

TEST_F(KeepcutReader, AMalformedItemIsAnAnalysisFailure) {
  std::vector<uint8_t> bytes = orv::test::ReadFile(*dir_ / "s.vob");
  // The system header's length shortened below its stream entries.
  size_t header = 0;
  for (size_t i = 0; i + 6 < bytes.size() && header == 0; ++i)
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0xBB) header = i;
  ASSERT_NE(header, 0u);
  bytes[header + 4] = 0;
  bytes[header + 5] = 6;
  const std::string name = Path("bad.vob");
  {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  Bytes video;
  const DWORD r = WalkVideo(name, 131072, orv::kNoSizeLimit, &video);
  EXPECT_EQ(r, 80u);
}

}  // namespace
