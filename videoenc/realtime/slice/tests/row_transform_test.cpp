// The B macroblock's residual transform works on fields, and the row
// reconstruction picks its inverse transform by how far the coefficients
// of a macroblock reach.
#include <gtest/gtest.h>

#include <vector>

#include "realtime/kernels/kernels.h"
#include "realtime/slice/picture_coder.h"

namespace rtvenc {
namespace {

// A residual of 1 on the macroblock's even lines and 0 on its odd ones is
// all top field: the field blocks Y0 and Y1 carry DC 8 (a flat block of
// 1), Y2 and Y3 (bottom field) nothing.
TEST(ResidualTransform, FieldBlocksSplitEvenAndOddLines) {
  constexpr int kWidth = 320;
  std::vector<uint8_t> input(size_t(kWidth) * 16), reference(size_t(kWidth) * 16, 40);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < kWidth; ++x) input[size_t(y) * kWidth + x] = uint8_t(y % 2 == 0 ? 41 : 40);
  alignas(16) int16_t fetched[kBlockSetWords] = {};
  alignas(16) int16_t coefficients[kBlockSetWords] = {};
  ActiveFetchKernels().diff[kGroup320][kPlaneY](input.data() + 32, reference.data() + 32, fetched);
  for (const ResidualTransformFn transform : {FdctResidualMb, FdctResidualMbAlt}) {
    transform(fetched, coefficients);
    EXPECT_EQ(coefficients[kBlockY0 * kBlockWords], 8);
    EXPECT_EQ(coefficients[kBlockY1 * kBlockWords], 8);
    EXPECT_EQ(coefficients[kBlockY2 * kBlockWords], 0);
    EXPECT_EQ(coefficients[kBlockY3 * kBlockWords], 0);
  }
}

// Count 1: the first group alone (Single); 2 to 4 (and an empty count)
// the Four kernels; 5 and more every coefficient (Full).
TEST(ReconstructionClass, FollowsTheGroupCount) {
  const struct {
    uint32_t count;
    IdctClass cls;
  } cases[] = {{0, kIdctFour}, {1, kIdctSingle}, {2, kIdctFour}, {4, kIdctFour}, {5, kIdctFull}, {8, kIdctFull}};
  for (const auto& c : cases) EXPECT_EQ(IdctClassForGroupCount(c.count), c.cls) << c.count;
}

}  // namespace
}  // namespace rtvenc
