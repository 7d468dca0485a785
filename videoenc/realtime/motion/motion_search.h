// The motion pre-pass of the real-time encoder: for every macroblock of a
// B picture, the whole-sample vector (within +-15 samples, the displaced
// macroblock inside the reference picture) with the least sum of absolute
// luma differences, or intra when the macroblock predicts worse than it
// varies.
#pragma once

#include <cstdint>
#include <vector>

namespace rtvenc {

// B macroblock modes of the pre-pass.
enum MotionMode : int32_t { kModeForward = 8, kModeBackward = 9, kModeIntra = 10 };

struct MacroblockVector {
  int32_t mode = kModeForward;
  int32_t x = 0, y = 0;  // half samples, always even
};

struct MotionField {
  std::vector<MacroblockVector> mb;  // row x columns + column
};

inline constexpr int kSearchRange = 15;  // whole samples

// Luma planes of `width`-byte lines, `rows` macroblock rows. direction is
// kModeForward or kModeBackward (the mode of every predicted macroblock).
void EstimatePictureMotion(const uint8_t* input, const uint8_t* reference, int width, int mbColumns, int mbRows,
                           int32_t direction, MotionField& field);

// Sum of absolute differences of two 16x16 blocks of `width`-byte lines.
uint32_t BlockSad16(const uint8_t* a, const uint8_t* b, int width);

}  // namespace rtvenc
