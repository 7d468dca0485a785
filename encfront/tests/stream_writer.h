// Inputs of the file-tool tests that do not depend on a build's records:
// ffmpeg's sources and rates, ffprobe's packets, and a small writer of MPEG
// video and program streams that shares no code with the front end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "peers.h"

namespace encfront_test {

using orv::test::Args;

// ffmpeg's test pictures and tone as the inputs of a file.
inline Args TestSources(const std::string& size, const std::string& rate, int audioRate, double seconds) {
  Args a = {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=" + rate};
  if (audioRate) a.insert(a.end(), {"-f", "lavfi", "-i", "sine=sample_rate=" + std::to_string(audioRate)});
  a.insert(a.end(), {"-t", std::to_string(seconds)});
  return a;
}

// Video at a constant rate, so that the sequence header carries it.
inline Args ConstantVideo(const std::string& codec, int bitRate, int vbvBytes) {
  const std::string rate = std::to_string(bitRate);
  return {"-c:v", codec, "-b:v", rate, "-minrate", rate, "-maxrate", rate, "-bufsize", std::to_string(vbvBytes * 8)};
}

// One packet of ffprobe's -show_packets.
struct ProbePacket {
  int64_t pts = -1;
  int64_t pos = -1;
  bool key = false;
};
// The packets of a file's first stream of a kind ("v" or "a").
inline std::vector<ProbePacket> ProbePackets(const orv::test::fs::path& file, const char* kind) {
  const auto r = orv::test::Ffprobe(
      {"-select_streams", std::string(kind) + ":0", "-show_entries", "packet=pts,pos,flags", "-of", "csv=p=0", file});
  std::vector<ProbePacket> packets;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    ProbePacket p;
    std::istringstream f(line);
    std::string pts, pos, flags;
    std::getline(f, pts, ',');
    std::getline(f, pos, ',');
    std::getline(f, flags, ',');
    if (pts != "N/A" && !pts.empty()) p.pts = std::stoll(pts);
    if (pos != "N/A" && !pos.empty()) p.pos = std::stoll(pos);
    p.key = !flags.empty() && flags[0] == 'K';
    packets.push_back(p);
  }
  return packets;
}

// A test-side writer of MPEG bits and start codes.
class Bits {
 public:
  void Put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      acc_ = acc_ << 1 | (value >> i & 1);
      if (++count_ == 8) {
        bytes_.push_back(uint8_t(acc_));
        acc_ = count_ = 0;
      }
    }
  }
  void Align() {
    while (count_) Put(0, 1);
  }
  void Code(uint8_t code) {
    Align();
    bytes_.insert(bytes_.end(), {0, 0, 1, code});
  }
  void Bytes(const std::vector<uint8_t>& b) {
    Align();
    bytes_.insert(bytes_.end(), b.begin(), b.end());
  }
  std::vector<uint8_t>& bytes() {
    Align();
    return bytes_;
  }

 private:
  std::vector<uint8_t> bytes_;
  uint32_t acc_ = 0;
  int count_ = 0;
};

struct SequenceFields {
  uint32_t width = 352, height = 240, aspect = 1, rateCode = 4, bitRate = 1150000;
  bool intraMatrix = false, nonIntraMatrix = false;
  bool mpeg2 = false;
  std::vector<uint8_t> userData;  // after the signature; none when empty and `signature` false
  bool signature = true;
  int pictures = 3;               // I pictures after the GOP header
  std::vector<uint8_t> pictureFill = std::vector<uint8_t>(40, 0x55);
};

// A small video elementary stream: sequence header, optional extension,
// the encoder's user data, a GOP header and I pictures.
inline std::vector<uint8_t> WriteVideo(const SequenceFields& s) {
  Bits b;
  b.Code(0xB3);
  b.Put(s.width, 12);
  b.Put(s.height, 12);
  b.Put(s.aspect, 4);
  b.Put(s.rateCode, 4);
  b.Put(s.bitRate / 400, 18);
  b.Put(1, 1);
  b.Put(20, 10);
  b.Put(0, 1);
  for (bool load : {s.intraMatrix, s.nonIntraMatrix}) {
    b.Put(load, 1);
    if (load)
      for (int i = 0; i < 64; ++i) b.Put(uint32_t(8 + i), 8);
  }
  if (s.mpeg2) {
    b.Code(0xB5);
    b.Put(1, 4);     // sequence extension
    b.Put(0x48, 8);  // Main Profile at Main Level
    b.Put(1, 1);     // progressive
    b.Put(1, 2);     // 4:2:0
    b.Put(0, 2);
    b.Put(0, 2);
    b.Put(0, 12);
    b.Put(1, 1);
    b.Put(0, 8);
    b.Put(0, 1);
    b.Put(0, 2);
    b.Put(0, 5);
  }
  if (s.signature) {
    b.Code(0xB2);
    const std::string sig = "Orv Video Encoder Ver 2.0";
    b.Bytes(std::vector<uint8_t>(sig.begin(), sig.end()));
    b.Bytes(s.userData);
  }
  b.Code(0xB8);
  b.Put(0, 25);
  b.Put(1, 1);  // closed
  b.Put(0, 1);
  for (int p = 0; p < s.pictures; ++p) {
    b.Code(0x00);
    b.Put(uint32_t(p), 10);
    b.Put(1, 3);  // I
    b.Put(0xFFFF, 16);
    b.Put(0, 1);
    b.Bytes(s.pictureFill);
  }
  b.Code(0xB7);
  return b.bytes();
}

// An MPEG-2 pack header at a rate, and a packet with a header of no
// fields.
inline void PutPack(Bits& b, uint32_t muxRate) {
  b.Code(0xBA);
  b.Put(1, 2);
  b.Put(0, 3), b.Put(1, 1), b.Put(0, 15), b.Put(1, 1), b.Put(0, 15), b.Put(1, 1), b.Put(0, 9), b.Put(1, 1);
  b.Put(muxRate / 400, 22);
  b.Put(3, 2);
  b.Put(0x1F, 5);
  b.Put(0, 3);
}
inline void PutPacket(Bits& b, uint8_t code, const std::vector<uint8_t>& payload) {
  b.Code(code);
  b.Put(uint32_t(payload.size() + 3), 16);
  b.Bytes({0x81, 0x00, 0x00});
  b.Bytes(payload);
}
// Packs of padding that give a walk room, and the end code.
inline void PutPaddingAndEnd(Bits& b, uint32_t muxRate) {
  for (int k = 0; k < 8; ++k) {
    PutPack(b, muxRate);
    b.Code(0xBE);
    b.Put(2000, 16);
    b.Bytes(std::vector<uint8_t>(2000, 0xFF));
  }
  b.Code(0xB9);
}

// A program stream as this system writes it: packs with a header rate of
// 8 Mbit/s, video whose user data gives an average of 2 Mbit/s, audio at
// 224 kbit/s, padded so that the walk has room.
inline std::vector<uint8_t> VariableRateProgram(uint32_t muxRate, uint32_t userDataRate) {
  SequenceFields s;
  s.mpeg2 = true;
  s.width = 720, s.height = 576, s.rateCode = 3, s.bitRate = 8000000;
  const uint32_t r = userDataRate / 400;
  s.userData = {uint8_t(r >> 24), uint8_t(r >> 16), 0xFF, uint8_t(r >> 8), uint8_t(r), 0, 0, 0xFF, 0, 9};
  const std::vector<uint8_t> video = WriteVideo(s);
  Bits b;
  PutPack(b, muxRate);
  PutPacket(b, 0xE0, video);
  std::vector<uint8_t> audio = {0xFF, 0xFD, 0xB4, 0x00};  // Layer II, 224 kbit/s, 48 kHz, stereo
  audio.resize(200, 0);
  PutPacket(b, 0xC0, audio);
  PutPaddingAndEnd(b, muxRate);
  return b.bytes();
}

// A program stream of video alone, its stream cut into one packet per pack
// at the offsets given (ascending).
inline std::vector<uint8_t> VideoOnlyProgram(const std::vector<uint8_t>& video, const std::vector<size_t>& cuts,
                                             uint32_t muxRate = 8000000) {
  Bits b;
  size_t from = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(video.size());
  for (size_t to : ends) {
    PutPack(b, muxRate);
    PutPacket(b, 0xE0, std::vector<uint8_t>(video.begin() + long(from), video.begin() + long(to)));
    from = to;
  }
  PutPaddingAndEnd(b, muxRate);
  return b.bytes();
}

// Rewrites every PTS and DTS of the video and audio packets of an MPEG-2
// program stream by an offset, modulo 2^33.
inline void ShiftProgramStamps(std::vector<uint8_t>& p, uint64_t offset) {
  auto shift = [&](size_t at) {
    uint8_t* b = p.data() + at;
    uint64_t v = (uint64_t(b[0] & 0x0E) << 29) | (uint64_t(b[1]) << 22) | (uint64_t(b[2] >> 1) << 15) |
                 (uint64_t(b[3]) << 7) | (b[4] >> 1);
    v = (v + offset) & ((uint64_t{1} << 33) - 1);
    b[0] = uint8_t((b[0] & 0xF0) | ((v >> 29) & 0x0E) | 1);
    b[1] = uint8_t(v >> 22);
    b[2] = uint8_t(((v >> 14) & 0xFE) | 1);
    b[3] = uint8_t(v >> 7);
    b[4] = uint8_t(((v << 1) & 0xFE) | 1);
  };
  size_t i = 0;
  while (i + 14 <= p.size()) {
    if (!(p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1)) {
      ++i;
      continue;
    }
    const uint8_t code = p[i + 3];
    if (code == 0xBA) {
      i += 14 + (p[i + 13] & 7);
      continue;
    }
    if (code < 0xBB) {
      ++i;
      continue;
    }
    const size_t length = 6 + (size_t(p[i + 4]) << 8 | p[i + 5]);
    if ((code & 0xE0) == 0xC0 || (code & 0xF0) == 0xE0) {
      if (p[i + 7] & 0x80) shift(i + 9);
      if (p[i + 7] & 0x40) shift(i + 14);
    }
    i += length;
  }
}

}  // namespace encfront_test
