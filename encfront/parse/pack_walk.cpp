#include "pack_walk.h"

#include "mpeg_headers.h"

namespace mpegparse {

namespace {

constexpr uint8_t kLowestSystemCode = 0xB9;
constexpr uint8_t kMpeg2HeaderBits = 0x80;  // top bits 10 of byte 6
constexpr size_t kMpeg2HeaderFixed = 9;

bool IsPrefix(const uint8_t* b) { return b[0] == 0 && b[1] == 0 && b[2] == 1; }

bool AllZero(const uint8_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

}  // namespace

bool ReadPackHeader(const uint8_t* p, size_t available, PackHeader* pack) {
  if (available < kMpeg1PackBytes) return false;
  if (PackKindOf(p) == kPackMpeg2) {
    if (available < kMpeg2PackBytes) return false;
    pack->kind = kPackMpeg2;
    pack->muxRate = ((uint32_t(p[10]) << 14) | (uint32_t(p[11]) << 6) | (p[12] >> 2)) * 400;
    pack->bytes = kMpeg2PackBytes + (p[13] & 7);
    return pack->bytes <= available;
  }
  pack->kind = kPackMpeg1;
  pack->muxRate = (((uint32_t(p[9]) & 0x7F) << 15) | (uint32_t(p[10]) << 7) | (p[11] >> 1)) * 400;
  pack->bytes = kMpeg1PackBytes;
  return true;
}

bool ReadMpeg1PacketFields(const uint8_t* p, size_t end, size_t* payload, bool* hasPts, uint64_t* pts) {
  size_t i = kPacketHeadBytes;
  while (i < end && p[i] == 0xFF) ++i;
  if (i < end && (p[i] & 0xC0) == 0x40) i += 2;
  *hasPts = false;
  if (i >= end) return false;
  const uint8_t flags = p[i] >> 4;
  if (flags == 2 || flags == 3) {
    const size_t stamps = flags == 2 ? 5 : 10;
    if (i + stamps > end) return false;
    *hasPts = true;
    *pts = ReadStamp(p + i);
    i += stamps;
  } else {
    i += 1;
  }
  *payload = i;
  return true;
}

bool ReadPacketHeader(const uint8_t* p, size_t available, PacketHeader* h) {
  if (available < kPacketHeadBytes) return false;
  h->bytes = kPacketHeadBytes + (size_t(p[4]) << 8 | p[5]);
  h->hasPts = false;
  h->pts = 0;
  h->payload = kPacketHeadBytes;
  if (h->bytes > available) return false;
  if (h->bytes > kPacketHeadBytes && (p[6] & 0xC0) == kMpeg2HeaderBits) {
    if (h->bytes < kMpeg2HeaderFixed) return false;
    h->payload = kMpeg2HeaderFixed + p[8];
    if (h->payload > h->bytes) return false;
    if ((p[7] & 0x80) && kMpeg2HeaderFixed + 5 <= h->payload) {
      h->hasPts = true;
      h->pts = ReadStamp(p + kMpeg2HeaderFixed);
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
  for (size_t i = at_ + 1; i + 4 <= length_; ++i)
    if (IsPrefix(p_ + i) && p_[i + 3] == kPackCode) {
      at_ = lastPack_ = i;
      return true;
    }
  at_ = length_ > 3 ? length_ - 3 : 0;
  return false;
}

WalkEvent PackWalker::Next(WalkItem* item) {
  for (;;) {
    if (length_ - at_ < reserve_ || at_ >= length_) return kWalkWindowEnd;
    size_t i = at_;
    const size_t reach = at_ + kStartCodeReach;
    while (i < reach && i + 4 <= length_ && !(IsPrefix(p_ + i) && p_[i + 3] >= kLowestSystemCode)) ++i;
    if (i >= reach || i + 4 > length_) {
      if (at_ + kEmptySectorBytes <= length_ && AllZero(p_ + at_, kEmptySectorBytes)) {
        at_ += kEmptySectorBytes;
        continue;
      }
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
    const size_t bytes = kPacketHeadBytes + (size_t(p_[i + 4]) << 8 | p_[i + 5]);
    if (bytes > available) {
      at_ = i;
      return kWalkCut;
    }
    at_ = i + bytes;
    if (item->code == kSystemHeaderCode) continue;
    item->packetHeaderValid = ReadPacketHeader(p_ + i, available, &item->packet);
    item->packet.bytes = bytes;
    if (!item->packetHeaderValid) item->packet.payload = bytes;
    return kWalkPacket;
  }
}

}  // namespace mpegparse
