// Scene-change detection: the measure, the warm-up, the threshold of twice
// the running mean and the samples that enter the sum.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "input/convert.h"
#include "input/scenecut.h"
#include "win32/win32.h"

using namespace venc::input;

namespace {

// The measures of one picture of one macroblock: sum = 3 x measure.
uint32_t Step(SceneDetector& d, uint32_t measure) { return SceneCutStep(d, 3 * measure, 1); }

TEST(SceneCut, SequencesOfMeasures) {
  struct Case {
    const char* name;
    std::vector<uint32_t> measures;
    std::vector<uint32_t> cuts;
  };
  const Case cases[] = {
      {"warm-up never cuts", {400, 100000, 100000, 100000, 100000}, {0, 0, 0, 0, 0}},
      // Mean 400 after warm-up: 800 is not above twice the mean, 801 is.
      {"800 is no cut", {400, 400, 400, 400, 400, 800}, {0, 0, 0, 0, 0, 0}},
      {"801 is a cut", {400, 400, 400, 400, 400, 801}, {0, 0, 0, 0, 0, 1}},
      // Quiet pictures count as 400: a cut needs more than 800.
      {"quiet video", {10, 0, 50, 399, 200, 801}, {0, 0, 0, 0, 0, 1}},
      // After a cut five more calls warm up again, the first seeds the mean
      // (5000, 5000, 2700, 1550, 975, 687): 1374 is twice 687, no cut;
      // the mean is then 1030 and 2061 cuts.
      {"warm-up after a cut",
       {400, 400, 400, 400, 400, 5000, 5000, 400, 400, 400, 400, 1374, 2061},
       {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1}},
      {"cut after the second warm-up",
       {400, 400, 400, 400, 400, 5000, 400, 400, 400, 400, 400, 5000},
       {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}},
      // A repeated picture (measure 0) counts as the last measure again and
      // does not pull the mean down: 2000 stays no cut against a mean near 1000.
      {"repeats keep the mean", {1000, 1000, 1000, 1000, 1000, 0, 0, 0, 2000},
       {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"without repeats the same jump is a cut", {1000, 1000, 1000, 1000, 1000, 400, 400, 400, 2000},
       {0, 0, 0, 0, 0, 0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SceneDetector d{0, 0, kSceneMeasureFloor};
    for (size_t i = 0; i < c.measures.size(); ++i)
      EXPECT_EQ(Step(d, c.measures[i]), c.cuts[i]) << c.name << " at " << i;
  }
}

TEST(SceneCut, StateAfterWarmUpAndCut) {
  SceneDetector d{0, 0, kSceneMeasureFloor};
  Step(d, 1000);  // seeds 1000, then (1000 + 1000) >> 1
  EXPECT_EQ(d.runningMean, 1000u);
  EXPECT_EQ(d.warmUpCount, 1u);
  EXPECT_EQ(d.lastMeasure, 1000u);
  Step(d, 0);  // a repeat: 1000 again
  EXPECT_EQ(d.runningMean, 1000u);
  Step(d, 2001);
  EXPECT_EQ(d.runningMean, 1500u);
  for (int i = 0; i < 2; ++i) Step(d, 1500);
  EXPECT_EQ(Step(d, 3001), 1u);
  EXPECT_EQ(d.runningMean, 0u);
  EXPECT_EQ(d.warmUpCount, 0u);
  EXPECT_EQ(d.lastMeasure, kSceneMeasureFloor);
  // The measure divides by 3 x macroblocks, truncating.
  SceneDetector e{0, 0, kSceneMeasureFloor};
  SceneCutStep(e, 3 * 1350 * 700 + 4049, 1350);
  EXPECT_EQ(e.lastMeasure, 700u);
}

// Only the Y, Cb and Cr samples enter the sum, not the spare rows between
// the planes of a picture of 240 rows.
TEST(SceneCut, DifferenceCoversExactlyThePlanes) {
  for (auto [W, H] : {std::pair{16, 240}, std::pair{48, 32}, std::pair{720, 480}}) {
    const size_t bytes = PictureBytes(W, H);
    std::vector<uint8_t> a(bytes, 0), b(bytes, 255);
    const size_t luma = size_t(W) * PaddedRows(H);
    const size_t planes[3][2] = {{0, size_t(W) * H},
                                 {luma, size_t(W / 2) * (H / 2)},
                                 {luma + luma / 4, size_t(W / 2) * (H / 2)}};
    for (auto [at, n] : planes)
      for (size_t i = 0; i < n; ++i) {
        a[at + i] = uint8_t(i % 200);
        b[at + i] = uint8_t(i % 200 + (i & 1 ? 3 : 0));
      }
    uint64_t want = 0;
    for (auto [at, n] : planes) want += 3 * (n / 2);
    EXPECT_EQ(PictureAbsDifference(W, H, a.data(), b.data()), want) << W << "x" << H;
    EXPECT_EQ(PictureAbsDifference(W, H, b.data(), a.data()), want);
    EXPECT_EQ(PictureAbsDifference(W, H, a.data(), a.data()), 0u);
  }
}

}  // namespace
