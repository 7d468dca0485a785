// Motion estimation of the video encoder: the estimation of a whole GOP
// segment (an anchor, two B pictures and the next anchor) at 720x480 in
// every search mode, and the alternate-line list kernel on the diamond
// grids of the coarse search. (kernels_bench times each distance kernel on
// its check's first inputs.)
// bench-link: venc_motion
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "motion/distance.h"
#include "motion/motion.h"
#include "win32/system.h"

namespace {

using namespace venc;

std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// A segment of four 720x480 pictures of a smooth texture moving by
// (3, -2) half samples a picture.
struct Segment {
  static constexpr int kW = 720, kH = 480, kCols = 45, kRows = 30, kFrames = 4;
  std::vector<std::vector<uint8_t>> planes;
  std::array<FrameStoreEntry, kFrames> entries{};
  std::vector<std::vector<int32_t>> storage;
  std::array<std::array<int32_t*, kMotionArraysPerEntry>, kFrames> arrays{};
  std::array<uint32_t, kFrames> repeat{};

  Segment() {
    const int canvas = 800;
    std::vector<uint8_t> noise = Noise(size_t(canvas) * canvas, 3);
    std::vector<int> smooth(noise.size());
    for (int y = 1; y + 1 < canvas; ++y)
      for (int x = 1; x + 1 < canvas; ++x) {
        int s = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) s += noise[size_t(y + dy) * canvas + x + dx];
        smooth[size_t(y) * canvas + x] = s;
      }
    for (int i = 0; i < kFrames; ++i) {
      planes.emplace_back(size_t(kW) * kH);
      const int hx = 3 * i, hy = -2 * i;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const int fx = 40 + x + (hx >> 1), fy = 40 + y + (hy >> 1);
          int v = smooth[size_t(fy) * canvas + fx] + smooth[size_t(fy) * canvas + fx + (hx & 1)];
          planes[i][size_t(y) * kW + x] = uint8_t((v / 9 + 1) >> 1);
        }
      entries[i] = FrameStoreEntry{nullptr, 0, kW, kH, planes[i].data()};
    }
    storage.assign(kFrames * kMotionArraysPerEntry, std::vector<int32_t>(kCols * kRows + 1));
    for (int i = 0; i < kFrames; ++i)
      for (int k = 0; k < kMotionArraysPerEntry; ++k) arrays[i][k] = storage[i * kMotionArraysPerEntry + k].data();
  }
};

// range(0): MCMode 1 to 3; range(1): field prediction.
void BM_SegmentMotion720x480(benchmark::State& state) {
  static Segment seg;
  const uint32_t mode = uint32_t(state.range(0)), field = uint32_t(state.range(1));
  SegmentMotion s{};
  s.pictures = seg.entries.data();
  s.arrays = reinterpret_cast<int32_t* const(*)[kMotionArraysPerEntry]>(seg.arrays.data());
  s.frames = 4;
  s.bCount = 2;
  s.repeatCodes = seg.repeat.data();
  s.mbColumns = Segment::kCols;
  s.mbRows = Segment::kRows;
  s.searchArea = 31;
  s.halfPel = 1;
  s.fieldPrediction = field;
  s.runningPredictor = mode >= 2;
  s.previousPredictor = 1;
  s.coarseGrid = mode != 2;
  s.codedWidth = Segment::kW;
  s.codedHeight = Segment::kH;
  SelectMotionSearch(field, s.coarseGrid);
  for (auto _ : state) {
    EstimateSegmentMotionFwd(s);
    EstimateSegmentMotionBwd(s);
  }
  // Three new frames a segment.
  state.counters["fps"] = benchmark::Counter(3.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SegmentMotion720x480)
    ->ArgsProduct({{1, 2, 3}, {0, 1}})
    ->ArgNames({"MCMode", "field"})
    ->Unit(benchmark::kMillisecond);

// The alternate-line list kernel over every interior macroblock of the
// segment's second picture against its first: the diamond grid of the
// forward coarse search (candidates 2 apart on rows 2 apart) or of the
// backward one (3 and 3), `rows` rows long, its rows shortened at both ends
// by the row step per row away from the centre, with the bound the biased
// centre gives. range(0): 0 portable, 1 the processor's kernels; range(1):
// the step; range(2): rows. Items are candidates.
void BM_AltLinesList(benchmark::State& state) {
  static Segment seg;
  DistanceKernels k;
  InitDistanceKernels(&k, state.range(0) ? OrvCpuFeatures() : 0);
  const int32_t step = int32_t(state.range(1)), rows = int32_t(state.range(2));
  const int32_t w = Segment::kW, reach = rows / 2 * step;
  std::vector<int32_t> place;
  for (int32_t row = 0; row < rows; ++row) {
    const int32_t j = (row + 1) / 2, dy = (row & 1) ? -j * step : j * step;
    for (int32_t dx = -(reach - j * step); dx <= reach - j * step; dx += step)
      if (dx != 0 || dy != 0) place.push_back(dy * w + dx);
  }
  struct Block {
    const uint8_t* ref;
    const uint8_t* cur;
    uint32_t bound;
  };
  std::vector<Block> blocks;
  const int32_t margin = (reach + 15) / 16 + 1;
  for (int32_t my = margin; my < Segment::kRows - margin; ++my)
    for (int32_t mx = margin; mx < Segment::kCols - margin; ++mx) {
      const uint8_t* ref = seg.planes[0].data() + (16 * my) * w + 16 * mx;
      const uint8_t* cur = seg.planes[1].data() + (16 * my) * w + 16 * mx;
      const uint32_t centre = k.sadAltLines16x16(w, ref, cur);
      blocks.push_back({ref, cur, centre > 96 ? centre - 96 : 0});
    }
  std::vector<uint32_t> out(place.size());
  const int32_t n = int32_t(place.size());
  for (auto _ : state)
    for (const Block& b : blocks)
      benchmark::DoNotOptimize(k.sadAltLines16x16List(w, b.ref, b.cur, place.data(), n, b.bound, out.data()));
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(blocks.size()) * n);
}
BENCHMARK(BM_AltLinesList)
    ->ArgsProduct({{0, 1}, {2, 3}, {8, 20}})
    ->ArgNames({"simd", "step", "rows"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
