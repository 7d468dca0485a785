// The Y4M reader of the host programs: it finds every whole frame from the
// frame headers alone and reads any of them by number, on files written
// here byte by byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "hosts/pattern/media.h"
#include "peers.h"

namespace orv::test {
namespace {

constexpr int kWidth = 6, kHeight = 4;
// 4:2:0 of 6 x 4: 24 luma samples and two chroma planes of 3 x 2.
constexpr size_t kFrameBytes = 24 + 2 * 6;

// Frame `index`: every sample `index * 7 + position`, so that no two frames
// and no two places within one are alike.
std::vector<uint8_t> FrameSamples(int index) {
  std::vector<uint8_t> f(kFrameBytes);
  for (size_t i = 0; i < f.size(); ++i) f[i] = uint8_t(index * 7 + i);
  return f;
}

// A header line, then for each entry of `frameLines` that line and a frame
// of samples (the last cut to `lastBytes` when not negative).
void WriteY4m(const fs::path& path, const std::string& header, const std::vector<std::string>& frameLines,
              long lastBytes = -1) {
  std::ofstream out(path, std::ios::binary);
  out << header << '\n';
  for (size_t i = 0; i < frameLines.size(); ++i) {
    const std::vector<uint8_t> f = FrameSamples(int(i));
    const size_t n = i + 1 == frameLines.size() && lastBytes >= 0 ? size_t(lastBytes) : f.size();
    out << frameLines[i] << '\n';
    out.write(reinterpret_cast<const char*>(f.data()), std::streamsize(n));
  }
}

const std::string kHeader = "YUV4MPEG2 W6 H4 F25:1 Ip A1:1 C420jpeg";

TEST(Y4mReader, CountsWholeFramesAndReadsEachByNumber) {
  const struct {
    const char* name;
    std::vector<std::string> frameLines;
    long lastBytes;
    int frames;
  } cases[] = {
      {"three frames", {"FRAME", "FRAME", "FRAME"}, -1, 3},
      {"frame headers with their own parameters", {"FRAME Ib", "FRAME", "FRAME Xtag=1 Ip"}, -1, 3},
      {"a cut last frame is not counted", {"FRAME", "FRAME", "FRAME"}, long(kFrameBytes) - 1, 2},
      {"a last frame header with no samples", {"FRAME", "FRAME"}, 0, 1},
      {"no frame", {}, -1, 0},
  };
  TempDir dir("y4mreader");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / "in.y4m";
    WriteY4m(path, kHeader, c.frameLines, c.lastBytes);
    media::Y4mReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(path.string(), &error)) << error;
    EXPECT_EQ(reader.Width(), kWidth);
    EXPECT_EQ(reader.Height(), kHeight);
    EXPECT_EQ(reader.RateNum(), 25);
    EXPECT_EQ(reader.RateDen(), 1);
    ASSERT_EQ(reader.FrameCount(), c.frames);
    std::vector<uint8_t> frame;
    // Out of order first, then in order from where that left off.
    for (int i = c.frames - 1; i >= 0; --i) {
      ASSERT_TRUE(reader.Read(i, &frame));
      EXPECT_EQ(frame, FrameSamples(i)) << "frame " << i;
    }
    for (int i = 1; i < c.frames; ++i) {
      ASSERT_TRUE(reader.Next(&frame));
      EXPECT_EQ(frame, FrameSamples(i)) << "frame " << i;
    }
    EXPECT_FALSE(reader.Next(&frame));
    EXPECT_FALSE(reader.Read(c.frames, &frame));
    EXPECT_FALSE(reader.Read(-1, &frame));
  }
}

TEST(Y4mReader, RefusesWhatItCannotRead) {
  const struct {
    const char* name;
    std::string header;
    const char* message;
  } cases[] = {
      {"not a Y4M file", "RIFF W6 H4", "not a YUV4MPEG2 file"},
      {"4:2:2 samples", "YUV4MPEG2 W6 H4 F25:1 C422", "only 4:2:0"},
      {"no picture size", "YUV4MPEG2 F25:1 C420", "no picture size"},
      {"10-bit samples", "YUV4MPEG2 W6 H4 F25:1 C420p10", "only 4:2:0 samples of 8 bits"},
      {"monochrome", "YUV4MPEG2 W6 H4 F25:1 Cmono", "only 4:2:0 samples of 8 bits"},
      {"a width past any picture", "YUV4MPEG2 W2147483647 H1 F25:1 C420", "width 2147483647"},
      {"a width that is no number", "YUV4MPEG2 W6x H4 F25:1", "width 6x"},
      {"a height of 0", "YUV4MPEG2 W6 H0 F25:1", "height 0"},
      {"no frame rate", "YUV4MPEG2 W6 H4 C420", "no frame rate"},
      {"a frame rate of 0:0", "YUV4MPEG2 W6 H4 F0:0", "frame rate 0:0"},
      {"a negative frame rate", "YUV4MPEG2 W6 H4 F-25:1", "frame rate -25:1"},
      {"a frame a million seconds long", "YUV4MPEG2 W6 H4 F1:1000000", "frame rate 1:1000000"},
      {"a frame rate without its divisor", "YUV4MPEG2 W6 H4 F25", "frame rate 25"},
  };
  TempDir dir("y4mreader");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / "bad.y4m";
    WriteY4m(path, c.header, {"FRAME"});
    media::Y4mReader reader;
    std::string error;
    EXPECT_FALSE(reader.Open(path.string(), &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  media::Y4mReader reader;
  std::string error;
  EXPECT_FALSE(reader.Open((dir / "missing.y4m").string(), &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

// WAV files: the samples as they are, and a message for what is not there.
TEST(WavFile, ReadsWholeSampleFramesAndRefusesWhatHasNone) {
  TempDir dir("wavfile");
  auto write = [&](const char* name, uint16_t channels, uint32_t dataBytes) {
    std::ofstream out(dir / name, std::ios::binary);
    auto le = [&](uint32_t v, int n) {
      for (int i = 0; i < n; ++i) out.put(char(v >> (8 * i)));
    };
    out.write("RIFF", 4);
    le(36 + dataBytes, 4);
    out.write("WAVEfmt ", 8);
    le(16, 4);
    le(1, 2);
    le(channels, 2);
    le(48000, 4);
    le(48000 * 2 * channels, 4);
    le(2 * channels, 2);
    le(16, 2);
    out.write("data", 4);
    le(dataBytes, 4);
    for (uint32_t i = 0; i < dataBytes; ++i) out.put(char(i));
  };
  write("stereo.wav", 2, 10);  // two whole frames and half of one
  media::WavAudio wav;
  std::string error;
  ASSERT_TRUE(media::ReadWavFile((dir / "stereo.wav").string(), &wav, &error)) << error;
  EXPECT_EQ(wav.rate, 48000u);
  EXPECT_EQ(wav.channels, 2);
  EXPECT_EQ(wav.bytes.size(), 8u);

  const struct {
    const char* name;
    uint32_t dataBytes;
    const char* message;
  } cases[] = {{"empty.wav", 0, "no audio samples"}, {"partial.wav", 3, "no audio samples"},
               {"missing.wav", 0, "cannot open"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) != "missing.wav") write(c.name, 2, c.dataBytes);
    media::WavAudio none;
    EXPECT_FALSE(media::ReadWavFile((dir / c.name).string(), &none, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace orv::test
