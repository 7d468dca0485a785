// Motion estimation of the segment being coded (encoder/motion_adapter.h):
// the segment description built from the encoder's state and the
// sequencing values of the segment.
#include "encoder/motion_adapter.h"

#include "encoder/picture.h"

namespace venc {

SegmentMotion SegmentMotionFromState(const EncoderState& e, uint32_t frames, uint32_t bCount,
                                     const uint32_t* repeatCodes) {
  SegmentMotion s{};
  s.pictures = e.frameStore;
  s.arrays = e.motion;
  s.frames = frames;
  s.bCount = bCount;
  s.repeatCodes = repeatCodes;
  s.mbColumns = e.geometry.mbColumns;
  s.mbRows = e.geometry.mbRows;
  s.searchArea = e.params.searchRange;
  s.halfPel = e.params.halfPel;
  s.fieldPrediction = e.params.fieldPrediction;
  s.runningPredictor = e.params.runningPredictor;
  s.previousPredictor = e.params.previousPredictor;
  s.coarseGrid = e.params.coarseGrid;
  s.codedWidth = static_cast<uint32_t>(e.params.outputFormat.biWidth);
  const LONG h = e.params.outputFormat.biHeight;
  s.codedHeight = static_cast<uint32_t>(h < 0 ? -h : h);
  return s;
}

namespace {

SegmentMotion CurrentSegmentMotion() {
  const DWORD frames = g_coding.segment ? g_coding.segment->frames : 0;
  const DWORD bCount = g_coding.afterFirst ? g_coding.afterFirst - 1 : 0;
  return SegmentMotionFromState(g, frames, bCount, g_coding.repeat);
}

}  // namespace

void EstimateSegmentMotionFwd() { EstimateSegmentMotionFwd(CurrentSegmentMotion()); }

void EstimateSegmentMotionBwd() { EstimateSegmentMotionBwd(CurrentSegmentMotion()); }

}  // namespace venc
