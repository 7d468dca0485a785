// Program-stream syntax on bytes in memory: pack and packet header
// validators, the cursor steps of the packet walk and the 33-bit time
// stamps with the wrap of the clock.
#pragma once

#include <cstdint>

#include "common/mpeg_system.h"

namespace md {

// Pack kinds: the pack header of ISO/IEC 11172-1 or of 13818-1 (a broken
// pack is neither and is passed over).
using orv::mpeg::PackKind;
using orv::mpeg::kPackUnknown;
using orv::mpeg::kPackMpeg1;
using orv::mpeg::kPackMpeg2;
using orv::mpeg::kPackBroken;

// Start codes as the 32-bit values 00 00 01 xx.
inline constexpr uint32_t kPackStartCode = 0x1BA;
inline constexpr uint32_t kSystemHeaderCode = 0x1BB;
inline constexpr uint32_t kFirstPacketCode = 0x1BC;  // packets 0x1BC to 0x1FF
inline constexpr uint32_t kVideoStreamCode = 0x1E0;  // the first video stream
inline constexpr uint32_t kAudioStreamCode = 0x1C0;  // the first audio stream
inline constexpr uint32_t kPrivateStream2Code = 0x1BF;

// A packet of at most this many bytes may be followed by a Video CD sector
// gap of 28 or 52 bytes.
inline constexpr uint32_t kVideoCdSectorData = 2324;
inline constexpr uint32_t kVideoCdSectorGaps[2] = {28, 52};

inline constexpr uint64_t kStampBits33 = (uint64_t{1} << 33) - 1;
inline constexpr uint64_t kStampWrapBit = uint64_t{1} << 33;

// The pack kind that byte 4 of a pack header announces (the pack start
// code and byte 4 must be there).
inline PackKind PackKindOf(const uint8_t* pack) { return orv::mpeg::ClassifyPack(pack, 5); }
// True at 00 00 01.
inline bool IsStartCodePrefix(const uint8_t* b) { return orv::mpeg::IsStartCodePrefix(b, 3, 3); }
// A packet's bytes: its length field plus the six bytes before it.
inline uint32_t PacketBytes(const uint8_t* packet) { return uint32_t(orv::mpeg::PacketBytes(packet)); }

bool IsMpeg1Pack(const uint8_t* b, uint32_t available);
bool IsMpeg2Pack(const uint8_t* b, uint32_t available);
bool IsMpeg1Packet(const uint8_t* b, uint32_t available);
bool IsMpeg2Packet(const uint8_t* b, uint32_t available);

// The position of a scan in a buffer: `needed` is the count of bytes the
// next step wants in the buffer (the scanner reads more when fewer remain).
struct ScanCursor {
  const uint8_t* at;
  uint32_t remaining;
  uint32_t needed;
};
inline constexpr uint32_t kScanNeededBytes = 14;
void Advance(ScanCursor* c, uint32_t bytes);

// At a pack start: a valid pack header of the kind is passed over, an
// invalid one by 4 bytes, anything with another kind by 1 byte. When the
// header is not whole in the buffer nothing moves and `needed` says how
// many bytes it takes.
void SkipPackHeader(ScanCursor* c, uint32_t packKind);

enum Plausibility { kPlausible, kImplausible, kNeedMoreBytes };
// Whether the packet at the cursor (`packetBytes` long) ends where a start
// code (00 00 01) or zero stuffing (00 00 00) follows, directly or, for
// packets of at most 2324 bytes, after a Video CD sector gap. Implausible:
// the cursor has moved one byte. Need more: nothing moved, `needed` set.
Plausibility PacketEndPlausible(ScanCursor* c, uint32_t packetBytes);

// The wrap of the 33-bit clock: once the stream's end stamp carries bit 33
// (it lies past a wrap), a value read below the start stamp gets bit 33.
struct StampWrap {
  uint64_t startStamp = 0;
  uint64_t endStamp = 0;
};
uint64_t WrapStamp(uint64_t value, const StampWrap& wrap);
inline uint64_t ReadTimeStamp(const uint8_t* b) { return orv::mpeg::ReadStamp(b); }
inline uint64_t ReadTimeStampWrapped(const uint8_t* b, const StampWrap& wrap) {
  return WrapStamp(ReadTimeStamp(b), wrap);
}

// The stamp of an MPEG-2 packet: its decoding time stamp when it has one,
// else its presentation time stamp; false without a presentation stamp.
// The payload's offset from the packet start goes to `payload` if given.
bool Mpeg2PacketStamp(const uint8_t* b, uint32_t available, const StampWrap& wrap, uint64_t* stamp,
                      uint32_t* payload = nullptr);

// The header fields of an MPEG-1 packet.
struct Mpeg1PacketFields {
  uint32_t payloadOffset;  // from the packet start
  bool valid;              // 0x0F or time stamps with their markers, inside the packet
  bool hasPts, hasDts;
  uint64_t pts, dts;
};
// Walks stuffing, the buffer-size field and the time stamps: the packet's
// bytes (length field + 6), 0 when fewer than 6 bytes are available. Reads
// nothing past `available`.
uint32_t ParseMpeg1Packet(const uint8_t* b, uint32_t available, const StampWrap& wrap, Mpeg1PacketFields* f);
// The same walk: the payload offset and the decoding stamp, else the
// presentation stamp.
uint32_t WalkMpeg1PacketHeader(const uint8_t* b, uint32_t available, const StampWrap& wrap,
                               uint32_t* payloadOffset, bool* hasStamp, uint64_t* stamp);
// Both stamps of an MPEG-1 audio packet (a private-stream-2 packet has none).
void Mpeg1PacketStamps(const uint8_t* b, uint32_t available, const StampWrap& wrap, bool* hasPts,
                       uint64_t* pts, bool* hasDts, uint64_t* dts);

}  // namespace md
