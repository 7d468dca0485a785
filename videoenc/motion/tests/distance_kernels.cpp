// The distance kernels for the kernel-check harness: blocks of random and
// extreme planes at every alignment of the reference and the current block,
// with bounds around the full distance and half-sample partners on every
// side; rows of candidates in every direction, with and without tightening.
#include <algorithm>
#include <cstdlib>

#include "motion/distance.h"
#include "videoenc/tests/kernel_cases.h"
#include "win32/system.h"

namespace venc::test {

using namespace orv::test::kernels;

namespace {

// An odd pitch: successive rows start at every alignment. Blocks start at
// row 8 of 40, so that the half-sample kernels may reach a row up.
constexpr int kPitch = 67, kRows = 40;

struct Blocks {
  const uint8_t* ref;
  const uint8_t* cur;
  explicit Blocks(Trial& t) {
    const uint8_t* r = t.Buffer<uint8_t>("reference plane", kPitch * kRows, t.Each(kFills), 0, 255);
    const uint8_t* c = t.Buffer<uint8_t>("current plane", kPitch * kRows, t.Each(kFills), 0, 255);
    ref = r + 8 * kPitch + t.Each(16);
    cur = c + 8 * kPitch + t.Each(16);
  }
  // The 16 x 16 distance, the scale the bounds are taken from.
  uint32_t Full() const {
    uint32_t sum = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) sum += uint32_t(std::abs(ref[y * kPitch + x] - cur[y * kPitch + x]));
    return sum;
  }
};

// Calls `sad(best)` with bounds below, at and above the full distance, the
// extremes and one at random.
template <typename Sad>
void EveryBound(Trial& t, const Blocks& b, Sad sad) {
  const uint32_t full = b.Full();
  for (uint32_t best : {0u, 1u, full / 3, full / 2, full, full + 1, 65280u, 0xFFFFFFFFu, uint32_t(t.Random(0, 69999))})
    t.Call([&] { return sad(best); });
}

// A row of up to six candidates from the block at row 16, column 16 + 0..15
// of a plane of 48 rows: one, two or three samples apart either way, or one
// or two lines up or down.
template <typename Measure>
void RowCase(Trial& t, Measure measure) {
  constexpr int kRowRows = 48;
  const uint8_t* r = t.Buffer<uint8_t>("reference plane", kPitch * kRowRows, t.Each(kFills), 0, 255);
  const uint8_t* c = t.Buffer<uint8_t>("current plane", kPitch * kRowRows, t.Each(kFills), 0, 255);
  const uint8_t* ref = r + 16 * kPitch + 16 + t.Random(0, 15);
  const uint8_t* cur = c + 16 * kPitch + t.Random(0, 15);
  const int32_t step = t.Each({1, 2, 3, -1, -2, -3, kPitch, -kPitch, 2 * kPitch, -2 * kPitch});
  const int32_t count = int32_t(t.Random(1, 6));
  const int32_t tighten = t.Each(2);
  uint32_t full = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) full += uint32_t(std::abs(ref[y * kPitch + x] - cur[y * kPitch + x]));
  uint32_t* out = t.Output<uint32_t>("out", 6);
  for (uint32_t bound : {0u, 1u, full / 3, full / 2, full, full + 1, 65280u, 0xFFFFFFFFu, uint32_t(t.Random(0, 69999))})
    t.Call([&] { measure(ref, cur, step, count, bound, tighten, out); });
}

// A list of one to nine candidates (odd counts end on a single one), or up
// to 40, anywhere in a plane of 48 rows, with bounds at, below and above the
// distance of one of them and at the extremes.
void ListCase(Trial& t, SadListFn list) {
  constexpr int kListRows = 48, kMost = 40;
  const uint8_t* r = t.Buffer<uint8_t>("reference plane", kPitch * kListRows, t.Each(kFills), 0, 255);
  const uint8_t* c = t.Buffer<uint8_t>("current plane", kPitch * kListRows, t.Each(kFills), 0, 255);
  const uint8_t* cur = c + t.Random(0, kListRows - 16) * kPitch + t.Random(0, kPitch - 16);
  const int32_t count = int32_t(t.Each(2) ? t.Random(1, 9) : t.Random(10, kMost));
  int32_t* offsets = t.Buffer<int32_t>("offsets", kMost, Fill::kLow, 0, 0);
  for (int32_t i = 0; i < count; ++i)
    offsets[i] = int32_t(t.Random(0, kListRows - 15) * kPitch + t.Random(0, kPitch - 16));
  const uint8_t* one = r + offsets[t.Random(0, count - 1)];
  uint32_t d = 0;
  for (int y = 0; y < 16; y += 2)
    for (int x = 0; x < 16; ++x) d += uint32_t(std::abs(one[y * kPitch + x] - cur[y * kPitch + x]));
  d >>= 1;
  uint32_t* out = t.Output<uint32_t>("out", kMost);
  for (uint32_t bound : {0u, 1u, d - 1, d, d + 1, 16320u, 0xFFFFFFFFu, uint32_t(t.Random(0, 17000))})
    t.Call([&] { return list(kPitch, r, cur, offsets, count, bound, out); });
}

// Up to 40 values, small (distances) or spanning the whole unsigned range,
// ending where the buffer ends (so at every alignment), with bounds at, just
// above and below one of them and at the extremes.
void FirstBelowCase(Trial& t, FirstBelowFn first) {
  const int32_t count = int32_t(t.Random(0, 40));
  const uint32_t high = t.Each({16320u, 0xFFFFFFFFu});
  const uint32_t* values =
      t.Buffer<uint32_t>("values", size_t(std::max(count, 1)), t.Each(kFills), 0u, high, Place::Fenced());
  const uint32_t one = values[t.Random(0, std::max(count, 1) - 1)];
  for (uint32_t bound : {0u, 1u, one - 1, one, one + 1, 16320u, 0x80000000u, 0xFFFFFFFFu})
    t.Call([&] { return first(values, count, bound); });
}

}  // namespace

KernelFamily DistanceKernelFamily() {
  Family<DistanceKernels> f("videoenc distance", InitDistanceKernels);
  f.Active(ActiveDistanceKernels);
  const struct {
    const char* name;
    SadFn& fn;
  } plain[] = {{"sad16x16", f.table.sad16x16},
               {"sadField16x8", f.table.sadField16x8},
               {"sadAltLines16x16", f.table.sadAltLines16x16}};
  for (const auto& s : plain)
    f.Add(s.name, s.fn, [](Trial& t, SadFn sad) {
       const Blocks b(t);
       t.Call([&] { return sad(kPitch, b.ref, b.cur); });
     }).Simd(ORV_CPU_SSE2);
  const struct {
    const char* name;
    SadBoundedFn& fn;
  } bounded[] = {{"sad16x16Bounded", f.table.sad16x16Bounded},
                 {"sadField16x8Bounded", f.table.sadField16x8Bounded},
                 {"sadAltLines16x16Bounded", f.table.sadAltLines16x16Bounded}};
  for (const auto& s : bounded)
    f.Add(s.name, s.fn, [](Trial& t, SadBoundedFn sad) {
       const Blocks b(t);
       EveryBound(t, b, [&](uint32_t best) { return sad(kPitch, b.ref, b.cur, best); });
     }).Simd(ORV_CPU_SSE2);
  for (auto* slot : {&f.table.sad16x16Row, &f.table.sadField16x8Row})
    f.Add(slot == &f.table.sad16x16Row ? "sad16x16Row" : "sadField16x8Row", *slot,
          [](Trial& t, SadRowBoundedFn row) {
            RowCase(t, [&](const uint8_t* ref, const uint8_t* cur, int32_t step, int32_t count, uint32_t bound,
                           int32_t tighten, uint32_t* out) { row(kPitch, ref, cur, step, count, bound, tighten, out); });
          })
        .Simd(ORV_CPU_SSE2)
        .Repeat(4);
  f.Add("sadAltLines16x16List", f.table.sadAltLines16x16List, ListCase).Simd(ORV_CPU_SSE2).Repeat(8);
  f.Add("firstBelow", f.table.firstBelow, FirstBelowCase).Simd(ORV_CPU_SSE2).Repeat(8);
  // The second half-sample partner above, left, right or below (two rows
  // for the field kernels).
  f.Add("sadHalfPel2", f.table.sadHalfPel2, [](Trial& t, SadHalfPel2Fn sad) {
     const Blocks b(t);
     for (int q : {-kPitch, -1, 1, kPitch})
       EveryBound(t, b, [&](uint32_t best) { return sad(b.cur, b.ref, b.ref + q, kPitch, best); });
   }).Simd(ORV_CPU_SSE2);
  f.Add("sadFieldHalfPel2", f.table.sadFieldHalfPel2, [](Trial& t, SadHalfPel2Fn sad) {
     const Blocks b(t);
     for (int q : {-kPitch, -1, 1, kPitch})
       EveryBound(t, b, [&](uint32_t best) { return sad(b.cur, b.ref, b.ref + 2 * q, kPitch, best); });
   }).Simd(ORV_CPU_SSE2);
  // Only the low 16 bits of the pitch count.
  for (auto* slot : {&f.table.sadHalfPel4, &f.table.sadFieldHalfPel4})
    f.Add(slot == &f.table.sadHalfPel4 ? "sadHalfPel4" : "sadFieldHalfPel4", *slot, [](Trial& t, SadHalfPel4Fn sad) {
       const Blocks b(t);
       for (int32_t pitch : {kPitch, kPitch + 0x10000})
         EveryBound(t, b, [&](uint32_t best) { return sad(b.cur, b.ref, pitch, best); });
     }).Simd(ORV_CPU_SSE2);
  // Cache hints: nothing to compare but that they write nothing.
  for (auto* slot : {&f.table.prefetchBlockRows, &f.table.prefetchWindowRows})
    f.Add(slot == &f.table.prefetchBlockRows ? "prefetchBlockRows" : "prefetchWindowRows", *slot,
          [](Trial& t, PrefetchFn prefetch) {
            const Blocks b(t);
            t.Call([&] { prefetch(kPitch, b.cur); });
          })
        .Simd(ORV_CPU_SSE2);
  return f;
}

}  // namespace venc::test
