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
// The backward pass on a thread of its own while the coding thread codes the
// segment's anchor pictures, which read none of the B pictures' backward
// vectors it writes (with one thread it runs at once); WaitSegmentMotionBwd
// returns when it is done (at once when none runs), before a B picture is
// coded and before the segment ends.
void StartSegmentMotionBwd();
void WaitSegmentMotionBwd();

}  // namespace venc
