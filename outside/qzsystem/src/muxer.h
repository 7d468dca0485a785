// One multiplexer instance: its streams, system set, the data taken and the
// packs written. The entry points of the libraries map onto it one to one.
//
// Taking a block: the block is parsed, then the packs the schedule allows
// are written into the call's output (those that do not fit wait for the
// next call). The data kept back never needs more output than the largest
// capacity given, so that the flush fits an output that large: when taking
// a block would break that, the oldest data is forced out now. Only when
// this call's output cannot carry what must go out is the block not taken
// (15 or 16); the call then writes what it can of the data held, and the
// next call of the stream takes the block whatever it brings (what does
// not fit goes out over the calls after it). A refusal that could write
// nothing is not made: the block is taken at once.
#pragma once

#include <cstdint>

#include "audio_es.h"
#include "outside/qzsystem/qzsystem.h"
#include "scheduler.h"
#include "stream_buffer.h"
#include "video_es.h"

namespace qzs {

class Muxer {
 public:
  explicit Muxer(bool mpeg2) : mpeg2_(mpeg2) {}

  // Stream index for a stream code, or -1 (unknown code, already open, or
  // after Begin).
  int OpenStream(DWORD code);
  LONG CloseStream(int i);
  LONG SetFormat(int i, const void* format);
  LONG GetFormat(int i, void* format) const;
  bool StreamOpen(int i) const { return open_[i]; }

  LONG Query(const SystemParamSet& set) const;
  LONG SetParam(const SystemParamSet& set);
  LONG GetParam(SystemParamSet& set) const;
  LONG Begin(const SystemBeginWord* beginWord);
  LONG Encode(int i, const uint8_t* data, uint32_t bytes, uint8_t* out, uint32_t capacity, uint32_t& written);
  LONG Flush(uint8_t* out, uint32_t capacity, uint32_t& written);
  LONG End();
  void Status(SystemEncodeStatus& status) const;

  // The flavour's STD buffer sizes.
  static constexpr uint32_t kConstrainedVideoBuffer = 46 * 1024;
  static constexpr uint32_t kAudioBuffer = 4 * 1024;

 private:
  enum class State { kOpen, kBegun, kFlushed };
  using Mode = Scheduler::Mode;

  struct Snapshot {
    VideoEs video;
    AudioEs audio;
    StreamBuffer::Mark marks[kStreamCount];
    SchedState st;
  };
  Snapshot Save() const;
  void Restore(const Snapshot& s);

  Scheduler MakeScheduler(const MuxConfig& cfg, const uint64_t* horizon = nullptr) const;
  // Where the data that fixes the start-up lead ends in each stream; false
  // until all of it has come.
  bool StartHorizon(uint64_t horizon[kStreamCount]) const;
  // Fixes the start delay and the first clock: by the data up to `horizon`,
  // or by all data there is (null).
  void Form(SchedState& st, MuxConfig& cfg, Mode mode, const uint64_t* horizon) const;
  bool Late(const MuxConfig& cfg, SchedState st, Mode mode, const uint64_t* horizon) const;
  int64_t LeadFloor(const MuxConfig& cfg) const;
  void SetBufferSizes(MuxConfig& cfg) const;
  // Writes packs into out[pos..capacity) while the schedule allows; false
  // when the next pack does not fit.
  bool Emit(Mode mode, uint8_t* out, uint32_t capacity, uint32_t& pos, uint64_t maxPacks = UINT64_MAX);
  // What the data kept back amounts to, and the flush size measured for it.
  struct Held {
    uint64_t bytes = 0;
    int64_t last = INT64_MIN;  // the latest decoding time known
    bool formed = false;
    uint64_t size = 0;         // bytes of the measured flush (0: none)
  };
  Held HeldNow() const;
  // An upper bound of the output the flush would need now (cheap).
  uint64_t FlushBound() const;
  // The output the flush would need now, by a trial schedule.
  uint64_t FlushSize();
  // Forces packs out (at most `packs`) until the flush would need no more
  // than `room`, or nothing more can go; false when the output is full.
  bool MakeRoom(uint8_t* out, uint32_t capacity, uint32_t& pos, uint64_t room, uint64_t packs = UINT64_MAX);
  LONG LeadAnswer() const;
  void ReleaseWritten();

  const bool mpeg2_;
  State state_ = State::kOpen;
  bool open_[kStreamCount] = {};
  bool formatSet_[kStreamCount] = {};
  SystemVideoFormat videoFormat_{};
  SystemAudioFormat audioFormat_{};
  bool paramSet_ = false;
  SystemParamSet param_{};
  const SystemBeginWord* beginWord_ = nullptr;

  MuxConfig cfg_;
  StreamBuffer sb_[kStreamCount];
  VideoEs video_;
  AudioEs audio_;
  SchedState st_;
  uint64_t room_ = 0;  // the largest output capacity given
  bool refused_[kStreamCount] = {};  // the last block of the stream was not taken
  Held exact_;
};

}  // namespace qzs
