// The slice encoders' hooks drive the bound state exactly as the direct
// steps do, reading the bound writer's position.
#include <gtest/gtest.h>

#include <vector>

#include "ratecontrol/slice_hooks.h"

namespace venc {
namespace {

RateControlParams Cif() {
  RateControlParams p;
  p.bitRate = 1150000;
  p.frameRateCode = 3;
  p.frameCount = 300;
  p.width = 352;
  p.height = 288;
  p.macroblockColumns = 22;
  p.macroblockRows = 18;
  p.macroblocks = 396;
  return p;
}

TEST(RateControlHooks, HooksEqualTheDirectSteps) {
  // Two identical states, one behind the hooks; a picture of macroblocks
  // whose sizes grow so that the later rows go into panic and truncation.
  // The P picture ends in panic; the B picture starts there with the encoder
  // buffer near its upper bound, so its coarse macroblocks are truncated.
  const struct { uint32_t type; int32_t decoderFullness, fullnessOffset; } cases[] = {
      {1, 1835008, 87485}, {2, 250000, 87485}, {3, 200000, 1650000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    RateControlState hooked, direct;
    for (RateControlState* rc : {&hooked, &direct}) {
      InitRateControl(*rc, Cif());
      SetMacroblockBitTarget(*rc);
      rc->firstPicture = false;
      rc->decoderFullness = c.decoderFullness;
      rc->fullnessOffset = c.fullnessOffset;
    }
    std::vector<uint8_t> out(1 << 20);
    BitWriter w;
    SetBitWriterOutput(w, out.data(), out.size());
    ResetBitWriter(w);
    int32_t keepCount = 64;
    BindSliceRateHooks(&hooked, &w, &keepCount);
    const SliceRateHooks hooks = MakeSliceRateHooks();

    PlanPictureRate(hooked, GetBitCount(w), c.type, 30, false);
    PlanPictureRate(direct, GetBitCount(w), c.type, 30, false);
    bool truncated = false;
    for (uint32_t row = 0; row < 18; ++row) {
      const int32_t qh = hooks.sliceQuantiser(static_cast<int32_t>(c.type), static_cast<int32_t>(row));
      const int32_t qd = ComputeSliceQuantiser(direct, GetBitCount(w), c.type, row);
      ASSERT_EQ(qh, qd) << row;
      for (uint32_t col = 0; col < 22; ++col) {
        bool truncate = false;
        const int32_t mh = hooks.macroblockQuantiser(static_cast<int32_t>(c.type), qh,
                                                     static_cast<int32_t>(row * 22 + col), &truncate);
        const MacroblockQuantiser md = ComputeMacroblockQuantiser(direct, GetBitCount(w), c.type);
        ASSERT_EQ(mh, md.quantiser);
        ASSERT_EQ(truncate, md.truncate);
        if (truncate) {
          EXPECT_EQ(keepCount, direct.keepCount);
          truncated = true;
        }
        const int32_t bits = static_cast<int32_t>(100 + 40 * row);
        for (int32_t b = bits; b > 0; b -= 32) PutBits(w, b > 32 ? 32 : static_cast<uint32_t>(b), 0x5A5A5A5Au);
        hooks.macroblockBits(bits);
        UpdateRunningFullness(direct, bits);
      }
      UpdateKeepCount(hooked);
      UpdateKeepCount(direct);
    }
    EXPECT_EQ(hooked.macroblocksCoded, 396u);
    EXPECT_EQ(hooked.runningFullness, direct.runningFullness);
    EXPECT_EQ(hooked.quantiserSum, direct.quantiserSum);
    EXPECT_EQ(hooked.quantiserCount, direct.quantiserCount);
    EXPECT_EQ(hooked.panicMode, direct.panicMode);
    if (c.type != 1) EXPECT_TRUE(hooked.panicMode);
    if (c.type == 3) EXPECT_TRUE(truncated);
  }
}

}  // namespace
}  // namespace venc
