// The slices' walk over a picture: rows, offsets and coefficient slots.
#include <gtest/gtest.h>

#include "realtime/control/picture_buffers.h"

namespace {

using namespace rtvenc;

// Two 720x576 pictures of one-row slices: each row takes the next 45 slots,
// the last row ends at slot 1619, and the next picture starts again at 0.
TEST(SliceWalk, SlotsAndRowsOfTwo720x576Pictures) {
  constexpr int32_t kWidth = 720, kRows = 36, kAcross = 45;
  constexpr uint32_t kMacroblocks = kRows * kAcross;
  uint32_t counter = 0;  // as the library is loaded
  uint8_t* const base = reinterpret_cast<uint8_t*>(uintptr_t{1} << 20);
  for (int picture = 0; picture < 2; ++picture) {
    SliceWalkState w;
    w.width = kWidth;
    w.chromaWidth = kWidth / 2;
    w.rowInputY = w.rowInputChroma = w.rowReconY = w.rowReconCb = w.rowReconCr = base;
    const bool intra = picture == 0;
    for (int32_t row = 0; row < kRows; ++row) {
      EXPECT_EQ(StartSliceSlots(counter, kMacroblocks), uint32_t(row * kAcross));
      EXPECT_EQ(w.mbRow, row);
      EXPECT_EQ(w.rowInputY - base, 16 * kWidth * row);
      EXPECT_EQ(w.rowInputChroma - base, 8 * kWidth * row);
      EXPECT_EQ(w.rowReconCb - base, intra ? 8 * kWidth / 2 * row : 0);
      EXPECT_EQ(w.rowReconY - base, intra ? 16 * kWidth * row : 0);
      EXPECT_EQ(w.rowLumaOffset, 16 * kWidth * row);
      EXPECT_EQ(w.rowChromaOffset, 8 * kWidth / 2 * row);
      w.mbColumn = kAcross - 1;
      AdvanceSliceWalk(w, counter, kAcross, intra);
      EXPECT_EQ(w.mbColumn, 0);
    }
    EXPECT_EQ(counter - 1, kMacroblocks - 1);  // slot 1619 was the last one used
  }
  EXPECT_EQ(SlotCounterOf(kGroup480), SlotCounterOf(kGroup720));
  EXPECT_NE(SlotCounterOf(kGroup320), SlotCounterOf(kGroup288));
}

}  // namespace
