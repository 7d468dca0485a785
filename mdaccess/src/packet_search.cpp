#include "mdaccess/src/packet_search.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "mdaccess/src/stream_syntax.h"

namespace md {

namespace {

// A walk ends when its next read would start this close to its limit.
constexpr uint64_t kLimitMargin = 18;
// The backward windows read this far past their end, so that a packet that
// starts just before the end is seen whole.
constexpr uint64_t kWindowOverlap = 64;
constexpr int kTimeSearchProbes = 49;
// Rates are bytes per 1000 ticks of the 90 kHz clock.
constexpr int64_t kRateScale = 1000;

struct StampedPacket {
  uint64_t position;
  uint64_t stamp;
};

// The stamped packets of a stream from a position: the first, or with
// keepGoing the last that starts before acceptUntil; the walk itself ends at
// readLimit.
int ScanStamped(SegmentReader* reader, uint8_t* buffer, uint32_t blockSize, uint64_t position,
                uint32_t streamCode, bool keepGoing, uint64_t readLimit, uint64_t acceptUntil, uint32_t* packKind,
                StampedPacket* found) {
  if (*packKind != kPackMpeg1 && *packKind != kPackMpeg2) {
    const int code = NextPackKind(reader, buffer, blockSize, position, packKind);
    if (code == kReadError) return code;
    if (*packKind != kPackMpeg1 && *packKind != kPackMpeg2) return kSearchFailed;
  }
  PacketWalk walk(reader, buffer, blockSize, position, readLimit, packKind);
  bool any = false;
  WalkedPacket packet;
  int code;
  while ((code = walk.NextStamped(streamCode, &packet)) == kSearchFound) {
    if (packet.position >= acceptUntil) continue;
    *found = {packet.position, packet.stamp};
    any = true;
    if (!keepGoing) break;
  }
  if (code == kReadError) return code;
  return any ? kSearchFound : kSearchNone;
}

// (a * b) / c on 128 bits, for byte positions times rates.
int64_t MulDiv64(int64_t a, int64_t b, int64_t c) {
  const __int128 v = __int128(a) * b / c;
  if (v > INT64_MAX) return INT64_MAX;
  if (v < INT64_MIN) return INT64_MIN;
  return int64_t(v);
}

uint64_t Clamp(int64_t value, uint64_t low, uint64_t high) {
  if (value < int64_t(low)) return low;
  if (uint64_t(value) > high) return high;
  return uint64_t(value);
}

// One end of the search's bracket: a stamp relative to the start stamp and
// the position where it was found.
struct Bracket {
  int64_t stamp;
  uint64_t position;
};

// The secant rate between the brackets, or `rate` when their stamps do not
// rise.
int64_t SecantRate(const Bracket& lower, const Bracket& upper, int64_t rate) {
  if (upper.stamp <= lower.stamp || upper.position <= lower.position) return rate;
  return MulDiv64(int64_t(upper.position - lower.position), kRateScale, upper.stamp - lower.stamp);
}

// The set's size and the stream's first and last stamps, found once after
// a reset of the reader.
int FindStreamEnds(SegmentReader* reader, uint8_t* buffer, uint32_t blockSize, uint32_t streamCode,
                   uint32_t* packKind) {
  const uint64_t total = TotalSize(reader);
  if (total == 0) return kReadEndOfData;
  StampedPacket start{reader->startPosition, reader->startStamp};
  int code;
  if (reader->startStamp == 0) {
    code = ScanStamped(reader, buffer, blockSize, 0, streamCode, false, kNoLimit, kNoLimit, packKind, &start);
    if (code != kSearchFound) return code;
  }
  StampedPacket end;
  reader->startStamp = start.stamp;  // the stamps below are read against it
  reader->endStamp = 0;
  code = LastStampBefore(reader, buffer, blockSize, total, streamCode, &end.stamp, &end.position, 0, packKind);
  if (code != kSearchFound) {
    reader->startStamp = 0;
    return code;
  }
  // The clock wrapped between the two: the end lies past the wrap.
  if ((end.stamp & kStampBits33) < (start.stamp & kStampBits33)) end.stamp |= kStampWrapBit;
  reader->totalSize = total;
  reader->startPosition = start.position;
  reader->endStamp = end.stamp;
  reader->endPosition = end.position;
  return kSearchFound;
}

}  // namespace

PacketWalk::PacketWalk(SegmentReader* reader, uint8_t* buffer, uint32_t blockSize, uint64_t from, uint64_t limit,
                       uint32_t* packKind)
    : reader_(reader), buffer_(buffer), blockSize_(blockSize), base_(from), limit_(limit), packKind_(packKind),
      wrap_{reader->startStamp, reader->endStamp} {
  cursor_ = {buffer_, 0, kScanNeededBytes};
}

int PacketWalk::NextStamped(uint32_t streamCode, WalkedPacket* out) {
  int code;
  while ((code = Next(streamCode, out)) == kSearchFound)
    if (out->hasStamp) return code;
  return code;
}

int PacketWalk::Next(uint32_t streamCode, WalkedPacket* out) {
  int code = kSearchNone;
  for (;;) {
    if (cursor_.remaining < cursor_.needed) {
      if (!Refill(&code)) return code;
      continue;
    }
    const uint64_t position = Position();
    if (position >= limit_) return kSearchNone;
    const uint8_t* b = cursor_.at;
    if (!IsStartCodePrefix(b)) {
      const void* one = std::memchr(b + 3, 1, cursor_.remaining - 3);
      Move(one ? uint32_t(static_cast<const uint8_t*>(one) - b) - 2 : cursor_.remaining - 2);
      continue;
    }
    const uint32_t startCode = 0x100 | b[3];
    if (startCode == kPackStartCode) {
      const PackKind kind = PackKindOf(b);
      if (kind == kPackBroken) {
        // Neither kind: passed over, the packets read as before.
        Move(4);
        continue;
      }
      *packKind_ = kind;
      const uint8_t* before = cursor_.at;
      SkipPackHeader(&cursor_, *packKind_);
      if (cursor_.at != before) cursor_.needed = kScanNeededBytes;
      continue;
    }
    if (startCode < kFirstPacketCode) {
      Move(1);
      continue;
    }
    const uint32_t bytes = PacketBytes(b);
    if (startCode != streamCode) {
      SkipOtherPacket(b, bytes);
      continue;
    }
    uint32_t payload = 0;
    bool hasStamp = false;
    uint64_t stamp = 0;
    if (*packKind_ == kPackMpeg2) {
      if (!IsMpeg2Packet(b, cursor_.remaining)) {
        Move(1);
        continue;
      }
      hasStamp = Mpeg2PacketStamp(b, bytes < cursor_.remaining ? bytes : cursor_.remaining, wrap_, &stamp, &payload);
    } else {
      WalkMpeg1PacketHeader(b, cursor_.remaining, wrap_, &payload, &hasStamp, &stamp);
    }
    const Plausibility end = PacketEndPlausible(&cursor_, bytes);
    if (end == kNeedMoreBytes) continue;
    if (end == kImplausible) {
      cursor_.needed = kScanNeededBytes;
      continue;
    }
    if (payload >= bytes) {
      Move(1);
      continue;
    }
    Move(bytes);
    *out = {position, position + bytes, b + payload, bytes - payload, hasStamp, stamp};
    return kSearchFound;
  }
}

void PacketWalk::Move(uint32_t bytes) {
  Advance(&cursor_, bytes);
  cursor_.needed = kScanNeededBytes;
}

void PacketWalk::SkipOtherPacket(const uint8_t* b, uint32_t bytes) {
  if (*packKind_ == kPackMpeg2) {
    Move(IsMpeg2Packet(b, cursor_.remaining) ? bytes : 4);
    return;
  }
  // An MPEG-1 packet is judged whole.
  if (cursor_.remaining < bytes) {
    cursor_.needed = bytes;
    return;
  }
  Move(IsMpeg1Packet(b, cursor_.remaining) ? bytes : 4);
}

// Reads the block at the cursor; false at the end of the walk (*code
// kSearchNone) or on a read error (*code kReadError). A read that gives
// exactly the bytes the step needs goes on: the file's last packet and
// the end code after it are such a read.
bool PacketWalk::Refill(int* code) {
  const uint64_t position = Position();
  *code = kSearchNone;
  if (position + kLimitMargin >= limit_) return false;
  uint32_t count = blockSize_;
  const int read = ReadAt(reader_, buffer_, &count, position);
  if (read == kReadError) *code = kReadError;
  if (read != kReadDone || count < cursor_.needed || count <= cursor_.remaining) return false;
  base_ = position;
  cursor_.at = buffer_;
  cursor_.remaining = count;
  return true;
}

int NextPackKind(SegmentReader* reader, uint8_t* buffer, uint32_t blockSize, uint64_t position,
                 uint32_t* packKind) {
  for (;;) {
    uint32_t count = blockSize;
    const int code = ReadAt(reader, buffer, &count, position);
    if (code != kReadDone) return code;
    for (uint32_t i = 0; i + 5 <= count; ++i)
      if (IsStartCodePrefix(buffer + i) && (0x100 | buffer[i + 3]) == kPackStartCode &&
          PackKindOf(buffer + i) != kPackBroken) {
        *packKind = PackKindOf(buffer + i);
        return kSearchFound;
      }
    if (count <= 4) return kReadEndOfData;
    position += count - 4;  // a start code across the blocks' seam is read whole
  }
}

int NextStampedPacket(SegmentReader* reader, uint8_t* buffer, uint32_t blockSize, uint64_t position,
                      uint32_t streamCode, uint64_t* stamp, uint64_t* stampPosition, bool keepGoing,
                      uint64_t limit, uint32_t* packKind) {
  StampedPacket found;
  const int code =
      ScanStamped(reader, buffer, blockSize, position, streamCode, keepGoing, limit, limit, packKind, &found);
  if (code == kSearchFound) {
    *stamp = found.stamp;
    *stampPosition = found.position;
  }
  return code;
}

int LastStampBefore(SegmentReader* reader, uint8_t* buffer, uint32_t blockSize, uint64_t endPosition,
                    uint32_t streamCode, uint64_t* stamp, uint64_t* stampPosition, uint64_t lowerBound,
                    uint32_t* packKind) {
  uint64_t windowEnd = endPosition;
  // The first window takes a packet at the end position itself; a later one
  // stops where the window after it began.
  uint64_t acceptUntil = endPosition + 1;
  while (windowEnd > lowerBound) {
    // The window that would start before the lower bound starts there and
    // is the last.
    const bool last = windowEnd - lowerBound <= blockSize;
    const uint64_t windowStart = last ? lowerBound : windowEnd - blockSize;
    StampedPacket found;
    const int code = ScanStamped(reader, buffer, blockSize, windowStart, streamCode, true, windowEnd + kWindowOverlap,
                                 acceptUntil, packKind, &found);
    if (code == kSearchFound && found.position >= lowerBound && found.position <= endPosition) {
      *stamp = found.stamp;
      *stampPosition = found.position;
      return kSearchFound;
    }
    if (code != kSearchFound && code != kSearchNone) return code;
    if (last) break;
    windowEnd = windowStart;
    acceptUntil = windowStart;
  }
  return kSearchNone;
}

bool StreamEndsUnfound(SegmentReader* reader, uint32_t streamCode, uint32_t packKind) {
  return reader->totalSize == 0 && reader->startStamp == 0 && reader->endsFailure != 0 &&
         reader->endsStream == streamCode && reader->endsPackKind == packKind &&
         reader->endsFailureSize == CurrentSetSize(reader);
}

int TimeSearch(SegmentReader* reader, uint8_t* buffer, uint32_t blockSize, uint32_t streamCode, uint64_t low,
               uint64_t high, uint64_t* relativeStamp, uint64_t* position, uint32_t* packKind,
               TimeSearchTrace* trace) {
  if (reader->totalSize == 0) {
    // A search from the file's start that found no ends finds none again
    // while the set keeps its size (a read error is not kept, nor a search
    // from a start stamp learnt elsewhere): a damaged file is positioned
    // many times, each through this search.
    const bool fromStart = reader->startStamp == 0;
    const uint32_t kindBefore = *packKind;
    if (StreamEndsUnfound(reader, streamCode, kindBefore)) {
      *packKind = reader->endsPackKindAfter;
      return reader->endsFailure;
    }
    const int code = FindStreamEnds(reader, buffer, blockSize, streamCode, packKind);
    if (code != kSearchFound) {
      if (fromStart && code != kReadError) {
        reader->endsFailure = code;
        reader->endsStream = streamCode;
        reader->endsPackKind = kindBefore;
        reader->endsPackKindAfter = *packKind;
        reader->endsFailureSize = CurrentSetSize(reader);
      }
      return code;
    }
  }
  if (reader->endStamp == reader->startStamp || reader->endPosition <= reader->startPosition)
    return kSearchFailed;
  const uint64_t first = reader->startPosition, last = reader->endPosition;
  const int64_t span = int64_t(reader->endStamp - reader->startStamp);
  if (span <= 0) return kSearchFailed;
  const int64_t r0 = MulDiv64(int64_t(last - first), kRateScale, span);
  Bracket lower{0, first}, upper{span, last};
  int64_t rate = r0;
  uint64_t probe = Clamp(int64_t(first) + MulDiv64(int64_t(low), r0, kRateScale), first, last);
  for (int i = 0; i < kTimeSearchProbes; ++i) {
    if (trace) trace->probes.push_back(probe);
    StampedPacket p;
    const int code =
        ScanStamped(reader, buffer, blockSize, probe, streamCode, false, kNoLimit, kNoLimit, packKind, &p);
    if (code != kSearchFound) return code;
    const int64_t r = int64_t(p.stamp) - int64_t(reader->startStamp);
    int64_t next;
    if (r > int64_t(high)) {
      if (p.position < upper.position) upper = {r, p.position};
      rate = std::max(r0, SecantRate(lower, upper, rate));
      next = int64_t(p.position) - MulDiv64(r - int64_t(low), rate, kRateScale);
    } else if (r < int64_t(low)) {
      if (p.position > lower.position) lower = {r, p.position};
      rate = std::max(r0, SecantRate(lower, upper, rate));
      next = int64_t(p.position) + MulDiv64(int64_t(low) - r, rate, kRateScale);
    } else {
      *relativeStamp = uint64_t(r);
      *position = p.position;
      return kSearchFound;
    }
    probe = Clamp(next, first, last);
  }
  return kSearchFailed;
}

}  // namespace md
