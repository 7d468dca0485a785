// A minute of capture through the real-time encoder checked against the
// decoder's buffer: the stream's own bit rate, buffer size and vbv_delay
// values drive a model of the buffer a decoder fills at the constant rate
// and empties picture by picture; the model is this file's own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "peers.h"

namespace orv::test {
namespace {

// One coded picture as the buffer sees it.
struct CodedPicture {
  size_t dataStart = 0;   // first byte of its data (the headers before it included)
  size_t codeEnd = 0;     // the byte after its picture start code
  size_t dataEnd = 0;     // the byte after its data
  uint32_t vbvDelay = 0;  // 90 kHz ticks
};

struct BufferFacts {
  int64_t bitRate = 0;     // bits per second
  int64_t bufferBits = 0;  // vbv_buffer_size in bits
  int frameRateCode = 0;
  std::vector<CodedPicture> pictures;
};

class FieldReader {
 public:
  FieldReader(const std::vector<uint8_t>& s, size_t byte) : s_(s), bit_(byte * 8) {}
  uint32_t Get(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++bit_) {
      const size_t at = bit_ / 8;
      const uint32_t b = at < s_.size() ? (s_[at] >> (7 - bit_ % 8)) & 1 : 0;
      v = (v << 1) | b;
    }
    return v;
  }

 private:
  const std::vector<uint8_t>& s_;
  size_t bit_;
};

// Everything the buffer model needs, read from the stream.
BufferFacts ReadBufferFacts(const std::vector<uint8_t>& s) {
  BufferFacts f;
  uint32_t rateLow = 0, rateHigh = 0, sizeLow = 0, sizeHigh = 0;
  size_t headersStart = SIZE_MAX;  // the first header since the last picture
  for (size_t i = 0; i + 4 <= s.size(); ++i) {
    if (s[i] || s[i + 1] || s[i + 2] != 1) continue;
    const uint8_t code = s[i + 3];
    FieldReader r(s, i + 4);
    if (code == 0xB3) {
      r.Get(12 + 12 + 4);
      f.frameRateCode = int(r.Get(4));
      rateLow = r.Get(18);
      r.Get(1);
      sizeLow = r.Get(10);
    } else if (code == 0xB5 && (s[i + 4] >> 4) == 1) {
      r.Get(4 + 8 + 1 + 2 + 2 + 2);
      rateHigh = r.Get(12);
      r.Get(1);
      sizeHigh = r.Get(8);
    }
    if ((code == 0xB3 || code == 0xB8) && headersStart == SIZE_MAX) headersStart = i;
    if (code == 0xB7 && !f.pictures.empty()) f.pictures.back().dataEnd = i + 4;
    if (code != 0x00) continue;
    CodedPicture p;
    p.dataStart = headersStart == SIZE_MAX ? i : headersStart;
    p.codeEnd = i + 4;
    r.Get(10 + 3);
    p.vbvDelay = r.Get(16);
    if (!f.pictures.empty()) f.pictures.back().dataEnd = p.dataStart;
    f.pictures.push_back(p);
    headersStart = SIZE_MAX;
  }
  if (!f.pictures.empty() && f.pictures.back().dataEnd == 0) f.pictures.back().dataEnd = s.size();
  f.bitRate = int64_t((rateHigh << 18) | rateLow) * 400;
  f.bufferBits = int64_t((sizeHigh << 10) | sizeLow) * 16384;
  return f;
}

// When each picture leaves the buffer: the time its own vbv_delay names
// (counted from the arrival of its picture start code's last byte).
std::vector<double> OwnDecodingTimes(const BufferFacts& f) {
  std::vector<double> t;
  for (const CodedPicture& p : f.pictures)
    t.push_back(8.0 * double(p.codeEnd) / double(f.bitRate) + p.vbvDelay / 90000.0);
  return t;
}

// A decoder that takes the first picture's vbv_delay and then one picture
// per period.
std::vector<double> RegularDecodingTimes(const BufferFacts& f, double picturePeriod) {
  std::vector<double> t = OwnDecodingTimes(f);
  for (size_t n = 1; n < t.size(); ++n) t[n] = t[0] + double(n) * picturePeriod;
  return t;
}

// The decoder's buffer: bits arrive at the constant rate from time 0; each
// picture's data leaves at once at its decoding time.
struct BufferRun {
  double lowest = 1e18;    // fewest bits left after a removal
  double highest = -1e18;  // most bits held just before a removal
  int firstUnderflow = -1, firstOverflow = -1;
};

BufferRun RunBufferModel(const BufferFacts& f, const std::vector<double>& decodingTimes) {
  BufferRun run;
  const double rate = double(f.bitRate);
  const double totalBits = 8.0 * double(f.pictures.back().dataEnd);
  double removed = 0;
  for (size_t n = 0; n < f.pictures.size(); ++n) {
    const double arrived = std::min(rate * decodingTimes[n], totalBits);
    const double before = arrived - removed;
    removed = 8.0 * double(f.pictures[n].dataEnd);
    const double after = arrived - removed;
    run.highest = std::max(run.highest, before);
    run.lowest = std::min(run.lowest, after);
    if (before > double(f.bufferBits) && run.firstOverflow < 0) run.firstOverflow = int(n);
    if (after < 0 && run.firstUnderflow < 0) run.firstUnderflow = int(n);
  }
  return run;
}

// A busy capture: a detailed still, softened once, panned on a wandering
// path, with grain that changes every frame. The still is blurred once into
// a raw 4:2:0 picture and looped from there, so ffmpeg works on each frame
// only for the pan and the grain; the frames are those of blurring the
// looped still at every frame.
constexpr int kStillWidth = 1100, kStillHeight = 640;
constexpr char kStillFilter[] = "format=yuv420p,gblur=sigma=1.2";
constexpr char kBusyFilter[] =
    "crop=720:480:x='190+180*sin(n/37)':y='80+75*cos(n/29)',noise=alls=10:allf=t,format=yuv420p";

TEST(RtBuffer, AMinuteOfBusyCaptureKeepsTheDecodersBufferInBounds) {
  constexpr int kFrames = 1800;  // one minute at 29.97 Hz
  TempDir dir;
  const fs::path png = dir / "still.png", still = dir / "still.yuv", pipe = dir / "frames.yuv",
                 out = dir / "minute.m2v";
  const std::string stillSize = std::to_string(kStillWidth) + "x" + std::to_string(kStillHeight);
  Ffmpeg({"-f", "lavfi", "-i", "mandelbrot=size=" + stillSize + ":rate=1", "-frames:v", "1", png.string()});
  Ffmpeg({"-i", png.string(), "-vf", kStillFilter, "-f", "rawvideo", "-pix_fmt", "yuv420p", still.string()});
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // ffmpeg feeds the frames through the pipe while orvencode codes them.
  RunOptions slow;
  slow.timeout = std::chrono::milliseconds(600000);
  auto feeder = std::async(std::launch::async, [&] {
    return RunCommand({RequirePeer("ffmpeg").string(), "-hide_banner", "-nostdin", "-y", "-loglevel", "error",
                       "-f", "rawvideo", "-pix_fmt", "yuv420p", "-video_size", stillSize, "-framerate",
                       "30000/1001", "-stream_loop", "-1", "-i", still.string(), "-vf", kBusyFilter,
                       "-frames:v", std::to_string(kFrames), "-f", "rawvideo", "-pix_fmt", "yuv420p",
                       pipe.string()},
                      slow);
  });
  const RunResult encode = RunCommand({RequireBuiltProgram("orvencode").string(), "--rt", "-i", pipe.string(), "-s",
                                       "720x480", "-n", std::to_string(kFrames), out.string()},
                                      slow);
  const RunResult fed = feeder.get();
  ASSERT_TRUE(fed.ok()) << fed.Describe();
  // Never 12: orvencode stops and fails on any result but 0.
  ASSERT_TRUE(encode.ok()) << encode.Describe();

  const BufferFacts f = ReadBufferFacts(ReadFile(out));
  ASSERT_EQ(f.pictures.size(), size_t(kFrames));
  EXPECT_EQ(f.bitRate, 6800000);
  EXPECT_EQ(f.bufferBits, 1835008);
  ASSERT_EQ(f.frameRateCode, 4);
  constexpr double kPeriod = 1001.0 / 30000.0;
  const std::vector<double> own = OwnDecodingTimes(f), regular = RegularDecodingTimes(f, kPeriod);
  for (const auto& [name, times] : {std::pair{"own vbv_delay", own}, std::pair{"regular", regular}}) {
    const BufferRun run = RunBufferModel(f, times);
    EXPECT_EQ(run.firstUnderflow, -1) << name << ": lowest " << run.lowest;
    EXPECT_EQ(run.firstOverflow, -1) << name << ": highest " << run.highest;
    EXPECT_GE(run.lowest, 0) << name;
    EXPECT_LE(run.highest, double(f.bufferBits)) << name;
  }
  // The first picture drains more than one picture's share from the
  // encoder's model, so its vbv_delay and the next ones' part by less than
  // a picture period; the model is set back onto the exact drain once a
  // second, and from then on every vbv_delay names the regular time.
  int firstStray = -1;
  for (size_t n = 0; n < own.size() && firstStray < 0; ++n)
    if (std::abs(own[n] - regular[n]) >= (n < 30 ? kPeriod : 0.0005)) firstStray = int(n);
  EXPECT_EQ(firstStray, -1);
}

}  // namespace
}  // namespace orv::test
