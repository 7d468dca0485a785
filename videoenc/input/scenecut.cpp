// Scene-change detection (see scenecut.h).
#include "input/scenecut.h"

#include <cstdlib>

#include "input/convert.h"
#include "win32/win32.h"

namespace venc::input {

namespace {

uint32_t AbsDiffSumPortable(const uint8_t* a, const uint8_t* b, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += uint32_t(std::abs(int(b[i]) - int(a[i])));
  return sum;
}

}  // namespace

void InitSceneKernels(SceneKernels* k, uint32_t cpuFeatures) {
  k->absDiffSum = AbsDiffSumPortable;
  if (cpuFeatures & ORV_CPU_SSE2) k->absDiffSum = AbsDiffSumSse2;
}

const SceneKernels& ActiveSceneKernels() {
  // Filled once, on the first call, so later calls reuse the same choice of kernel.
  static const SceneKernels kernels = [] {
    SceneKernels k;
    InitSceneKernels(&k, OrvCpuFeatures());
    return k;
  }();
  return kernels;
}

uint32_t PictureAbsDifference(int W, int H, const uint8_t* previous, const uint8_t* current) {
  // The offsets use the padded rows but the counts use H: at 352 x 240, with 256 luma rows stored,
  // Cb starts at 90112 while only 84480 luma samples are compared.
  const size_t luma = size_t(W) * size_t(PaddedRows(H));
  const size_t offsets[3] = {0, luma, luma + luma / 4};
  const size_t counts[3] = {size_t(W) * size_t(H), size_t(W / 2) * size_t(H / 2),
                            size_t(W / 2) * size_t(H / 2)};
  const AbsDiffSumFn absDiffSum = ActiveSceneKernels().absDiffSum;
  uint32_t sum = 0;
  for (int p = 0; p < 3; ++p) sum += absDiffSum(previous + offsets[p], current + offsets[p], counts[p]);
  return sum;
}

uint32_t SceneCutStep(SceneDetector& d, uint32_t sum, uint32_t macroblocks) {
  uint32_t measure = macroblocks ? sum / (3 * macroblocks) : 0;
  if (measure == 0) measure = d.lastMeasure;  // a repeat counts as the last measure again
  if (measure < kSceneMeasureFloor) measure = kSceneMeasureFloor;
  if (d.runningMean == 0) d.runningMean = measure;
  // During warm-up a measure only moves the mean, so no cut can be reported until five have been
  // taken since a reset.
  if (d.warmUpCount < kSceneWarmUp) {
    d.warmUpCount += 1;
    d.runningMean = (d.runningMean + measure) >> 1;
    d.lastMeasure = measure;
    return 0;
  }
  // The comparison is strict and uses the mean before this measure enters it: with a mean of 400,
  // 800 is no cut and 801 is.
  if (measure > 2 * d.runningMean) {
    // A mean of 0 makes the next measure seed it again, so the old scene's level does not carry
    // over.
    d = SceneDetector{0, 0, kSceneMeasureFloor};
    return 1;
  }
  d.runningMean = (d.runningMean + measure) >> 1;
  d.lastMeasure = measure;
  return 0;
}

uint32_t DetectSceneCut(SceneDetector& d, int W, int H, const uint8_t* previous, const uint8_t* current) {
  const uint32_t sum = PictureAbsDifference(W, H, previous, current);
  return SceneCutStep(d, sum, uint32_t(W / 16) * uint32_t(H / 16));
}

}  // namespace venc::input
