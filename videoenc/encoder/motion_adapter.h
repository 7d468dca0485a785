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

// The frame family's passes by rows, each row of the search carried by the
// row of the picture that first reads it: row r of every picture's forward
// search by the anchor's row r, of every B picture's backward search by the
// first B picture's. A row of a pass depends on the same row of the
// pictures before it in the pass and on no other row, so the vectors are
// those of the passes above. False (nothing planned) for the field family
// or a segment without pictures to search; then the passes above run.
bool PlanSegmentMotionRows();
void ForwardMotionRow(uint32_t row);
void BackwardMotionRow(uint32_t row);
// The backward searches installed while the backward rows run, and the
// searches in effect before them put back.
void InstallBackwardRowSearch();
void RestoreRowSearch();

}  // namespace venc
