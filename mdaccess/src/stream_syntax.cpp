/*
 * Recognises and steps over the pack and packet headers of MPEG program streams held in memory,
 * and takes the time stamps out of them. The header fields are read by the common MPEG reader; the
 * code here adds the length checks, the cursor steps and the clock wrap. A step that lacks bytes
 * leaves the cursor in place and sets the count it wants, so the caller can read more and repeat
 * it. The MPEG-1 functions share one parse, whose validity flag decides whether stamps count.
 */
#include "mdaccess/src/stream_syntax.h"

namespace md {

namespace {

using orv::mpeg::PackHeader;
using orv::mpeg::PesHeader;

// A pack is judged with bytes past its header in the buffer.
constexpr uint32_t kMpeg1PackBytes = uint32_t(orv::mpeg::kMpeg1PackBytes);
constexpr uint32_t kMpeg1PackCheckedBytes = 16;
constexpr uint32_t kMpeg2PackBytes = uint32_t(orv::mpeg::kMpeg2PackBytes);
constexpr uint32_t kMpeg2PackCheckedBytes = 18;
constexpr uint32_t kMpeg2PackLongestBytes = kMpeg2PackBytes + 7;
constexpr uint32_t kEndCheckBytes = 4;
constexpr uint32_t kMpeg2PacketCheckedBytes = 7;

// Byte 13 must be readable, so callers check the length first.
uint32_t Mpeg2StuffingBytes(const uint8_t* b) { return b[13] & 7; }

bool StartCodeOrZeros(const uint8_t* b) { return b[0] == 0 && b[1] == 0 && b[2] <= 1; }

bool SoundPack(const uint8_t* b, uint32_t available, PackKind kind) {
  PackHeader pack;
  return orv::mpeg::ReadPackHeader(b, available, &pack) == orv::mpeg::kHeaderRead && pack.kind == kind &&
         pack.markers;
}

}  // namespace

bool IsMpeg1Pack(const uint8_t* b, uint32_t available) {
  return available >= kMpeg1PackCheckedBytes && SoundPack(b, available, kPackMpeg1);
}

bool IsMpeg2Pack(const uint8_t* b, uint32_t available) {
  // The order matters: the fixed minimum of 18 bytes makes byte 13 readable before the stuffing
  // count is taken from it.
  return available >= kMpeg2PackCheckedBytes && available >= kMpeg2PackCheckedBytes + Mpeg2StuffingBytes(b) &&
         SoundPack(b, available, kPackMpeg2);
}

bool IsMpeg1Packet(const uint8_t* b, uint32_t available) {
  Mpeg1PacketFields f;
  // An empty wrap will do, as only the validity is used and the stamp values are dropped.
  const uint32_t bytes = ParseMpeg1Packet(b, available, StampWrap{}, &f);
  return bytes != 0 && available >= bytes && f.valid;
}

bool IsMpeg2Packet(const uint8_t* b, uint32_t available) {
  // Packets without header fields pass; any other needs the '1' that
  // begins the MPEG-2 header fields.
  return available >= kMpeg2PacketCheckedBytes && (orv::mpeg::HasNoPesHeaderFields(b[3]) || (b[6] & 0x80));
}

void Advance(ScanCursor* c, uint32_t bytes) {
  // Clamping keeps the cursor inside the buffer, and the unsigned count from wrapping below zero.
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
      // While byte 13 is not in the buffer the longest stuffing, 7 bytes, is assumed, which asks
      // for 25 bytes.
      const uint32_t checked = kMpeg2PackCheckedBytes + (c->remaining > 13 ? Mpeg2StuffingBytes(b) : 7);
      if (c->remaining < checked) {
        // With 2 stuffing bytes 20 are checked but 21 requested; with 5, 23 are both checked and
        // requested.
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
  // Widened to 64 bits so that the sums compared below cannot wrap.
  const uint64_t direct = packetBytes;
  if (c->remaining < direct + kEndCheckBytes) {
    c->needed = packetBytes + kEndCheckBytes;
    return kNeedMoreBytes;
  }
  if (StartCodeOrZeros(c->at + direct)) return kPlausible;
  if (packetBytes <= kVideoCdSectorData) {
    // The shorter gap is tried first. A packet of 2324 bytes needs 2328 bytes for the direct
    // check, then 2356 and 2380 for the gaps.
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

uint64_t WrapStamp(uint64_t value, const StampWrap& wrap) {
  // With a start stamp of 8589934000 and an end stamp past the wrap, a value of 4000 becomes
  // 8589938592, while 8589934100 stays as it is.
  if ((wrap.endStamp & kStampWrapBit) && value < (wrap.startStamp & kStampBits33)) return value | kStampWrapBit;
  return value;
}

bool Mpeg2PacketStamp(const uint8_t* b, uint32_t available, const StampWrap& wrap, uint64_t* stamp,
                      uint32_t* payload) {
  PesHeader h;
  if (!orv::mpeg::ReadPesHeader(b, available, orv::mpeg::kPesMpeg2, &h)) return false;
  // Set before the stamp checks, so a packet without a usable stamp still yields its payload
  // offset although the answer is false.
  if (payload) *payload = uint32_t(h.payload);
  if (!h.hasPts || !h.ptsValid) return false;
  *stamp = WrapStamp(h.hasDts && h.dtsValid ? h.dts : h.pts, wrap);
  return true;
}

uint32_t ParseMpeg1Packet(const uint8_t* b, uint32_t available, const StampWrap& wrap, Mpeg1PacketFields* f) {
  *f = Mpeg1PacketFields{};
  PesHeader h;
  if (!orv::mpeg::ReadPesHeader(b, available, orv::mpeg::kPesMpeg1, &h)) return 0;
  f->payloadOffset = uint32_t(h.payload);
  if (h.syntax == orv::mpeg::kPesNoFields || (h.known && h.stampFlags == orv::mpeg::kNoStamps)) {
    f->valid = true;  // private stream 2, or the 0x0F byte
    return uint32_t(h.bytes);
  }
  // Neither stamps nor the no-stamps byte: the length is still returned, but the packet stays
  // invalid.
  if (!h.hasPts) return uint32_t(h.bytes);
  f->hasPts = true;
  f->pts = WrapStamp(h.pts, wrap);
  f->valid = h.ptsValid;
  if (h.hasDts) {
    f->hasDts = true;
    f->dts = WrapStamp(h.dts, wrap);
    // One bad marker in either stamp invalidates both, though their values remain stored.
    f->valid = f->valid && h.dtsValid;
  }
  return uint32_t(h.bytes);
}

uint32_t WalkMpeg1PacketHeader(const uint8_t* b, uint32_t available, const StampWrap& wrap,
                               uint32_t* payloadOffset, bool* hasStamp, uint64_t* stamp) {
  Mpeg1PacketFields f;
  // When this gives 0 the fields are all cleared, so the outputs become zero and false.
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
