// Motion estimation of the segment being coded: the segment description
// built from the encoder's state and the sequencing values of the segment.
#include "encoder/picture.h"
#include "encoder/seams.h"
#include "motion/motion.h"

namespace venc {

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
