// Portable distance kernels and the kernel table.
#include "motion/distance.h"

#include <cstdlib>

#include "motion/distance_internal.h"
#include "win32/system.h"

namespace venc {

namespace {

// Samples widen to int before the subtraction, so 3 against 10 gives -7 and adds 7; a row adds at
// most 16 * 255 = 4080.
inline uint32_t RowSad(const uint8_t* r, const uint8_t* c) {
  uint32_t s = 0;
  for (int x = 0; x < 16; ++x) s += static_cast<uint32_t>(std::abs(int(r[x]) - int(c[x])));
  return s;
}

// Whole-sample SADs over `rows` rows `step` pitches apart: 16 frame lines or
// the 8 lines of one field.
template <int rows, int step>
uint32_t Sad(int32_t pitch, const uint8_t* ref, const uint8_t* cur) {
  uint32_t total = 0;
  for (int y = 0; y < rows; ++y) total += RowSad(ref + step * y * pitch, cur + step * y * pitch);
  return total;
}

// The sum never shrinks, so once it reaches best the remaining rows cannot bring it back below.
// With best 100 and row sums 60 and 50, the second row returns 110.
template <int rows, int step>
uint32_t SadBounded(int32_t pitch, const uint8_t* ref, const uint8_t* cur, uint32_t best) {
  uint32_t total = 0;
  for (int y = 0; y < rows; ++y) {
    total += RowSad(ref + step * y * pitch, cur + step * y * pitch);
    if (total >= best) return total;
  }
  return total;
}

uint32_t SadAltLines16x16(int32_t pitch, const uint8_t* ref, const uint8_t* cur) {
  return Sad<8, 2>(pitch, ref, cur) >> 1;
}

uint32_t SadAltLines16x16Bounded(int32_t pitch, const uint8_t* ref, const uint8_t* cur, uint32_t best) {
  // Doubling in 64 bits keeps a very large best from wrapping to a small limit. The raw sum
  // reaches 2 * best exactly when its half reaches best: for best 50, a sum of 99 halves to 49 and
  // goes on, while 100 stops.
  const uint64_t limit = 2ull * best;
  uint32_t total = 0;
  for (int pair = 0; pair < 4; ++pair) {
    const int y = 4 * pair;
    total += RowSad(ref + y * pitch, cur + y * pitch);
    total += RowSad(ref + (y + 2) * pitch, cur + (y + 2) * pitch);
    // The last pair needs no test, since the same halved total is returned either way.
    if (pair < 3 && total >= limit) return total >> 1;
  }
  return total >> 1;
}

// Half-sample kernels over `rows` rows `step` pitches apart.
template <int rows, int step>
uint32_t HalfPel2(const uint8_t* cur, const uint8_t* p, const uint8_t* q, int32_t pitch, uint32_t best) {
  const intptr_t stride = intptr_t(sad::HalfPelPitch(pitch)) * step;
  uint32_t total = 0;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < 16; ++x) {
      const int pred = (p[x] + q[x] + 1) >> 1;
      total += static_cast<uint32_t>(std::abs(int(cur[x]) - pred));
    }
    // The extra 1 puts a tie above best: a partial sum of 300 against best 300 returns 301. This
    // also applies after the last row, so a result is the exact sum only when it is below best.
    if (total >= best) return total + 1;
    cur += stride;
    p += stride;
    q += stride;
  }
  return total;
}

// All four samples are summed before one rounding. Samples 1, 0, 0, 0 give (1 + 2) >> 2 = 0,
// whereas averaging rounded pairs twice would give 1.
template <int rows, int step>
uint32_t HalfPel4(const uint8_t* cur, const uint8_t* p, int32_t pitch, uint32_t best) {
  const intptr_t stride = intptr_t(sad::HalfPelPitch(pitch)) * step;
  uint32_t total = 0;
  for (int y = 0; y < rows; ++y) {
    const uint8_t* n = p + stride;
    for (int x = 0; x < 16; ++x) {
      const int pred = (p[x] + p[x + 1] + n[x] + n[x + 1] + 2) >> 2;
      total += static_cast<uint32_t>(std::abs(int(cur[x]) - pred));
    }
    if (total >= best) return total + 1;
    cur += stride;
    p += stride;
  }
  return total;
}

int32_t AltLinesList(int32_t pitch, const uint8_t* ref, const uint8_t* cur, const int32_t* offsets, int32_t count,
                     uint32_t bound, uint32_t* out) {
  int32_t first = count;
  for (int32_t i = 0; i < count; ++i) {
    out[i] = SadAltLines16x16(pitch, ref + offsets[i], cur);
    // first == count means none found yet, so later hits leave the index alone; the loop still
    // runs on because every out entry must be filled.
    if (out[i] < bound && first == count) first = i;
  }
  return first;
}

// A row of candidates through the bounded kernel of their kind.
template <SadBoundedFn kBounded>
void Row(int32_t pitch, const uint8_t* ref, const uint8_t* cur, int32_t step, int32_t count, uint32_t bound,
         int32_t tighten, uint32_t* out) {
  for (int32_t i = 0; i < count; ++i) {
    out[i] = kBounded(pitch, ref + intptr_t(i) * step, cur, bound);
    // With bound 500 and a first distance of 400, the next candidate is measured against 400 and
    // may stop there. An equal distance leaves the bound as it is.
    if (tighten && out[i] < bound) bound = out[i];
  }
}

int32_t FirstBelow(const uint32_t* values, int32_t count, uint32_t bound) {
  for (int32_t i = 0; i < count; ++i)
    if (values[i] < bound) return i;
  return count;
}

void PrefetchBlockRows(int32_t pitch, const uint8_t* address) {
  for (int y = 0; y < 8; y += 2) __builtin_prefetch(address + intptr_t(y) * pitch, 0, 0);
}

void PrefetchWindowRows(int32_t pitch, const uint8_t* address) {
  for (int y = 0; y < 16; y += 2) __builtin_prefetch(address + intptr_t(y) * pitch, 0, 3);
}

}  // namespace

void InitDistanceKernels(DistanceKernels* k, uint32_t cpuFeatures) {
  k->sad16x16 = Sad<16, 1>;
  k->sad16x16Bounded = SadBounded<16, 1>;
  k->sadField16x8 = Sad<8, 2>;
  k->sadField16x8Bounded = SadBounded<8, 2>;
  k->sadAltLines16x16 = SadAltLines16x16;
  k->sadAltLines16x16Bounded = SadAltLines16x16Bounded;
  k->sadHalfPel2 = HalfPel2<16, 1>;
  k->sadHalfPel4 = HalfPel4<16, 1>;
  k->sadFieldHalfPel2 = HalfPel2<8, 2>;
  k->sadFieldHalfPel4 = HalfPel4<8, 2>;
  // The bounded kernel is fixed as a template argument, so replacing sad16x16Bounded in the table
  // does not change what this row function calls.
  k->sad16x16Row = Row<SadBounded<16, 1>>;
  k->sadField16x8Row = Row<SadBounded<8, 2>>;
  k->sadAltLines16x16List = AltLinesList;
  k->prefetchBlockRows = PrefetchBlockRows;
  k->prefetchWindowRows = PrefetchWindowRows;
  k->firstBelow = FirstBelow;
  // This must come after the portable assignments, which would otherwise overwrite the SSE2
  // entries.
  if (cpuFeatures & ORV_CPU_SSE2) sad::InstallSse2DistanceKernels(k);
}

namespace {
const DistanceKernels* g_kernelOverride = nullptr;
}  // namespace

// Only the pointer is kept, so the caller's table must outlive its use here.
void OverrideDistanceKernels(const DistanceKernels* k) { g_kernelOverride = k; }
bool DistanceKernelsOverridden() { return g_kernelOverride != nullptr; }

const DistanceKernels& ActiveDistanceKernels() {
  if (g_kernelOverride) return *g_kernelOverride;
  // Built once, on the first call that finds no override; later calls return the same table.
  static const DistanceKernels table = [] {
    DistanceKernels k;
    InitDistanceKernels(&k, OrvCpuFeatures());
    return k;
  }();
  return table;
}

}  // namespace venc
