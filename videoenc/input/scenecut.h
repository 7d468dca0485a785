// Scene-change detection: each new picture against the one buffered before
// it; a cut is a measure far above the running mean of recent measures.
#pragma once

#include <cstddef>
#include <cstdint>

namespace venc::input {

// The detector's state for one sequence (Begin: 0, 0, 400).
struct SceneDetector {
  uint32_t runningMean;  // 0: not seeded yet
  uint32_t warmUpCount;  // measures since the last reset, up to 5
  uint32_t lastMeasure;  // replaces a measure of 0 (a repeated picture)
};

constexpr uint32_t kSceneMeasureFloor = 400;
constexpr uint32_t kSceneWarmUp = 5;

// Sum of |b[i] - a[i]| over n bytes: the distance kernel of the detector,
// portable first, SSE2 when the processor has it.
typedef uint32_t (*AbsDiffSumFn)(const uint8_t* a, const uint8_t* b, size_t n);
struct SceneKernels {
  AbsDiffSumFn absDiffSum;
};
void InitSceneKernels(SceneKernels* k, uint32_t cpuFeatures);
const SceneKernels& ActiveSceneKernels();
uint32_t AbsDiffSumSse2(const uint8_t* a, const uint8_t* b, size_t n);

// Sum of absolute differences over every Y, Cb and Cr sample of two 4:2:0
// pictures of W x H (macroblock columns x 16, macroblock rows x 16); the
// spare rows between the planes are not compared.
uint32_t PictureAbsDifference(int W, int H, const uint8_t* previous, const uint8_t* current);

// One step of the detector for a difference sum over a picture of
// `macroblocks`: 1 when it is a cut (the state is reset), else 0.
uint32_t SceneCutStep(SceneDetector& d, uint32_t sum, uint32_t macroblocks);

// The step for the picture `current` after `previous` (W x H as above).
uint32_t DetectSceneCut(SceneDetector& d, int W, int H, const uint8_t* previous, const uint8_t* current);

}  // namespace venc::input
