// The tests' own view of where a file's pictures lie: a walk of its packs
// and packets (program streams) or of its bytes (elementary streams) that
// shares no code with the file access, and the Keepcut cut found from the
// picture types in coding order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "peers.h"

namespace mdtest {

struct OraclePicture {
  char type;          // 'I', 'P', 'B'
  uint64_t code;      // file position of its start code's first byte
  uint64_t packet;    // the video packet holding that byte (the code itself in an elementary stream)
  uint64_t header;    // where its group begins (below)
  std::optional<uint64_t> sequence;  // a sequence header right before it (no picture between)
  std::optional<uint64_t> group;     // a GOP header right before it
};

// A stream's payload bytes in file order, with each byte's file position
// and the packet it came in (an elementary stream: the file itself).
struct OraclePayload {
  std::vector<uint8_t> bytes;
  std::vector<uint64_t> filePos, packetOf;
};

inline OraclePayload WalkPayload(const std::vector<uint8_t>& bytes, bool programStream, uint8_t streamId) {
  OraclePayload out;
  if (!programStream) {
    out.bytes = bytes;
    for (uint64_t i = 0; i < bytes.size(); ++i) {
      out.filePos.push_back(i);
      out.packetOf.push_back(i);
    }
    return out;
  }
  size_t p = 0;
  while (p + 6 <= bytes.size()) {
    const uint8_t* b = bytes.data() + p;
    if (!(b[0] == 0 && b[1] == 0 && b[2] == 1)) {
      ++p;
      continue;
    }
    if (b[3] == 0xBA) {
      p += (b[4] >> 6) == 1 ? 14 + (p + 13 < bytes.size() ? (b[13] & 7) : 0) : 12;
    } else if (b[3] == 0xB9) {
      p += 4;
    } else if (b[3] >= 0xBB) {
      const size_t length = 6 + (size_t(b[4]) << 8 | b[5]);
      if (b[3] == streamId && p + length <= bytes.size()) {
        size_t payload;
        if ((b[6] & 0xC0) == 0x80) {
          payload = 9 + b[8];
        } else {
          payload = 6;
          while (b[payload] == 0xFF) ++payload;
          if ((b[payload] & 0xC0) == 0x40) payload += 2;
          payload += (b[payload] & 0xF0) == 0x20 ? 5 : (b[payload] & 0xF0) == 0x30 ? 10 : 1;
        }
        for (size_t i = payload; i < length; ++i) {
          out.bytes.push_back(b[i]);
          out.filePos.push_back(p + i);
          out.packetOf.push_back(p);
        }
      }
      p += length;
    } else {
      ++p;
    }
  }
  return out;
}

// Every picture in coding order. The header position: the sequence header
// right before the picture when it lies in the picture's packet (at or
// after the packet's start; in an elementary stream wherever it lies),
// else the GOP header so, else the picture's own start code.
inline std::vector<OraclePicture> WalkPictures(const orv::test::fs::path& file, bool programStream) {
  const OraclePayload payload = WalkPayload(orv::test::ReadFile(file), programStream, 0xE0);
  const std::vector<uint8_t>& video = payload.bytes;
  const std::vector<uint64_t>& filePos = payload.filePos;
  const std::vector<uint64_t>& packetOf = payload.packetOf;
  std::vector<OraclePicture> pictures;
  constexpr size_t kNone = ~size_t{0};
  size_t sequence = kNone, group = kNone;  // payload offsets since the last picture
  for (size_t i = 0; i + 6 <= video.size(); ++i) {
    if (!(video[i] == 0 && video[i + 1] == 0 && video[i + 2] == 1)) continue;
    if (video[i + 3] == 0xB3) sequence = i;
    if (video[i + 3] == 0xB8) group = i;
    if (video[i + 3] != 0) continue;
    static const char kTypes[] = "?IPBD???";
    OraclePicture pic{kTypes[(video[i + 5] >> 3) & 7], filePos[i], packetOf[i], filePos[i], {}, {}};
    if (sequence != kNone) pic.sequence = filePos[sequence];
    if (group != kNone) pic.group = filePos[group];
    if (pic.sequence && (!programStream || *pic.sequence >= pic.packet)) {
      pic.header = *pic.sequence;
    } else if (pic.group && (!programStream || *pic.group >= pic.packet)) {
      pic.header = *pic.group;
    }
    pictures.push_back(pic);
    sequence = group = kNone;
  }
  return pictures;
}

// The Layer I or II frames of the first audio stream in order: the file
// position of each frame's header and the packet it lies in, walked by the
// frame lengths from the payload's first header.
struct OracleAudioFrame {
  uint64_t header, packet;
};
inline std::vector<OracleAudioFrame> WalkAudioFrames(const orv::test::fs::path& file, bool programStream) {
  const OraclePayload payload = WalkPayload(orv::test::ReadFile(file), programStream, 0xC0);
  const std::vector<uint8_t>& a = payload.bytes;
  static const int kLayerII[] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
  static const int kLayerI[] = {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448};
  static const int kRates[] = {44100, 48000, 32000};
  std::vector<OracleAudioFrame> frames;
  size_t i = 0;
  while (i + 4 <= a.size() && !(a[i] == 0xFF && (a[i + 1] & 0xF0) == 0xF0)) ++i;
  while (i + 4 <= a.size() && a[i] == 0xFF && (a[i + 1] & 0xF0) == 0xF0) {
    const int layerBits = (a[i + 1] >> 1) & 3, index = a[i + 2] >> 4, rate = (a[i + 2] >> 2) & 3;
    const int padding = (a[i + 2] >> 1) & 1;
    if (index == 0 || index == 15 || rate == 3 || layerBits < 2) break;
    const size_t length = layerBits == 3 ? size_t(4 * (12 * kLayerI[index] * 1000 / kRates[rate] + padding))
                                         : size_t(144 * kLayerII[index] * 1000 / kRates[rate] + padding);
    frames.push_back({payload.filePos[i], payload.packetOf[i]});
    i += length;
  }
  return frames;
}

// The cut after [first, first + count]: the first anchor numbered above
// first + count + 1 whose previous anchor is an I-picture. nullopt when the
// stream ends first.
struct OracleCut {
  uint32_t frames;  // anchor - first - 1
  size_t iPicture;
};
inline std::optional<OracleCut> KeepcutCut(const std::string& codingOrderTypes, uint32_t first, uint32_t count) {
  std::optional<size_t> previousAnchor;
  for (size_t i = 0; i < codingOrderTypes.size(); ++i) {
    const char t = codingOrderTypes[i];
    if (t != 'I' && t != 'P') continue;
    if (i > first + count + 1 && previousAnchor && codingOrderTypes[*previousAnchor] == 'I')
      return OracleCut{uint32_t(i - first - 1), *previousAnchor};
    previousAnchor = i;
  }
  return std::nullopt;
}

}  // namespace mdtest
