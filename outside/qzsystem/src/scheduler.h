// Plans the packs: which stream's bytes go into the next pack, with which
// header fields, at which system clock time. It reads the streams' access
// units and keeps a model of each stream's STD buffer: a pack carries a
// stream's bytes only when they fit its buffer at the pack's time, bytes
// leave the buffer at their access unit's decoding time, and the streams
// take turns in decoding-time order.
//
// In the normal mode every decision is one that the whole streams would
// give: a stream whose turn it is but that lacks a full packet is waited
// for, however far the other runs ahead, so the packs do not depend on how
// the streams were cut into calls or in which order they came. What bounds
// the data kept back is the caller's business (the forced mode).
//
// The planner touches no bytes; its state is a small value, so the same
// planning runs for real and as a trial (the start-up lead, the size of a
// flush).
#pragma once

#include <cstdint>

#include "stream_buffer.h"

namespace qzs {

struct MuxConfig {
  bool mpeg2 = false;          // ISO/IEC 13818-1 program stream, else 11172-1
  uint32_t packSize = 2048;
  bool constantRate = true;    // padding packs; else the clock jumps forward
  bool constrained = false;    // the Video CD-like flavour (CSPS, 46 KiB / 4 KiB)
  uint32_t rateField = 0;      // mux_rate / rate_bound in 50-byte/s units
  int64_t packTicks = 0;       // 27 MHz ticks between packs sent back to back
  int64_t clockGrain = 1;      // 300 when the clock runs at 90 kHz
  bool copyright = false, original = false;
  bool present[kStreamCount] = {};
  uint32_t bufferSize[kStreamCount] = {};  // STD buffers, bytes

  int PackHeaderBytes() const { return mpeg2 ? 14 : 12; }
  int SystemHeaderBytes() const {
    return 12 + 3 * (int(present[kVideo]) + int(present[kAudio]));
  }
  // PES header bytes with `stamps` time stamps (0, 1 PTS, 2 PTS and DTS).
  int PacketHeaderBytes(bool stdBuffer, int stamps) const {
    if (mpeg2) return 9 + (stdBuffer ? 3 : 0) + 5 * stamps;
    return 6 + (stdBuffer ? 2 : 0) + (stamps == 0 ? 1 : stamps == 1 ? 5 : 10);
  }
};

struct SchedStream {
  uint64_t sent = 0;     // stream offset of the next byte to write
  uint64_t unit = 0;     // the unit holding it (a search hint)
  uint64_t removed = 0;  // the first unit still in the STD buffer
  bool started = false;  // the first packet (with the STD buffer size) is out
};

struct SchedState {
  SchedStream s[kStreamCount];
  bool formed = false;        // the start delay and first clock are fixed
  int64_t delay90 = 0;        // presentation time of the first picture and frame
  int64_t clock = 0;          // 27 MHz system clock of the next pack
  uint64_t packs = 0;
  bool systemHeader = false;  // written (in the first pack)
  bool endCode = false;       // written (the stream is complete)
};

// One pack.
struct PackPlan {
  enum Kind { kData, kPadding } kind = kData;
  int stream = kVideo;
  uint64_t from = 0;       // stream offset of the first payload byte
  uint32_t payload = 0;
  int stamps = 0;          // 0, 1 (PTS) or 2 (PTS and DTS)
  int64_t pts = 0, dts = 0;  // 90 kHz
  bool stdBuffer = false;
  uint32_t stuffing = 0;   // 0xFF bytes in the packet header
  uint32_t padding = 0;    // bytes of the padding packet after it (0 or 6 and more)
  bool systemHeader = false;
  bool endCode = false;
  int64_t clock = 0;       // 27 MHz SCR
};

class Scheduler {
 public:
  enum class Mode {
    kNormal,    // a stream whose turn it is but lacks data is waited for
    kForced,    // nothing is waited for (output must go out now)
    kFlush,     // every stream has ended: partial packets, the end code
    kEstimate,  // like kFlush over data not yet complete (sizes only)
  };
  enum class Step { kPack, kWait, kDone };

  // `horizon`, when given, ends each stream's data at that offset for the
  // planner (a trial over a fixed part of the streams).
  Scheduler(const MuxConfig& cfg, const StreamBuffer* const streams[kStreamCount],
            const uint64_t* horizon = nullptr)
      : cfg_(cfg), sb_{streams[0], streams[1]}, horizon_(horizon) {}

  // Plans the next pack and advances `st` past it.
  Step Next(SchedState& st, Mode mode, PackPlan& plan) const;

  // The decoding time of the unit holding a stream's next byte (relative):
  // the earliest time stamp of its data still to come, or an earlier one
  // when that unit has not been found yet.
  int64_t Key(const SchedState& st, int i) const;
  // Bytes of stream i that the planner may write in this mode.
  uint64_t Limit(int i, Mode mode) const;
  // Decoding time of a unit as a 27 MHz clock value.
  int64_t Dts27(const SchedState& st, int i, uint64_t unit) const {
    return (st.delay90 + sb_[i]->Unit(unit).dts) * kTicks27PerTick90;
  }

 private:
  struct Geometry {
    uint32_t payload = 0;
    uint32_t room = 0;  // payload that fills the pack
    int stamps = 0;
    uint64_t stampUnit = 0;
    uint32_t stuffing = 0;
  };
  Geometry Packetize(const SchedState& st, int i, uint64_t avail, bool endCode) const;
  bool Fits(SchedState& st, int i, uint32_t payload) const;
  int64_t FitTime(const SchedState& st, int i, uint32_t payload) const;
  // Fills the plan of a data pack and advances the state past it.
  void Finish(SchedState& st, PackPlan& plan, const Geometry& g, int i) const;

  const MuxConfig& cfg_;
  const StreamBuffer* sb_[kStreamCount];
  const uint64_t* horizon_;
};

}  // namespace qzs
