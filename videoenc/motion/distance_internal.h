// Internal declarations of the distance kernels.
#pragma once

#include "motion/distance.h"

namespace venc::sad {

// The half-sample kernels use the low 16 bits of their pitch, signed.
inline int32_t HalfPelPitch(int32_t pitch) { return static_cast<int16_t>(static_cast<uint16_t>(pitch)); }

// SSE2 overrides (distance_sse2.cpp).
void InstallSse2DistanceKernels(DistanceKernels* k);

}  // namespace venc::sad
