/*
 * Changes the rate by writing a sample frame twice, or skipping it, at the end of each run. Run
 * tables are computed and registered at load; RateChangeSetup copies one into the RateChanger, or
 * computes it when the lookup fails. Both public converters share one loop that takes its
 * direction from the state, not from the function called. Setup must come first; position and
 * counter then persist, so input may be split between calls at any frame boundary.
 */
#include "ratechange.h"

#include <cstring>
#include <vector>

#include "resources.h"
#include "win32/win32.h"

namespace orv::audioenc {

namespace {

struct RunTableName {
  const char* name;
  uint32_t from, to;
  // Zero bytes stored after the runs. They lie beyond runCount, so setup leaves them out: 32000 to
  // 44100 stores 121 runs and 2 zeros, 123 bytes.
  uint32_t trailingZeros;
};

// The run tables this build carries. The real-time build converts only
// towards 44.1 kHz.
constexpr RunTableName kRunTables[] = {
    {"DACHANGE32", 32000, 44100, 2},
    {"DACHANGE48", 48000, 44100, 2},
#ifndef ORV_AUDIOENC_RT
    {"A41TO48CONV", 44100, 48000, 0},
    {"A32TO48CONV", 32000, 48000, 0},
    {"A41TO32CONV", 44100, 32000, 0},
    {"A48TO32CONV", 48000, 32000, 0},
#endif
};
constexpr size_t kRunTableCount = sizeof kRunTables / sizeof kRunTables[0];

const char g_anchor = 0;

// The stored tables are the even spread of their pair; they are made once
// when the library is loaded and registered as "BIN" resources.
struct RunTableRegistrar {
  std::vector<uint8_t> data[kRunTableCount];
  RunTableRegistrar() {
    for (size_t i = 0; i < kRunTableCount; ++i) {
      uint8_t runs[400];
      uint32_t n = EvenSpreadRuns(kRunTables[i].from, kRunTables[i].to, runs);
      data[i].assign(runs, runs + n);
      data[i].resize(n + kRunTables[i].trailingZeros, 0);
      OrvRegisterResource(&g_anchor, "BIN", kRunTables[i].name, data[i].data(), static_cast<DWORD>(data[i].size()));
    }
  }
  ~RunTableRegistrar() { OrvUnregisterResources(&g_anchor); }
};
RunTableRegistrar g_runTables;

const char* TableFor(uint32_t rate, uint32_t target) {
  for (const auto& t : kRunTables)
    if (t.from == rate && t.to == target) return t.name;
  return nullptr;
}

}  // namespace

uint32_t EvenSpreadRuns(uint32_t rate, uint32_t target, uint8_t* runs) {
  const uint32_t diff = target > rate ? target - rate : rate - target;
  uint32_t count = diff / 100;
  if (count > 400) count = 400;
  if (count == 0) return 0;
  const bool repeat = rate < target;
  const float base = static_cast<float>(rate / 100);
  const float per = base / static_cast<float>(count);
  int32_t prev = 1;
  for (uint32_t i = 0; i < count; ++i) {
    float v = per * static_cast<float>(i + 1) + 0.5f;
    int16_t e = static_cast<int16_t>(static_cast<int32_t>(v));
    runs[i] = static_cast<uint8_t>(e - prev);
    // A dropped frame belongs to no run, so the next run starts one frame later. 48000 to 44100
    // drops 39 of 480 frames; the first two, at 12 and 25, give runs 11 and 12.
    prev = repeat ? e : e + 1;
  }
  // Makes up for prev starting at 1, so that repeat runs sum to rate / 100: for 44100 to 48000 the
  // first becomes 11 and the total 441.
  if (repeat) runs[0] = static_cast<uint8_t>(runs[0] + 1);
  return count;
}

void RateChangeSetup(RateChanger* rc, uint32_t rate, uint32_t channels, uint32_t target) {
  *rc = RateChanger{};
  rc->rate = rate;
  rc->channels = channels;
  rc->frameBytes = 2 * channels;
  const uint32_t diff = target > rate ? target - rate : rate - target;
  // Equal rates give 0 runs, and Convert then writes nothing.
  rc->runCount = diff / 100 > 400 ? 400 : diff / 100;
  rc->repeat = rate < target;
  uint32_t size = 0;
  const unsigned char* table = nullptr;
  if (const char* name = TableFor(rate, target)) table = LockBinResource(name, &size);
  if (table && size >= rc->runCount) {
    std::memcpy(rc->runs, table, rc->runCount);
  } else {
    EvenSpreadRuns(rate, target, rc->runs);
  }
}

namespace {

// Loads the counter from the run at the current position and moves on.
inline void NextRun(RateChanger* rc, bool first) {
  uint32_t r = rc->runs[rc->position];
  // A doubled frame counts as the first of its new run. The opening run has none, so it is one
  // shorter: 11 loads 10, and frame 11 is the first doubled.
  rc->counter = first && rc->repeat && r > 0 ? r - 1 : r;
  rc->position = rc->position + 1 >= rc->runCount ? 0 : rc->position + 1;
}

// When repeating, dst needs room for the extra frames and must not overlap src. A partial frame at
// the end of src is ignored.
size_t Convert(RateChanger* rc, uint8_t* dst, const uint8_t* src, size_t bytes) {
  const uint32_t fb = rc->frameBytes;
  if (fb == 0 || rc->runCount == 0) return 0;
  const size_t frames = bytes / fb;
  uint8_t* out = dst;
  for (size_t i = 0; i < frames; ++i) {
    const uint8_t* f = src + i * fb;
    if (rc->firstRun) {
      NextRun(rc, true);
      rc->firstRun = false;
    } else if (rc->counter == 0) {
      // The end of a run: the next frame is written twice, or skipped.
      NextRun(rc, false);
      if (rc->repeat) {
        std::memcpy(out, f, fb);
        out += fb;
      } else {
        continue;
      }
    }
    std::memcpy(out, f, fb);
    out += fb;
    if (rc->counter > 0) --rc->counter;
  }
  return static_cast<size_t>(out - dst);
}

}  // namespace

size_t RepeatRuns(RateChanger* rc, uint8_t* dst, const uint8_t* src, size_t bytes) { return Convert(rc, dst, src, bytes); }
size_t DropRuns(RateChanger* rc, uint8_t* dst, const uint8_t* src, size_t bytes) { return Convert(rc, dst, src, bytes); }

}  // namespace orv::audioenc
