// What the portable converters and their SSE2 twins share.
#pragma once

#include <cstdint>

#include "realtime/kernels/convert.h"

namespace rtvenc::convert {

// One smoothed luma value from its unsmoothed left and right neighbours.
uint8_t SmoothPixel(LumaSmoothing s, uint8_t l, uint8_t x, uint8_t r);

void InstallSse2ConvertKernels(ConvertKernels* k);

}  // namespace rtvenc::convert
