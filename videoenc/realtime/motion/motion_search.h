// The motion pre-pass of the real-time encoder: for every macroblock of a
// B picture, the whole-sample vector (within +-15 samples, the displaced
// macroblock inside the reference picture) with the least sum of absolute
// luma differences, found by a full search in raster order from the top
// left after the zero vector (a later vector must be strictly better), or
// intra when the macroblock predicts worse than it varies.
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

// The block search kernel: the sum of absolute differences of two 16x16
// blocks of `width`-byte lines (BlockSad16), portable and SSE2.
typedef uint32_t (*BlockSadFn)(const uint8_t* a, const uint8_t* b, int width);
struct SearchKernels {
  BlockSadFn sad16;  // BlockSad16
};
void InitSearchKernels(SearchKernels* k, uint32_t features);
const SearchKernels& ActiveSearchKernels();
// The SSE2 twin (motion_search_sse2.cpp).
uint32_t BlockSad16Sse2(const uint8_t* a, const uint8_t* b, int width);

}  // namespace rtvenc
