// A model of the buffer a decoder fills from an MPEG-2 video elementary
// stream: the stream's own bit rate, buffer size and vbv_delay values drive
// a buffer that fills at the constant rate and empties picture by picture.
// The model is the tests' own.
//
//   const BufferFacts f = ReadBufferFacts(stream);
//   const BufferRun run = RunBufferModel(f, OwnDecodingTimes(f));
//   EXPECT_EQ(run.firstOverflow, -1);
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orv::test {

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
inline BufferFacts ReadBufferFacts(const std::vector<uint8_t>& s) {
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
inline std::vector<double> OwnDecodingTimes(const BufferFacts& f) {
  std::vector<double> t;
  for (const CodedPicture& p : f.pictures)
    t.push_back(8.0 * double(p.codeEnd) / double(f.bitRate) + p.vbvDelay / 90000.0);
  return t;
}

// A decoder that takes the first picture's vbv_delay and then one picture
// per period.
inline std::vector<double> RegularDecodingTimes(const BufferFacts& f, double picturePeriod) {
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

inline BufferRun RunBufferModel(const BufferFacts& f, const std::vector<double>& decodingTimes) {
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

}  // namespace orv::test
