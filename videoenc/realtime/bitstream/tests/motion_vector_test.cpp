// The vectors of the real-time B pictures: f_code 2 (one picture away) and
// 3 (two away), as the macroblock header writes them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bitstream/macroblock.h"
#include "bitstream/vlc_tables.h"
#include "realtime/bitstream/tests/bits.h"

namespace {

TEST(RtMotionVector, CodesResidualsAndTheWrapOfTheRange) {
  const struct {
    int32_t delta, fCode;
    const char* bits;  // motion_code, then f_code - 1 bits of motion_residual
  } cases[] = {
      {1, 2, "010" "0"},            // code 1, residual 0
      {-2, 2, "011" "1"},           // code -1, residual 1
      {32, 2, "00000011001" "1"},   // wraps to -32: code -16, residual 1
      {-33, 2, "00000011000" "0"},  // wraps to 31: code 16, residual 0
      {0, 3, "1"},                  // no residual with code 0
      {-30, 3, "0000010111" "01"},  // code -8, residual 1
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out(64);
    venc::BitWriter w;
    venc::SetBitWriterOutput(w, out.data(), out.size());
    venc::WriteMotionVector(w, venc::BuiltinVlcTables(), c.delta, c.fCode);
    EXPECT_EQ(rtvenctest::BitString(w, out.data()), c.bits) << c.delta << " f_code " << c.fCode;
  }
}

}  // namespace
