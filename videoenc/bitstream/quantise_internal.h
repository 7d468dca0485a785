// Internal declarations of the quantiser kernels.
#pragma once

#include "bitstream/quantise.h"

namespace venc::quant {

void InstallSse2QuantiserKernels(QuantiserKernels* k);
// The AVX2 tier's twins of the SSE2 kernels.
void InstallAvx2QuantiserKernels(QuantiserKernels* k);

// Mismatch control on one dequantised block: when the sum of the 64 values
// is even, bit 0 of the last one is inverted.
inline void MismatchControl(int16_t* rec) {
  uint32_t sum = 0;
  for (int i = 0; i < 64; ++i) sum += static_cast<uint16_t>(rec[i]);
  if ((sum & 1u) == 0) rec[63] = static_cast<int16_t>(rec[63] ^ 1);
}

}  // namespace venc::quant
