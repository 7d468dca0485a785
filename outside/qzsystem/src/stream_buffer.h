// The coded data of one elementary stream between the parser and the packs:
// the bytes taken and not yet written, and the access units found in them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qzs {

// Clocks: time stamps count 90 kHz ticks, the schedule counts 27 MHz ticks.
inline constexpr int64_t kTicks90PerSecond = 90000;
inline constexpr int64_t kTicks27PerTick90 = 300;
inline constexpr int64_t kTicks27PerSecond = kTicks90PerSecond * kTicks27PerTick90;

inline constexpr uint64_t kUnknownOffset = UINT64_MAX;

// Integer division rounding towards minus infinity.
inline int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// One access unit: a coded picture with the headers before it, or one audio
// frame. Time stamps are 90 kHz ticks relative to the presentation time of
// the first picture or frame (the start delay is added when packs are made).
struct AccessUnit {
  uint64_t start = 0;     // stream offset of its first byte
  uint64_t stampAt = 0;   // offset of the byte a time stamp refers to
                          // (the picture start code, the frame header)
  int64_t dts = 0;
  int64_t pts = 0;
  bool ptsKnown = false;  // an I or P picture learns its PTS from the next one
};

enum StreamIndex { kVideo = 0, kAudio = 1, kStreamCount = 2 };

class StreamBuffer {
 public:
  // Stream offsets: the first byte kept (the first sequence header or audio
  // frame header) has offset 0.
  uint64_t End() const { return base_ + bytes_.size(); }
  uint64_t Base() const { return base_; }
  const uint8_t* At(uint64_t offset) const { return bytes_.data() + (offset - base_); }
  void Append(const uint8_t* data, size_t n) { bytes_.insert(bytes_.end(), data, data + n); }
  void TruncateTo(uint64_t end) { bytes_.resize(end - base_); }
  // Drops the bytes before `offset` (already written) once enough collect.
  void Release(uint64_t offset);

  uint64_t UnitCount() const { return unitBase_ + units_.size(); }
  uint64_t UnitBase() const { return unitBase_; }
  AccessUnit& Unit(uint64_t id) { return units_[id - unitBase_]; }
  const AccessUnit& Unit(uint64_t id) const { return units_[id - unitBase_]; }
  void AddUnit(const AccessUnit& unit) { units_.push_back(unit); }
  void TruncateUnits(uint64_t count) { units_.resize(count - unitBase_); }
  // Drops the units before `id`.
  void ReleaseUnits(uint64_t id);
  // The end of a unit: the start of the next one, the end of the stream once
  // it is complete, else unknown.
  uint64_t UnitEnd(uint64_t id) const {
    if (id + 1 < UnitCount()) return Unit(id + 1).start;
    return complete ? End() : kUnknownOffset;
  }
  // The unit holding `offset`, searching forward from the unit `from`.
  uint64_t UnitAt(uint64_t offset, uint64_t from) const {
    uint64_t id = from < unitBase_ ? unitBase_ : from;
    while (id + 1 < UnitCount() && Unit(id + 1).start <= offset) ++id;
    return id;
  }

  // Bytes before this offset belong to known units with known time stamps
  // and may be written.
  uint64_t sendLimit = 0;
  // Nothing more comes: the stream has ended (video end code, or the flush).
  bool complete = false;
  // DTS of the last unit found, or of the first unit to come when none is.
  int64_t covered = 0;
  // STD buffer size in bytes (0 until the stream tells it).
  uint32_t bufferSize = 0;
  // Bytes taken before the stream was in sync (not kept).
  uint64_t skipped = 0;
  uint64_t taken = 0;  // bytes offered and taken, skipped ones included

  // What a failed run must return to.
  struct Mark {
    uint64_t end, units, sendLimit, skipped, taken;
    int64_t covered;
    uint32_t bufferSize;
    bool complete;
  };
  Mark Save() const {
    return Mark{End(), UnitCount(), sendLimit, skipped, taken, covered, bufferSize, complete};
  }
  void Restore(const Mark& m) {
    TruncateTo(m.end);
    TruncateUnits(m.units);
    sendLimit = m.sendLimit;
    skipped = m.skipped;
    taken = m.taken;
    covered = m.covered;
    bufferSize = m.bufferSize;
    complete = m.complete;
  }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t base_ = 0;
  std::vector<AccessUnit> units_;
  uint64_t unitBase_ = 0;
};

// What a parser looked at before its stream's first sync: the last three
// bytes are kept, since a sync pattern may begin in one run and end in the
// next. Positions count from the kept bytes into the new run.
class SyncCarry {
 public:
  uint8_t At(size_t k, const uint8_t* data) const { return k < len_ ? bytes_[k] : data[k - len_]; }
  size_t Size() const { return len_; }
  // No sync in this run of n bytes: keep its last bytes.
  void Keep(const uint8_t* data, size_t n);
  // After a run of n bytes was searched: with no sync (`found` is SIZE_MAX)
  // its last bytes are kept and the answer is false; else the bytes from the
  // sync at position `found` on join the buffer, which counts those
  // skipped before it.
  bool Settle(size_t found, const uint8_t* data, size_t n, StreamBuffer& sb);

 private:
  uint8_t bytes_[3] = {};
  size_t len_ = 0;
  uint64_t seen_ = 0;  // bytes of the earlier runs
};

}  // namespace qzs
