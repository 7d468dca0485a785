#include "mdaccess/src/stream_syntax.h"

#include "common/time_stamp.h"

namespace md {

namespace {

constexpr uint32_t kMpeg1PackBytes = 12;
constexpr uint32_t kMpeg1PackCheckedBytes = 16;
constexpr uint32_t kMpeg2PackBytes = 14;
constexpr uint32_t kMpeg2PackCheckedBytes = 18;
constexpr uint32_t kMpeg2PackLongestBytes = kMpeg2PackBytes + 7;
constexpr uint32_t kSystemClockExtensionLimit = 300;
constexpr uint32_t kStampBytes = 5;
constexpr uint32_t kEndCheckBytes = 4;
constexpr uint8_t kNoStampByte = 0x0F;

inline bool Bit(const uint8_t* b, int byte, int bit) { return (b[byte] >> bit) & 1; }

uint32_t Mpeg2StuffingBytes(const uint8_t* b) { return b[13] & 7; }

// The three marker bits of a 5-byte time stamp.
bool StampMarkers(const uint8_t* s) { return Bit(s, 0, 0) && Bit(s, 2, 0) && Bit(s, 4, 0); }

bool StartCodeOrZeros(const uint8_t* b) { return b[0] == 0 && b[1] == 0 && b[2] <= 1; }

}  // namespace

bool IsMpeg1Pack(const uint8_t* b, uint32_t available) {
  return available >= kMpeg1PackCheckedBytes && b[4] < 0x40 && (b[4] & 0xE0) == 0x20 && Bit(b, 6, 0) &&
         Bit(b, 8, 0) && Bit(b, 9, 7) && Bit(b, 11, 0);
}

bool IsMpeg2Pack(const uint8_t* b, uint32_t available) {
  if (available < kMpeg2PackCheckedBytes) return false;
  const uint32_t stuffing = Mpeg2StuffingBytes(b);
  if (available < kMpeg2PackCheckedBytes + stuffing) return false;
  if (b[4] < 0x40 || !Bit(b, 4, 2) || !Bit(b, 6, 2) || !Bit(b, 8, 2) || !Bit(b, 9, 0)) return false;
  const uint32_t clockExtension = (uint32_t(b[8]) & 3) << 7 | b[9] >> 1;
  if (clockExtension >= kSystemClockExtensionLimit || (b[12] & 3) != 3) return false;
  for (uint32_t i = 0; i < stuffing; ++i)
    if (b[kMpeg2PackBytes + i] != 0xFF) return false;
  return true;
}

bool IsMpeg1Packet(const uint8_t* b, uint32_t available) {
  Mpeg1PacketFields f;
  const uint32_t bytes = ParseMpeg1Packet(b, available, StampWrap{}, &f);
  return bytes != 0 && available >= bytes && f.valid;
}

bool IsMpeg2Packet(const uint8_t* b, uint32_t available) {
  if (available < 7) return false;
  switch (b[3]) {
    case 0xBC: case 0xBE: case 0xBF: case 0xF0: case 0xF1: case 0xF2: case 0xF8: case 0xFF: return true;
    default: return Bit(b, 6, 7);
  }
}

void Advance(ScanCursor* c, uint32_t bytes) {
  if (bytes > c->remaining) bytes = c->remaining;
  c->at += bytes;
  c->remaining -= bytes;
}

void SkipPackHeader(ScanCursor* c, uint32_t packKind) {
  const uint8_t* b = c->at;
  switch (packKind) {
    case kPackMpeg1:
      if (c->remaining < kMpeg1PackCheckedBytes) {
        c->needed = kMpeg1PackCheckedBytes;
        return;
      }
      Advance(c, IsMpeg1Pack(b, c->remaining) ? kMpeg1PackBytes : 4);
      return;
    case kPackMpeg2: {
      const uint32_t checked = kMpeg2PackCheckedBytes + (c->remaining > 13 ? Mpeg2StuffingBytes(b) : 7);
      if (c->remaining < checked) {
        c->needed = checked > kMpeg2PackLongestBytes ? checked : kMpeg2PackLongestBytes;
        return;
      }
      Advance(c, IsMpeg2Pack(b, c->remaining) ? kMpeg2PackBytes + Mpeg2StuffingBytes(b) : 4);
      return;
    }
    default: Advance(c, 1); return;
  }
}

Plausibility PacketEndPlausible(ScanCursor* c, uint32_t packetBytes) {
  const uint64_t direct = packetBytes;
  if (c->remaining < direct + kEndCheckBytes) {
    c->needed = packetBytes + kEndCheckBytes;
    return kNeedMoreBytes;
  }
  if (StartCodeOrZeros(c->at + direct)) return kPlausible;
  if (packetBytes <= kVideoCdSectorData) {
    for (uint32_t gap : kVideoCdSectorGaps) {
      if (c->remaining < direct + gap + kEndCheckBytes) {
        c->needed = packetBytes + gap + kEndCheckBytes;
        return kNeedMoreBytes;
      }
      if (StartCodeOrZeros(c->at + direct + gap)) return kPlausible;
    }
  }
  Advance(c, 1);
  return kImplausible;
}

uint64_t ReadTimeStamp(const uint8_t* b) { return orv::ReadStamp33(b); }

uint64_t ReadTimeStampWrapped(const uint8_t* b, const StampWrap& wrap) {
  const uint64_t value = ReadTimeStamp(b);
  if ((wrap.endStamp & kStampWrapBit) && value < (wrap.startStamp & kStampBits33)) return value | kStampWrapBit;
  return value;
}

bool Mpeg2PacketStamp(const uint8_t* b, uint32_t available, const StampWrap& wrap, uint64_t* stamp) {
  if (available < 9 + kStampBytes || !Bit(b, 7, 7) || (b[9] & 0xE1) != 0x21 || !Bit(b, 11, 0) || !Bit(b, 13, 0))
    return false;
  const bool decodingStamp = available >= 14 + kStampBytes && b[7] >= 0xC0 && (b[14] & 0xF1) == 0x11 &&
                             Bit(b, 16, 0) && Bit(b, 18, 0);
  *stamp = ReadTimeStampWrapped(b + (decodingStamp ? 14 : 9), wrap);
  return true;
}

uint32_t ParseMpeg1Packet(const uint8_t* b, uint32_t available, const StampWrap& wrap, Mpeg1PacketFields* f) {
  *f = Mpeg1PacketFields{};
  if (available < 6) return 0;
  const uint32_t bytes = PacketBytes(b);
  const uint32_t end = bytes < available ? bytes : available;  // nothing past either
  uint32_t at = 6;
  f->payloadOffset = at;
  if ((uint32_t(0x100) | b[3]) == kPrivateStream2Code) {
    f->valid = true;
    return bytes;
  }
  while (at < end && b[at] == 0xFF) ++at;
  if (at < end && (b[at] & 0xC0) == 0x40) at += 2;  // the buffer-size field
  if (at >= end) {
    f->payloadOffset = at;
    return bytes;
  }
  if (b[at] == kNoStampByte) {
    f->payloadOffset = at + 1;
    f->valid = true;
    return bytes;
  }
  const uint32_t prefix = b[at] & 0xF0;
  const uint32_t stampBytes = prefix == 0x30 ? 2 * kStampBytes : prefix == 0x20 ? kStampBytes : 0;
  if (stampBytes == 0 || at + stampBytes > end) {
    f->payloadOffset = at;
    return bytes;
  }
  f->hasPts = true;
  f->pts = ReadTimeStampWrapped(b + at, wrap);
  f->valid = StampMarkers(b + at);
  if (stampBytes == 2 * kStampBytes) {
    f->hasDts = true;
    f->dts = ReadTimeStampWrapped(b + at + kStampBytes, wrap);
    f->valid = f->valid && StampMarkers(b + at + kStampBytes);
  }
  f->payloadOffset = at + stampBytes;
  return bytes;
}

uint32_t WalkMpeg1PacketHeader(const uint8_t* b, uint32_t available, const StampWrap& wrap,
                               uint32_t* payloadOffset, bool* hasStamp, uint64_t* stamp) {
  Mpeg1PacketFields f;
  const uint32_t bytes = ParseMpeg1Packet(b, available, wrap, &f);
  *payloadOffset = f.payloadOffset;
  *hasStamp = f.hasPts && f.valid;
  *stamp = f.hasDts ? f.dts : f.pts;
  return bytes;
}

void Mpeg1PacketStamps(const uint8_t* b, uint32_t available, const StampWrap& wrap, bool* hasPts,
                       uint64_t* pts, bool* hasDts, uint64_t* dts) {
  Mpeg1PacketFields f;
  ParseMpeg1Packet(b, available, wrap, &f);
  *hasPts = f.hasPts && f.valid;
  *pts = f.pts;
  *hasDts = f.hasDts && f.valid;
  *dts = f.dts;
}

}  // namespace md
