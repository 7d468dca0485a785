// The buffers the slices of a picture share and the walk they keep from
// one macroblock row to the next. Every slice is one macroblock row; the
// buffers of Begin (the picture's coefficient blocks, the row of
// dequantised coefficients) are the shared control state's work buffers
// (rt_control.h); the ones here live as long as the library.
#pragma once

#include <cstdint>

#include "realtime/kernels/layout.h"

namespace rtvenc {

// The slot counters of the coefficient block buffer: one a width group,
// the 480 and 720 groups sharing theirs.
enum SlotCounter { kSlots320, kSlots288, kSlotsWide, kSlots640, kSlotCounterCount };

constexpr SlotCounter SlotCounterOf(WidthGroup group) {
  switch (group) {
    case kGroup320: return kSlots320;
    case kGroup288: return kSlots288;
    case kGroup640: return kSlots640;
    default: return kSlotsWide;
  }
}

inline constexpr int kMaxMacroblocksPerRow = 45;

// Where the slice being coded is, set at each picture's start and moved on
// after each slice.
struct SliceWalkState {
  int32_t mbRow = 0;     // also the slice index
  int32_t mbColumn = 0;
  uint8_t* rowInputY = nullptr;       // line 16 x mbRow of the input luma plane
  uint8_t* rowInputChroma = nullptr;  // line 8 x mbRow of the interleaved chroma plane
  uint8_t* rowReconY = nullptr;       // I pictures: the reconstruction target's rows
  uint8_t* rowReconCb = nullptr;
  uint8_t* rowReconCr = nullptr;
  int32_t rowLumaOffset = 0;    // the row's first macroblock in a reference luma plane
  int32_t rowChromaOffset = 0;  // and in a reference chroma plane
  int32_t width = 0;            // W
  int32_t chromaWidth = 0;      // W / 2
};

struct PictureBuffers {
  uint32_t blockBufferPosition[kSlotCounterCount] = {};  // BlockBufferPosition
  // FetchBlocks: intra samples and residuals of the forward B slices, then
  // of the backward B slices, in sample order.
  alignas(16) int16_t fetchBlocks[4][kBlockSetWords] = {};
  uint32_t rowGroupCount[kMaxMacroblocksPerRow] = {};  // RowGroupCount of the I row
  SliceWalkState walk;
};

extern PictureBuffers g_pictureBuffers;

// At a slice's start: the counter returns to 0 once it has reached the
// picture's macroblock count; the slice's macroblock i takes slot
// counter + i.
inline uint32_t StartSliceSlots(uint32_t& counter, uint32_t macroblocks) {
  if (counter >= macroblocks) counter = 0;
  return counter;
}

// After a slice of n macroblocks: the next row, its input rows, (I slices)
// its reconstruction rows, its reference offsets, and the slot counter.
void AdvanceSliceWalk(SliceWalkState& walk, uint32_t& counter, int32_t macroblocks, bool intraSlice);

}  // namespace rtvenc
