// What the portable quantisers and their SSE2 twins share.
#pragma once

#include "realtime/kernels/quantise.h"

namespace rtvenc::quant {

void InstallSse2QuantiserKernels(QuantiserKernels* k);

}  // namespace rtvenc::quant
