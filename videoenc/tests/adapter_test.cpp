// The adapters between the encoder's state and the pure stages: each builds
// the stage's description of its work from the state in effect.
#include <gtest/gtest.h>

#include "encoder/motion_adapter.h"

namespace venc {
namespace {

// The segment description the encoder builds from its own state.
TEST(SegmentMotion, DescriptionFromTheEncoderState) {
  static EncoderState e{};
  e.geometry.mbColumns = 45;
  e.geometry.mbRows = 36;
  e.params.searchRange = 31;
  e.params.halfPel = 1;
  e.params.fieldPrediction = 1;
  e.params.runningPredictor = 1;
  e.params.previousPredictor = 1;
  e.params.coarseGrid = 0;
  e.params.outputFormat.biWidth = 704;
  e.params.outputFormat.biHeight = -570;  // a top-down header
  int32_t sample = 0;
  e.motion[3][kFieldBwdBotY] = &sample;
  const uint32_t repeat[4] = {0, 1, 0, 0};
  const SegmentMotion s = SegmentMotionFromState(e, 4, 2, repeat);
  EXPECT_EQ(s.pictures, e.frameStore);
  EXPECT_EQ(s.arrays[3][kFieldBwdBotY], &sample);
  EXPECT_EQ(s.frames, 4u);
  EXPECT_EQ(s.bCount, 2u);
  EXPECT_EQ(s.repeatCodes, repeat);
  EXPECT_EQ(s.mbColumns, 45u);
  EXPECT_EQ(s.mbRows, 36u);
  EXPECT_EQ(s.searchArea, 31u);
  EXPECT_EQ(s.halfPel, 1u);
  EXPECT_EQ(s.fieldPrediction, 1u);
  EXPECT_EQ(s.runningPredictor, 1u);
  EXPECT_EQ(s.previousPredictor, 1u);
  EXPECT_EQ(s.coarseGrid, 0u);
  EXPECT_EQ(s.codedWidth, 704u);
  EXPECT_EQ(s.codedHeight, 570u);
}

}  // namespace

}  // namespace venc
