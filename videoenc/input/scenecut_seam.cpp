// The scene-change test of the sequence driver: the detector's state lives
// in the encoder's sequence state, which Begin resets.
#include "encoder/seams.h"
#include "input/scenecut.h"

namespace venc {

DWORD DetectSceneChange(DWORD width, DWORD height, const BYTE* previous, const BYTE* current) {
  SequenceState& s = g.seq;
  input::SceneDetector d{s.sceneRunning[0], s.sceneRunning[1], s.sceneThreshold};
  const uint32_t sum = input::PictureAbsDifference(int(width), int(height), previous, current);
  const DWORD cut = input::SceneCutStep(d, sum, (width / 16) * (height / 16));
  s.sceneRunning[0] = d.runningMean;
  s.sceneRunning[1] = d.warmUpCount;
  s.sceneThreshold = d.lastMeasure;
  return cut;
}

}  // namespace venc
