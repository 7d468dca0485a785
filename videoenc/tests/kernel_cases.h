// The video encoder's kernel families, as the kernel-check harness and the
// benchmarks take them; each stage describes its own beside its tests.
#pragma once

#include <vector>

#include "kernel_check.h"

namespace venc::test {

orv::test::kernels::KernelFamily DistanceKernelFamily();    // motion/tests
orv::test::kernels::KernelFamily TransformKernelFamily();   // transform/tests
orv::test::kernels::KernelFamily QuantiserKernelFamily();   // bitstream/tests
orv::test::kernels::KernelFamily PredictKernelFamily();     // slice/tests
orv::test::kernels::KernelFamily PixelKernelFamily();       // slice/tests
orv::test::kernels::KernelFamily InterStatsKernelFamily();  // slice/tests
orv::test::kernels::KernelFamily InputKernelFamily();       // input/tests
orv::test::kernels::KernelFamily SceneKernelFamily();       // input/tests
orv::test::kernels::KernelFamily ActivityKernelFamily();    // twopass/tests

inline std::vector<orv::test::kernels::KernelFamily> VideoEncoderKernelFamilies() {
  return {DistanceKernelFamily(), TransformKernelFamily(), QuantiserKernelFamily(),
          PredictKernelFamily(),  PixelKernelFamily(),     InterStatsKernelFamily(),
          InputKernelFamily(),    SceneKernelFamily(),     ActivityKernelFamily()};
}

}  // namespace venc::test
