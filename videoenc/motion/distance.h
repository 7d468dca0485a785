// Block-matching distance kernels of motion estimation: sums of absolute
// differences (SAD) of 8-bit luma blocks 16 samples wide, between a block of
// the reference picture and a block of the current picture that share one
// line pitch.
//
// A bounded kernel takes `best`, the smallest distance a search has found so
// far, and may stop early; whenever it stops early its result is at least
// `best`, so a caller that keeps a candidate only when the result is below
// `best` decides exactly as it would with the full sums.
#pragma once

#include <cstdint>

namespace venc {

// (pitch, reference, current)
typedef uint32_t (*SadFn)(int32_t pitch, const uint8_t* ref, const uint8_t* cur);
// (pitch, reference, current, best)
typedef uint32_t (*SadBoundedFn)(int32_t pitch, const uint8_t* ref, const uint8_t* cur, uint32_t best);
// (current, p, q, pitch, best): against (p + q + 1) >> 1.
typedef uint32_t (*SadHalfPel2Fn)(const uint8_t* cur, const uint8_t* p, const uint8_t* q, int32_t pitch,
                                  uint32_t best);
// (current, p, pitch, best): against the four-point average at p.
typedef uint32_t (*SadHalfPel4Fn)(const uint8_t* cur, const uint8_t* p, int32_t pitch, uint32_t best);
// (pitch, reference, current, step, count, bound, tighten, out): a row of
// `count` candidates `step` bytes apart (negative: leftwards or upwards)
// against one current block, each as the matching bounded kernel gives it
// for the bound:
// exact when below it, at least the bound otherwise. With `tighten`, the
// bound drops to every distance found below it, so that a caller that keeps
// a candidate only when it beats its best (and takes that distance as its
// new best) decides as it would calling the bounded kernel once per
// candidate.
typedef void (*SadRowBoundedFn)(int32_t pitch, const uint8_t* ref, const uint8_t* cur, int32_t step,
                                int32_t count, uint32_t bound, int32_t tighten, uint32_t* out);
// (pitch, reference, current, offsets, count, bound, out): the alternate-line
// distances of the blocks at reference + offsets[i] against one current
// block, out[i] for i < count; returns the first i whose distance is below
// `bound`, count when none is.
typedef int32_t (*SadListFn)(int32_t pitch, const uint8_t* ref, const uint8_t* cur, const int32_t* offsets,
                             int32_t count, uint32_t bound, uint32_t* out);
// (values, count, bound): the first i < count whose values[i] is below
// `bound`; count when none is.
typedef int32_t (*FirstBelowFn)(const uint32_t* values, int32_t count, uint32_t bound);
// (pitch, address): cache hints, no effect on any result.
typedef void (*PrefetchFn)(int32_t pitch, const uint8_t* address);

// One family of distance kernels: portable versions first, then the SIMD
// overrides the processor allows.
struct DistanceKernels {
  // 16 x 16, rows pitch apart; 0 to 65280.
  SadFn sad16x16;
  // Stops after any row whose partial sum reaches best and returns it.
  SadBoundedFn sad16x16Bounded;
  // 16 x 8 field block: 8 rows 2 x pitch apart; 0 to 32640.
  SadFn sadField16x8;
  SadBoundedFn sadField16x8Bounded;
  // Rows 0, 2, .., 14 of a 16 x 16 block, summed and halved; 0 to 16320.
  SadFn sadAltLines16x16;
  // Tests the raw sum against 2 x best after rows 2, 6 and 10; returns the
  // partial sum halved.
  SadBoundedFn sadAltLines16x16Bounded;
  // Half-sample candidates over 16 rows (frame) or 8 rows 2 x pitch apart
  // (field). Stopped after a row whose partial sum reaches best, they return
  // the partial sum + 1. Only the low 16 bits of pitch count, as a signed
  // value. The four-point kernels read column 16 and the next row (field:
  // the next row of the same field).
  SadHalfPel2Fn sadHalfPel2;
  SadHalfPel4Fn sadHalfPel4;
  SadHalfPel2Fn sadFieldHalfPel2;
  SadHalfPel4Fn sadFieldHalfPel4;
  // Rows of candidates, bounded as the kernels above of their kind.
  SadRowBoundedFn sad16x16Row;
  SadRowBoundedFn sadField16x8Row;
  // Lists of candidates anywhere in the reference, the alternate-line
  // distance whole.
  SadListFn sadAltLines16x16List;
  // Rows 0, 2, 4, 6 of the current block, as data used once.
  PrefetchFn prefetchBlockRows;
  // Rows 0, 2, .., 14 of the reference window, as data to keep.
  PrefetchFn prefetchWindowRows;
  // The next candidate of a measured list below a search's best.
  FirstBelowFn firstBelow;
};

// Fills k for the processor features given (ORV_CPU_* bits).
void InitDistanceKernels(DistanceKernels* k, uint32_t cpuFeatures);
// The table the block searches use, filled from OrvCpuFeatures() on first use.
const DistanceKernels& ActiveDistanceKernels();
// Tests only: the searches use k instead (null: back to the processor's table),
// measuring candidate by candidate through its single-block kernels.
void OverrideDistanceKernels(const DistanceKernels* k);
// Whether a table of OverrideDistanceKernels is in use.
bool DistanceKernelsOverridden();

}  // namespace venc
