// Finds the frames of an MPEG-1 audio stream (Layers I, II and III) handed
// in runs of any length; frame n is presented at n frame durations.
//
// The object holds no heap memory: a copy is a snapshot.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stream_buffer.h"

namespace qzs {

struct AudioHeader {
  uint32_t layer = 0;          // 1..3
  uint32_t bitRate = 0;        // bit/s
  uint32_t frequencyIndex = 0; // 0 = 44.1 kHz, 1 = 48 kHz, 2 = 32 kHz
  uint32_t sampleRate = 0;     // Hz
  uint32_t frameBytes = 0;     // with the padding slot
  uint32_t samples = 0;        // per frame: 384 or 1152
};

// Reads an MPEG-1 audio frame header (4 bytes); false when it is not one:
// no sync, ID 0, a reserved layer, the free-format or reserved bit rate, or
// a reserved sampling frequency.
bool ParseAudioHeader(const uint8_t* p, AudioHeader& h);

class AudioEs {
 public:
  // The stream's layer and sampling-frequency index, from its format: the
  // first frame header must match them.
  void Expect(uint32_t layer, uint32_t frequencyIndex) {
    layer_ = layer;
    frequency_ = frequencyIndex;
  }
  // Takes `n` bytes; false when, once in sync, a frame does not begin where
  // the previous one ends or its layer or sampling frequency change. Bytes
  // before the first frame header are skipped.
  bool Take(StreamBuffer& sb, const uint8_t* data, size_t n);
  // The stream ends: every byte becomes writable (a cut last frame stays
  // with the frame before).
  void Finish(StreamBuffer& sb);

  uint64_t Frames() const { return frames_; }

 private:
  bool Matches(const uint8_t* p, AudioHeader& h) const;
  bool ParseFrames(StreamBuffer& sb);

  bool synced_ = false;
  SyncCarry carry_;
  uint32_t layer_ = 0, frequency_ = 0;
  uint32_t sampleRate_ = 0, samples_ = 0;
  uint64_t nextFrame_ = 0;  // where the next frame header must be
  uint64_t frames_ = 0;
};

}  // namespace qzs
