// Motion estimation over the encoder's state (motion/): the segment being
// coded, described from the frame store, motion arrays, geometry and
// parameters in effect.
#pragma once

#include <cstdint>

#include "encoder/encoder_state.h"
#include "motion/motion.h"

namespace venc {

// The segment description from an encoder state.
SegmentMotion SegmentMotionFromState(const EncoderState& e, uint32_t frames, uint32_t bCount,
                                     const uint32_t* repeatCodes);
// The forward and backward passes over the segment being coded.
void EstimateSegmentMotionFwd();
void EstimateSegmentMotionBwd();

}  // namespace venc
