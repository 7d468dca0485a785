/*
 * Reads pack and packet headers through the shared system-stream readers and walks a buffer by its
 * start codes. The walker holds only offsets into the caller's bytes, so those must stay in place
 * while it is used. Start sets the position, and Next then reports one pack or packet per call and
 * moves past it. When an item is cut off, the position stays on its start code, and Resync can
 * move on to a later pack.
 */
#include "pack_walk.h"

#include "mpeg_headers.h"

namespace mpegparse {

namespace {

namespace sys = orv::mpeg;

constexpr uint8_t kLowestSystemCode = sys::kFirstSystemCode;

bool IsPrefix(const uint8_t* b) { return sys::IsStartCodePrefix(b, 3, 3); }

bool AllZero(const uint8_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

}  // namespace

bool ReadPackHeader(const uint8_t* p, size_t available, PackHeader* pack) {
  sys::PackHeader h;
  if (sys::ReadPackHeader(p, available, &h) != sys::kHeaderRead) return false;
  pack->kind = h.kind;
  pack->muxRate = sys::MuxRateBits(h);
  pack->bytes = h.bytes;
  return true;
}

bool ReadMpeg1PacketFields(const uint8_t* p, size_t end, size_t* payload, bool* hasPts, uint64_t* pts) {
  *hasPts = false;
  sys::PesHeader h;
  if (!sys::ReadPesHeader(p, end, sys::kPesMpeg1, &h) || !h.complete) return false;
  // A byte that is neither stamps nor 0x0F ends the header after itself.
  *payload = h.known ? h.payload : h.payload + 1;
  if (h.hasPts) {
    *hasPts = true;
    *pts = h.pts;
  }
  return true;
}

bool ReadPacketHeader(const uint8_t* p, size_t available, PacketHeader* h) {
  // Set before the first check, so that a failed read still leaves no time stamp.
  h->hasPts = false;
  h->pts = 0;
  h->payload = kPacketHeadBytes;
  if (available < kPacketHeadBytes) return false;
  h->bytes = sys::PacketBytes(p);
  if (h->bytes > available) return false;
  if (sys::PesSyntaxOf(p, h->bytes) == sys::kPesMpeg2) {
    sys::PesHeader pes;
    sys::ReadPesHeader(p, h->bytes, sys::kPesMpeg2, &pes);
    if (h->bytes < sys::kMpeg2PesFixedBytes) return false;
    h->payload = pes.payload;
    if (!pes.complete) return false;
    // The PTS flag alone is not enough: the header must also have room for the stamp's bytes
    // before the payload.
    if (pes.hasPts && sys::kMpeg2PesFixedBytes + sys::kStampBytes <= pes.payload) {
      h->hasPts = true;
      h->pts = pes.pts;
    }
    return true;
  }
  return ReadMpeg1PacketFields(p, h->bytes, &h->payload, &h->hasPts, &h->pts);
}

bool PackWalker::Start(bool search) {
  for (size_t i = 0; i + 4 <= length_; ++i) {
    if (IsPrefix(p_ + i) && p_[i + 3] == kPackCode) {
      at_ = firstPack_ = lastPack_ = i;
      return true;
    }
    if (!search) break;
  }
  return false;
}

bool PackWalker::Resync() {
  // Begins one byte on, so the pack at the current position is not found again.
  for (size_t i = at_ + 1; i + 4 <= length_; ++i)
    if (IsPrefix(p_ + i) && p_[i + 3] == kPackCode) {
      at_ = lastPack_ = i;
      return true;
    }
  // The last three bytes may be a start code prefix whose code byte lies beyond the buffer.
  at_ = length_ > 3 ? length_ - 3 : 0;
  return false;
}

WalkEvent PackWalker::Next(WalkItem* item) {
  for (;;) {
    // With a reserve of 0 the first test never holds, and the second one ends the walk.
    if (length_ - at_ < reserve_ || at_ >= length_) return kWalkWindowEnd;
    size_t i = at_;
    const size_t reach = at_ + kStartCodeReach;
    while (i < reach && i + 4 <= length_ && !(IsPrefix(p_ + i) && p_[i + 3] >= kLowestSystemCode)) ++i;
    if (i >= reach || i + 4 > length_) {
      if (at_ + kEmptySectorBytes <= length_ && AllZero(p_ + at_, kEmptySectorBytes)) {
        at_ += kEmptySectorBytes;
        continue;
      }
      // Running out of buffer within the reach is a cut, not an end: from 1000 with length 1020, i
      // stops at 1017, short of 1030.
      return i + 4 > length_ && i < reach ? kWalkCut : kWalkEnd;
    }
    *item = WalkItem{};
    item->at = i;
    item->code = p_[i + 3];
    const size_t available = length_ - i;
    if (item->code == kProgramEndCode) {
      at_ = i + 4;
      return kWalkEnd;
    }
    if (item->code == kPackCode) {
      if (sys::ClassifyPack(p_ + i, available) == kPackBroken) {
        // Neither kind: passed over from its start code.
        at_ = i + 4;
        continue;
      }
      if (!ReadPackHeader(p_ + i, available, &item->pack)) {
        at_ = i;
        return kWalkCut;
      }
      lastPack_ = i;
      at_ = i + item->pack.bytes;
      return kWalkPack;
    }
    if (available < kPacketHeadBytes) {
      at_ = i;
      return kWalkCut;
    }
    const size_t bytes = sys::PacketBytes(p_ + i);
    if (bytes > available) {
      at_ = i;
      return kWalkCut;
    }
    // Moves on before the header is read, so a packet with a bad header does not stop the walk.
    at_ = i + bytes;
    if (item->code == kSystemHeaderCode) continue;
    item->packetHeaderValid = ReadPacketHeader(p_ + i, available, &item->packet);
    item->packet.bytes = bytes;
    // Leaves an empty payload, so callers that subtract the offset from the size get 0.
    if (!item->packetHeaderValid) item->packet.payload = bytes;
    return kWalkPacket;
  }
}

}  // namespace mpegparse
