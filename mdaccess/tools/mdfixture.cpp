// mdfixture: inputs for the file-access tests that ffmpeg does not make.
//
//   mdfixture pattern <out.y4m> <width> <height> <frames> <rate num> <rate den>
//       the hosts' moving test pattern (its frames carry their number)
//   mdfixture dropaudio <in.mpg> <out.mpg> <from ms> <to ms>
//       the program stream with the packets of the first audio stream whose
//       stamps lie from..to milliseconds after the first audio stamp turned
//       into padding packets of the same length (the packs stay as they are)
//   mdfixture cdxa <in.mpg> <out.dat>
//       a Video CD track as a RIFF "CDXA" file: every 2324-byte pack of the
//       input in a 2352-byte Mode 2 Form 2 sector (24 bytes of sync, header
//       and subheader before it, 4 bytes of error detection after it)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "pattern_frames.h"

namespace {

constexpr size_t kSectorData = 2324;
constexpr size_t kSectorBytes = 2352;

void Put32(std::vector<unsigned char>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back((unsigned char)(v >> (8 * i)));
}
void PutText(std::vector<unsigned char>* out, const char* text) { out->insert(out->end(), text, text + 4); }
unsigned char Bcd(int v) { return (unsigned char)((v / 10) << 4 | (v % 10)); }

int Cdxa(const char* inPath, const char* outPath) {
  const std::vector<uint8_t> in = orv::test::ReadFile(inPath);
  if (in.empty() || in.size() % kSectorData != 0) {
    std::fprintf(stderr, "mdfixture: %s is not whole 2324-byte sectors\n", inPath);
    return 1;
  }
  const size_t sectors = in.size() / kSectorData;
  std::vector<unsigned char> out;
  PutText(&out, "RIFF");
  Put32(&out, uint32_t(36 + sectors * kSectorBytes));
  PutText(&out, "CDXA");
  PutText(&out, "fmt ");
  Put32(&out, 16);
  out.insert(out.end(), 16, 0);
  PutText(&out, "data");
  Put32(&out, uint32_t(sectors * kSectorBytes));
  for (size_t s = 0; s < sectors; ++s) {
    const int address = int(s) + 150;  // two seconds of lead-in
    out.push_back(0x00);
    out.insert(out.end(), 10, 0xFF);
    out.push_back(0x00);
    out.push_back(Bcd(address / 75 / 60));
    out.push_back(Bcd(address / 75 % 60));
    out.push_back(Bcd(address % 75));
    out.push_back(0x02);  // Mode 2
    for (int copy = 0; copy < 2; ++copy) {
      out.push_back(0x01);  // file
      out.push_back(0x01);  // channel
      out.push_back(0x62);  // submode: Form 2, real time, video
      out.push_back(0x0F);  // coding
    }
    out.insert(out.end(), in.begin() + s * kSectorData, in.begin() + (s + 1) * kSectorData);
    out.insert(out.end(), 4, 0x00);  // error detection, not computed
  }
  orv::test::WriteFile(outPath, out);
  return 0;
}

// The presentation stamp of an audio packet (MPEG-1 or MPEG-2 syntax), or -1.
int64_t PacketStamp(const std::vector<uint8_t>& b, size_t at, size_t end) {
  auto stamp = [&](size_t p) -> int64_t {
    if (p + 5 > end) return -1;
    return (int64_t(b[p] >> 1) & 7) << 30 | int64_t(b[p + 1]) << 22 | int64_t(b[p + 2] >> 1) << 15 |
           int64_t(b[p + 3]) << 7 | int64_t(b[p + 4] >> 1);
  };
  size_t p = at + 6;
  if (p < end && (b[p] & 0xC0) == 0x80) return (b[p + 1] & 0x80) ? stamp(p + 3) : -1;  // MPEG-2
  while (p < end && b[p] == 0xFF) ++p;
  if (p < end && (b[p] & 0xC0) == 0x40) p += 2;
  if (p < end && (b[p] & 0xE0) == 0x20) return stamp(p);
  return -1;
}

int DropAudio(const char* inPath, const char* outPath, int64_t fromMs, int64_t toMs) {
  std::vector<uint8_t> b = orv::test::ReadFile(inPath);
  int64_t first = -1;
  int dropped = 0;
  bool dropping = false;
  for (size_t i = 0; i + 6 <= b.size(); ++i) {
    if (!(b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0xC0)) continue;
    const size_t end = std::min(b.size(), i + 6 + (size_t(b[i + 4]) << 8 | b[i + 5]));
    const int64_t pts = PacketStamp(b, i, end);
    if (pts >= 0) {
      if (first < 0) first = pts;
      const int64_t ms = (pts - first) / 90;
      dropping = ms >= fromMs && ms < toMs;
    }
    if (dropping) {
      b[i + 3] = 0xBE;
      std::fill(b.begin() + long(i) + 6, b.begin() + long(end), 0xFF);
      ++dropped;
    }
    i = end - 1;
  }
  if (dropped == 0) {
    std::fprintf(stderr, "mdfixture: no audio packet in %s lies in that range\n", inPath);
    return 1;
  }
  orv::test::WriteFile(outPath, b);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 8 && std::strcmp(argv[1], "pattern") == 0) {
      orv::test::WritePatternY4m({.width = std::atoi(argv[3]),
                                  .height = std::atoi(argv[4]),
                                  .rateNum = std::atoi(argv[6]),
                                  .rateDen = std::atoi(argv[7]),
                                  .frames = std::atoi(argv[5])},
                                 argv[2]);
      return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "cdxa") == 0) return Cdxa(argv[2], argv[3]);
    if (argc == 6 && std::strcmp(argv[1], "dropaudio") == 0)
      return DropAudio(argv[2], argv[3], std::atoll(argv[4]), std::atoll(argv[5]));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mdfixture: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: mdfixture pattern <out.y4m> <width> <height> <frames> <rate num> <rate den>\n"
               "       mdfixture dropaudio <in.mpg> <out.mpg> <from ms> <to ms>\n"
               "       mdfixture cdxa <in.mpg> <out.dat>\n");
  return 2;
}
