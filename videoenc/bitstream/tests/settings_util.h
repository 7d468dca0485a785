// Stream settings the header tests start from.
#pragma once

#include <cstdint>

#include "bitstream/headers.h"

namespace venc::testing {

// 720 x 480 at 29.97 pictures a second, 4:3, 4 Mbit/s (8 at most) with the
// main-level VBV buffer and the default matrices.
inline StreamSettings Settings720x480(uint32_t frameCount) {
  StreamSettings s;
  s.horizontalSize = 720;
  s.verticalSize = 480;
  s.aspectCode = 2;
  s.frameRateCode = 4;
  s.bitRate = 4000000;
  s.maxBitRate = 8000000;
  s.vbvSize = 1835008;
  s.loadIntraMatrix = false;
  s.loadNonIntraMatrix = false;
  s.frameCount = frameCount;
  return s;
}

}  // namespace venc::testing
