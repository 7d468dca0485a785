// Program and system stream syntax on bytes in memory: pack headers, packet
// headers with their time stamps, and a walk over the packs and packets of
// a buffer that never reads past its end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/mpeg_system.h"

namespace mpegparse {

// Pack kinds: ISO/IEC 11172-1 packs and ISO/IEC 13818-1 packs (a broken
// pack, whose first byte has its top bit set, is neither and is passed
// over).
using orv::mpeg::PackKind;
using orv::mpeg::kPackUnknown;
using orv::mpeg::kPackMpeg1;
using orv::mpeg::kPackMpeg2;
using orv::mpeg::kPackBroken;

inline constexpr uint32_t kMpeg1PackBytes = uint32_t(orv::mpeg::kMpeg1PackBytes);
inline constexpr uint32_t kMpeg2PackBytes = uint32_t(orv::mpeg::kMpeg2PackBytes);
inline constexpr uint32_t kPacketHeadBytes = uint32_t(orv::mpeg::kPacketHeadBytes);  // start code and length
inline constexpr size_t kStartCodeReach = 30;    // bytes searched for the next start code
inline constexpr size_t kEmptySectorBytes = 2324;
inline constexpr size_t kWalkReserve = 2048;      // a window walk stops with fewer left
using orv::mpeg::kStampModulus;

struct PackHeader {
  uint32_t kind;     // kPackMpeg1 or kPackMpeg2
  uint32_t muxRate;  // bit/s
  size_t bytes;      // with the stuffing
};
// The pack header at p (a pack start code): false when it is not whole or
// is broken.
bool ReadPackHeader(const uint8_t* p, size_t available, PackHeader* pack);
// The kind byte 4 of a pack announces (the pack start code and byte 4
// must be there).
inline uint32_t PackKindOf(const uint8_t* pack) { return orv::mpeg::ClassifyPack(pack, 5); }

// A 33-bit time stamp from its five bytes.
using orv::mpeg::ReadStamp;

struct PacketHeader {
  size_t bytes;         // the whole packet: length field + 6
  size_t payload;       // offset of the payload from the packet's start
  bool hasPts;
  uint64_t pts;
};
// The header of a packet at p, read as MPEG-2 when its byte 6 says so
// (top bits 10), else as MPEG-1 (stuffing, buffer size, time stamps).
// False when the packet is not whole within `available` or its header
// runs past its end.
bool ReadPacketHeader(const uint8_t* p, size_t available, PacketHeader* packet);
// The MPEG-1 header fields from byte 6 on: the payload offset, and a PTS
// when its flags are 2 or 3. False when the header runs past `end`.
bool ReadMpeg1PacketFields(const uint8_t* p, size_t end, size_t* payload, bool* hasPts, uint64_t* pts);

// What the walk meets.
enum WalkEvent {
  kWalkPack,        // a pack header (item.pack)
  kWalkPacket,      // a whole packet (item.packet)
  kWalkEnd,         // the program end code, or no start code where one must be
  kWalkCut,         // the next pack or packet runs past the buffer's end
  kWalkWindowEnd,   // fewer than the reserve left
};

struct WalkItem {
  size_t at;  // offset of the start code
  uint8_t code;
  PackHeader pack;
  PacketHeader packet;
  bool packetHeaderValid;
};

// Steps over packs and packets: each step looks for the next start code
// (at least 0xB9) within 30 bytes, passes 2324 zero bytes of an empty
// sector, and skips system headers on its own.
class PackWalker {
 public:
  PackWalker(const uint8_t* p, size_t length, size_t reserve) : p_(p), length_(length), reserve_(reserve) {}
  // Finds the first pack start: at byte 0, or anywhere when searching.
  bool Start(bool search);
  WalkEvent Next(WalkItem* item);
  // Moves to the next pack start after the position: false when there is
  // none in the buffer (the position is then its last 3 bytes).
  bool Resync();
  size_t Position() const { return at_; }
  size_t LastPack() const { return lastPack_; }
  size_t FirstPack() const { return firstPack_; }

 private:
  const uint8_t* p_;
  size_t length_;
  size_t reserve_;
  size_t at_ = 0;
  size_t lastPack_ = 0;
  size_t firstPack_ = 0;
};

}  // namespace mpegparse
