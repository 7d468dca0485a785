// The real-time build's frame path: one-pass scale factors, bisection of a
// global step size for the allocation, and a 64-bit accumulator writer.
#pragma once

#include <cstdint>

#include "coder.h"

namespace orv::audioenc {

// Subband weights of the allocation.
extern const double kRealTimeWeights[32];

// Writes the stream eight bytes at a time; nothing beyond the capacity.
struct AccumulatorWriter {
  uint64_t acc = 0;
  int bits = 0;  // 0..63
  uint8_t* out = nullptr;
  uint32_t capacity = 0;
  uint32_t written = 0;  // bytes of the current frame
  uint64_t total = 0;    // bits put since Reset
  bool overflow = false;

  void Reset(uint8_t* buffer, uint32_t cap) { *this = AccumulatorWriter{0, 0, buffer, cap, 0, 0, false}; }
  void Put(uint32_t v, int n);
  void Flush();

 private:
  void Emit(uint64_t word, int bytes);
};

// Allocation by bisection of one step size over the largest scale values
// (Q20); `previous` holds each entry's index from the last step or frame and
// receives the result. Returns the bits used.
int32_t BisectAllocation(const int32_t largest[2][32], const int32_t scfsi[2][32], const AllocTable& table,
                         int channels, int sblimit, int32_t budget, int32_t previous[2][32]);

// Codes one frame: 0, or 6 when the output did not fit.
int32_t EncodeLayer2FrameRT(CoderRun* run, MPAudioFrameIO* io);

}  // namespace orv::audioenc
