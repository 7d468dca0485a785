// The intra slice encoder on small pictures: where each slice leaves the
// slice position, what it writes, and the picture it rebuilds.
#include <gtest/gtest.h>

#include <vector>

#include "slice_fixture.h"

namespace venc {
namespace {

struct SmallPicture : SliceTables {
  int cols, rows;
  std::vector<uint8_t> input, recon;  // Y, Cb, Cr back to back
  PlaneSet inputSet{}, reconSet{};
  std::vector<MacroblockBlocks> blocks, sliceRecon;
  std::vector<int32_t> records;

  SmallPicture(int c, int r, uint8_t value) : cols(c), rows(r) {
    MakePlanes(inputSet, input, 16 * cols, 16 * rows, value);
    MakePlanes(reconSet, recon, 16 * cols, 16 * rows);
    blocks.resize(size_t(cols) * rows);
    sliceRecon.resize(size_t(cols));
    records.assign(size_t(cols) * rows * 2, 0);
    SliceCoder& s = ResetSliceCoder(cols, rows, &inputSet, &reconSet, blocks.data(), sliceRecon.data(),
                                    records.data(), [](int32_t, int32_t) { return 8; });
    s.ctx.intraVlcFormat = true;
    ResetSlicePosition(cols);
    LoadPictureBlocksFrame(cols);
  }
};

TEST(EncodeSliceI, EachSliceMovesThePositionOnByOneMacroblockRow) {
  SmallPicture p(3, 2, 90);
  for (int slice = 1; slice <= 2; ++slice) {
    EncodeSliceI(3);
    const SlicePosition& pos = g_slice.pos;
    EXPECT_EQ(pos.column, 0);
    EXPECT_EQ(pos.row, slice);
    EXPECT_EQ(pos.mbIndex, 3 * slice);
    EXPECT_EQ(pos.lumaOffset, slice * 16 * pos.lumaStride);
    EXPECT_EQ(pos.chromaOffset, slice * 8 * pos.chromaStride);
  }
  FlushBitWriter(p.writer);
  // Two slice headers with their rows, in order.
  std::vector<int> rows;
  for (size_t i = 0; i + 3 < p.writer.byteCount; ++i)
    if (p.stream[i] == 0 && p.stream[i + 1] == 0 && p.stream[i + 2] == 1) rows.push_back(p.stream[i + 3]);
  EXPECT_EQ(rows, (std::vector<int>{1, 2}));
  // A flat picture comes back flat, every sample within a level of the input.
  for (uint8_t v : p.recon) EXPECT_NEAR(v, 90, 1);
}

// Field DCT decisions run only for interlaced sequences; the slice still
// codes every macroblock and rebuilds the picture.
TEST(EncodeSliceI, FieldDecisionsOnlyWhenAsked) {
  for (bool field : {false, true}) {
    SmallPicture p(2, 1, 0);
    // Alternate lines: a combed picture, which field DCT codes best.
    const int stride = 32;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < stride; ++x) p.input[y * stride + x] = y % 2 ? 40 : 200;
    LoadPictureBlocksFrame(2);
    g_slice.fieldDct = field;
    std::fill(p.records.begin(), p.records.end(), -1);
    EncodeSliceI(2);
    EXPECT_EQ(p.records[1], field ? 1 : -1) << field;
    EXPECT_EQ(p.records[3], field ? 1 : -1) << field;
    for (int y = 0; y < 16; ++y) EXPECT_NEAR(p.recon[y * stride + 5], y % 2 ? 40 : 200, 12) << field << " line " << y;
  }
}

}  // namespace
}  // namespace venc
