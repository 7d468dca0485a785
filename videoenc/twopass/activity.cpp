// Activity and luma statistics of macroblock entries: portable versions and
// the table the analysis calls through.
#include "twopass/twopass.h"

#include "twopass/activity_groups.h"
#include "win32/system.h"

namespace venc {

namespace {

// Sum of |x - m| over a group of 8 rows of 8 words, m the group's mean
// rounded: (sum + 32) >> 6.
uint32_t GroupActivity(const int16_t* const* rows) {
  // Cannot overflow: 64 words of magnitude 32768 sum to 2^21 at most.
  int32_t sum = 0;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) sum += rows[r][c];
  // The shift rounds down after the bias, so halves go up: a sum of 96 (mean 1.5) gives 2, and -96
  // gives -1. Division would treat negative sums differently and part from the SSE2 kernel.
  const int32_t mean = (sum + 32) >> 6;
  uint32_t activity = 0;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      const int32_t d = rows[r][c] - mean;
      activity += static_cast<uint32_t>(d < 0 ? -d : d);
    }
  return activity;
}

}  // namespace

uint32_t BlockActivityLumaC(const int16_t* entry) { return activity::Luma<GroupActivity>(entry); }
uint32_t BlockActivityChromaC(const int16_t* entry) { return activity::Chroma<GroupActivity>(entry); }
uint32_t BlockActivityLumaFieldC(const int16_t* entry) { return activity::LumaField<GroupActivity>(entry); }

LumaStatistics LumaStatisticsC(const int16_t* entry) {
  // Unsigned, so that a large total wraps instead of overflowing a signed integer. One square is
  // at most 2^30, but 256 of them can pass 32 bits, and the SSE2 lanes wrap alike.
  uint32_t sum = 0, sad = 0, ssq = 0;
  for (int i = 0; i < 256; ++i) {
    const int32_t x = entry[i];
    sum += static_cast<uint32_t>(x);
    sad += static_cast<uint32_t>(x < 0 ? -x : x);
    ssq += static_cast<uint32_t>(x * x);
  }
  return LumaStatistics{static_cast<int32_t>(sum), static_cast<int32_t>(sad), static_cast<int32_t>(ssq)};
}

void InitActivityKernels(ActivityKernels* k, uint32_t cpuFeatures) {
  k->blockActivityLuma = BlockActivityLumaC;
  k->blockActivityChroma = BlockActivityChromaC;
  k->blockActivityLumaField = BlockActivityLumaFieldC;
  k->lumaStatistics = LumaStatisticsC;
  // The portable kernels are set first, so each slot is filled whatever the mask; this branch then
  // replaces all four together.
  if (cpuFeatures & ORV_CPU_SSE2) {
    k->blockActivityLuma = BlockActivityLumaSse2;
    k->blockActivityChroma = BlockActivityChromaSse2;
    k->blockActivityLumaField = BlockActivityLumaFieldSse2;
    k->lumaStatistics = LumaStatisticsSse2;
  }
}

const ActivityKernels& ActiveActivityKernels() {
  // Built once, on the first call, and the same table is returned from then on.
  static const ActivityKernels kernels = [] {
    ActivityKernels k;
    InitActivityKernels(&k, OrvCpuFeatures());
    return k;
  }();
  return kernels;
}

}  // namespace venc
