// Activity and luma statistics of macroblock entries: portable versions and
// the table the analysis calls through.
#include "twopass/twopass.h"

#include "win32/system.h"

namespace venc {

namespace {

// Sum of |x - m| over a group of 8 rows of 8 words, m the group's mean
// rounded: (sum + 32) >> 6.
uint32_t GroupActivity(const int16_t* const* rows) {
  int32_t sum = 0;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) sum += rows[r][c];
  const int32_t mean = (sum + 32) >> 6;
  uint32_t activity = 0;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      const int32_t d = rows[r][c] - mean;
      activity += static_cast<uint32_t>(d < 0 ? -d : d);
    }
  return activity;
}

uint32_t BlockActivity(const int16_t* block) {
  const int16_t* rows[8];
  for (int r = 0; r < 8; ++r) rows[r] = block + 8 * r;
  return GroupActivity(rows);
}

}  // namespace

uint32_t BlockActivityLumaC(const int16_t* entry) {
  uint32_t total = 0;
  for (int b = 0; b < 4; ++b) total += BlockActivity(entry + 64 * b);
  return total;
}

uint32_t BlockActivityChromaC(const int16_t* entry) {
  return BlockActivity(entry + 256) + BlockActivity(entry + 320);
}

// Groups by field lines: the even lines of blocks 0 and 1, of blocks 2 and
// 3, then the odd lines of the same pairs.
uint32_t BlockActivityLumaFieldC(const int16_t* entry) {
  uint32_t total = 0;
  for (int parity = 0; parity < 2; ++parity)
    for (int pair = 0; pair < 2; ++pair) {
      const int16_t* left = entry + 128 * pair;
      const int16_t* right = left + 64;
      const int16_t* rows[8];
      for (int k = 0; k < 4; ++k) {
        rows[2 * k] = left + 8 * (2 * k + parity);
        rows[2 * k + 1] = right + 8 * (2 * k + parity);
      }
      total += GroupActivity(rows);
    }
  return total;
}

LumaStatistics LumaStatisticsC(const int16_t* entry) {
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
  if (cpuFeatures & ORV_CPU_SSE2) {
    k->blockActivityLuma = BlockActivityLumaSse2;
    k->blockActivityChroma = BlockActivityChromaSse2;
    k->blockActivityLumaField = BlockActivityLumaFieldSse2;
    k->lumaStatistics = LumaStatisticsSse2;
  }
}

const ActivityKernels& ActiveActivityKernels() {
  static const ActivityKernels kernels = [] {
    ActivityKernels k;
    InitActivityKernels(&k, OrvCpuFeatures());
    return k;
  }();
  return kernels;
}

}  // namespace venc
