// A test-side writer of program-stream pieces (pack headers, system
// headers, packets with time stamps), sharing no code with the readers.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace mdtest {

using Bytes = std::vector<uint8_t>;

// A time stamp field: a 4-bit prefix and the 33-bit value with its markers.
inline std::array<uint8_t, 5> StampField(uint8_t prefix, uint64_t v) {
  return {uint8_t(prefix << 4 | ((v >> 30) & 7) << 1 | 1), uint8_t(v >> 22), uint8_t(((v >> 15) & 0x7F) << 1 | 1),
          uint8_t(v >> 7), uint8_t((v & 0x7F) << 1 | 1)};
}

inline void Append(Bytes* out, std::initializer_list<uint8_t> bytes) { out->insert(out->end(), bytes); }
template <class C>
void Append(Bytes* out, const C& bytes) {
  out->insert(out->end(), bytes.begin(), bytes.end());
}

// An ISO/IEC 11172-1 pack header (12 bytes).
inline Bytes Mpeg1Pack(uint64_t scr, uint32_t muxRate = 3528) {
  Bytes b = {0, 0, 1, 0xBA};
  Append(&b, StampField(0x2, scr));
  Append(&b, {uint8_t(0x80 | muxRate >> 15), uint8_t(muxRate >> 7), uint8_t(muxRate << 1 | 1)});
  return b;
}

// An ISO/IEC 13818-1 pack header (14 bytes and its stuffing).
inline Bytes Mpeg2Pack(uint64_t scr, uint32_t extension = 0, uint32_t stuffing = 0, uint32_t muxRate = 25200) {
  Bytes b = {0, 0, 1, 0xBA};
  Append(&b, {uint8_t(0x40 | ((scr >> 30) & 7) << 3 | 0x04 | ((scr >> 28) & 3)), uint8_t(scr >> 20),
              uint8_t(((scr >> 15) & 0x1F) << 3 | 0x04 | ((scr >> 13) & 3)), uint8_t(scr >> 5),
              uint8_t((scr & 0x1F) << 3 | 0x04 | ((extension >> 7) & 3)), uint8_t((extension & 0x7F) << 1 | 1),
              uint8_t(muxRate >> 14), uint8_t(muxRate >> 6), uint8_t((muxRate & 0x3F) << 2 | 3),
              uint8_t(0xF8 | stuffing)});
  b.insert(b.end(), stuffing, 0xFF);
  return b;
}

inline void SetLength(Bytes* packet) {
  const size_t length = packet->size() - 6;
  (*packet)[4] = uint8_t(length >> 8);
  (*packet)[5] = uint8_t(length);
}

struct Mpeg1Fields {
  int stuffing = 0;
  bool bufferField = false;
  bool pts = false, dts = false;
  uint64_t ptsValue = 0, dtsValue = 0;
  int payload = 16;
};

// An ISO/IEC 11172-1 packet of a stream.
inline Bytes Mpeg1Packet(uint8_t streamId, const Mpeg1Fields& f) {
  Bytes b = {0, 0, 1, streamId, 0, 0};
  b.insert(b.end(), f.stuffing, 0xFF);
  if (f.bufferField) Append(&b, {0x60, 0x2E});
  if (f.pts && f.dts) {
    Append(&b, StampField(0x3, f.ptsValue));
    Append(&b, StampField(0x1, f.dtsValue));
  } else if (f.pts) {
    Append(&b, StampField(0x2, f.ptsValue));
  } else {
    b.push_back(0x0F);
  }
  b.insert(b.end(), f.payload, 0x5A);
  SetLength(&b);
  return b;
}

// An ISO/IEC 13818-1 PES packet of a stream with its optional header.
inline Bytes Mpeg2Packet(uint8_t streamId, bool pts, uint64_t ptsValue, bool dts, uint64_t dtsValue, int payload = 16) {
  Bytes b = {0, 0, 1, streamId, 0, 0, 0x81, uint8_t(pts ? (dts ? 0xC0 : 0x80) : 0x00),
             uint8_t(pts ? (dts ? 10 : 5) : 0)};
  if (pts) Append(&b, StampField(dts ? 0x3 : 0x2, ptsValue));
  if (pts && dts) Append(&b, StampField(0x1, dtsValue));
  b.insert(b.end(), payload, 0x5A);
  SetLength(&b);
  return b;
}

// A system header with one entry per stream (the fixed flags zero, both
// locks clear).
inline Bytes SystemHeader(uint32_t rateBound, uint8_t audioBound, uint8_t videoBound,
                          std::initializer_list<uint8_t> streams) {
  Bytes b = {0, 0, 1, 0xBB, 0, 0, uint8_t(0x80 | rateBound >> 15), uint8_t(rateBound >> 7),
             uint8_t(rateBound << 1 | 1), uint8_t(audioBound << 2), uint8_t(0x20 | videoBound), 0x7F};
  for (uint8_t id : streams) Append(&b, {id, 0xE0, 0x2E});
  SetLength(&b);
  return b;
}

inline const Bytes kEndCode = {0, 0, 1, 0xB9};

}  // namespace mdtest
