// Searches of a program stream read through a SegmentReader: the pack kind,
// the next time-stamped packet of a stream, the last one before a position,
// and the packet whose time stamp lies in a window.
#pragma once

#include <cstdint>
#include <vector>

#include "mdaccess/src/segment_reader.h"
#include "mdaccess/src/stream_syntax.h"

namespace md {

// The slot's read block: every packet (at most 65541 bytes) fits in one.
inline constexpr uint32_t kReadBlockBytes = 65558;
inline constexpr uint64_t kNoLimit = ~uint64_t{0};

// Answers of the searches besides the ReadAt codes they pass through.
enum SearchResult : int32_t { kSearchFound = 0, kSearchNone = 2, kSearchFailed = -1 };

// A packet of the walked stream: where it starts, its payload (valid until
// the walk's next step) and its stamp (the decoding stamp when there is one).
struct WalkedPacket {
  uint64_t position;
  uint64_t end;  // the position after the packet
  const uint8_t* payload;
  uint32_t payloadBytes;
  bool hasStamp;
  uint64_t stamp;
};

// The packet walk of every program-stream scanner: pack headers passed over
// (their kind followed), the stream's packets validated and accepted when
// their end is plausible, other packets skipped by their length when valid,
// anything else one byte at a time. At least `needed` bytes are kept in the
// buffer (one read block); a block is read from the cursor when fewer remain.
class PacketWalk {
 public:
  PacketWalk(SegmentReader* reader, uint8_t* buffer, uint32_t blockSize, uint64_t from, uint64_t limit,
             uint32_t* packKind);

  // The next packet of the stream: kSearchFound, kSearchNone at the end of
  // the walk (the end of the data or the limit), or kReadError.
  int Next(uint32_t streamCode, WalkedPacket* out);
  // The next one that carries a stamp.
  int NextStamped(uint32_t streamCode, WalkedPacket* out);
  // Where the walk stands: the position of the first byte not yet taken.
  uint64_t Position() const { return base_ + uint64_t(cursor_.at - buffer_); }

 private:
  void Move(uint32_t bytes);
  void SkipOtherPacket(const uint8_t* b, uint32_t bytes);
  bool Refill(int* code);

  SegmentReader* reader_;
  uint8_t* buffer_;
  uint32_t blockSize_;
  uint64_t base_;  // the position of buffer_[0]
  uint64_t limit_;
  uint32_t* packKind_;
  StampWrap wrap_;
  ScanCursor cursor_;
};

// Reads forward from a position to the next pack header: kSearchFound with
// its kind, or ReadAt's answer (kReadEndOfData when there is none).
int NextPackKind(SegmentReader* reader, uint8_t* buffer, uint32_t blockSize, uint64_t position,
                 uint32_t* packKind);

// The next packet of a stream (its start code, 0x1E0 or 0x1C0) that carries
// a time stamp, from a position: its stamp (the decoding stamp when there is
// one, with the wrap rule of the reader's start and end stamps) and the
// position of its start. With keepGoing the last such packet before the
// limit is the answer. kSearchFound, kSearchNone when there is none before
// the limit, kSearchFailed for a pack kind that stays unknown, or kReadError.
// *packKind is found first when unknown and follows the packs met.
int NextStampedPacket(SegmentReader* reader, uint8_t* buffer, uint32_t blockSize, uint64_t position,
                      uint32_t streamCode, uint64_t* stamp, uint64_t* stampPosition, bool keepGoing,
                      uint64_t limit, uint32_t* packKind);

// The last stamped packet of a stream that starts in [lowerBound,
// endPosition], searched in windows of one block backwards from the end.
int LastStampBefore(SegmentReader* reader, uint8_t* buffer, uint32_t blockSize, uint64_t endPosition,
                    uint32_t streamCode, uint64_t* stamp, uint64_t* stampPosition, uint64_t lowerBound,
                    uint32_t* packKind);

// The probe positions a TimeSearch visited, for tests and diagnostics.
struct TimeSearchTrace {
  std::vector<uint64_t> probes;
};

// True when the reader keeps the answer of a search that found no first
// and last stamps of the stream with that pack kind: every TimeSearch of
// it gives that answer at once while the set keeps its size.
bool StreamEndsUnfound(SegmentReader* reader, uint32_t streamCode, uint32_t packKind);

// A packet of the stream whose stamp, counted from the stream's start
// stamp, lies in [low, high] (90 kHz ticks): kSearchFound with that relative
// stamp and the packet's position, kSearchFailed (equal first and last
// stamps, or no landing in 49 probes), or a code of the searches it uses.
// The first use after a reset finds the set's size and the stream's first
// and last stamps and keeps them in the reader. When they cannot be found
// from the file's start, that answer is kept as well and given again at
// once, until the set's size changes or the reader is reset.
int TimeSearch(SegmentReader* reader, uint8_t* buffer, uint32_t blockSize, uint32_t streamCode, uint64_t low,
               uint64_t high, uint64_t* relativeStamp, uint64_t* position, uint32_t* packKind,
               TimeSearchTrace* trace = nullptr);

}  // namespace md
