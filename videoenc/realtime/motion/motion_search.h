// The motion pre-pass of the real-time encoder: for every macroblock of a
// B picture, a whole-sample vector found by one pass over a small fixed
// pattern of candidates around a predictor (the vector of the macroblock
// above), compared on a sampled cost of one field, and the choice between
// the predicted mode and intra.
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

// The block searches: 20 candidates (SearchBlockRt), the 8 nearest with
// the predictor's direction (SearchBlockRtAlt, the kernel option), 8 at
// 640 samples (SearchBlockRt640) and none at all there with the kernel
// option (SearchBlockRt640Alt).
enum SearchKind { kSearchRt, kSearchRtAlt, kSearchRt640, kSearchRt640Alt };
SearchKind SelectMotionSearch(int mbColumns, bool kernelOption);

struct SearchResult {
  int32_t x = 0, y = 0;           // half samples
  uint32_t cost = 0;              // the best sampled cost (clamped)
  uint32_t referenceActivity = 0; // of the co-located reference block
};

// Searches the 16x16 block at (x, y) of `current` in `reference` (both
// `width`-byte lines, `height` lines) around the predictor (px, py) in
// whole samples.
SearchResult SearchBlock(SearchKind kind, const uint8_t* reference, const uint8_t* current, int width, int height,
                         int x, int y, int px, int py);

// Luma planes of `width`-byte lines, `rows` macroblock rows. direction is
// kModeForward or kModeBackward (the mode of every predicted macroblock).
void EstimatePictureMotion(const uint8_t* input, const uint8_t* reference, int width, int mbColumns, int mbRows,
                           int32_t direction, SearchKind kind, MotionField& field);

// The sampled cost: the sum of absolute differences over 64 samples of the
// top field (columns 0-7 of lines 0, 4, 8, 12 and columns 8-15 of lines 2,
// 6, 10, 14), summed in four steps of two lines; after the second and the
// third step a partial sum of at least `bound` is returned at once.
// Portable and SSE2.
typedef uint32_t (*SampledSadFn)(const uint8_t* reference, const uint8_t* current, int width, uint32_t bound);
struct SearchKernels {
  SampledSadFn sampledSad;  // SampledSad
};
void InitSearchKernels(SearchKernels* k, uint32_t features);
const SearchKernels& ActiveSearchKernels();
// The SSE2 twin (motion_search_sse2.cpp).
uint32_t SampledSadSse2(const uint8_t* reference, const uint8_t* current, int width, uint32_t bound);

}  // namespace rtvenc
