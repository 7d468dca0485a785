// Cross-family rate change between 32000, 44100 and 48000 Hz: single sample
// frames are repeated or dropped at the ends of runs read from a table, so
// that no arithmetic touches the samples.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv::audioenc {

struct RateChanger {
  uint32_t rate = 0;
  uint32_t channels = 0;
  uint32_t frameBytes = 0;  // 2 x channels
  uint8_t runs[400] = {};
  uint32_t runCount = 0;    // |target - rate| / 100
  bool repeat = false;      // repeat when rate < target, else drop
  uint32_t position = 0;
  uint32_t counter = 0;
  bool firstRun = true;
};

// The run table that spreads |target - rate| / 100 events evenly over
// rate / 100 input frames; returns the number of runs (at most 400).
uint32_t EvenSpreadRuns(uint32_t rate, uint32_t target, uint8_t* runs);

// Chooses the direction, loads the pair's table (or computes the even
// spread when there is none) and resets the position.
void RateChangeSetup(RateChanger* rc, uint32_t rate, uint32_t channels, uint32_t target);

// Convert whole sample frames of 16-bit samples; return the bytes written.
// The state carries over from call to call.
size_t RepeatRuns(RateChanger* rc, uint8_t* dst, const uint8_t* src, size_t bytes);
size_t DropRuns(RateChanger* rc, uint8_t* dst, const uint8_t* src, size_t bytes);

}  // namespace orv::audioenc
