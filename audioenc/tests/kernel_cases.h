// The audio encoder's kernel families, as the kernel-check harness and the
// benchmarks take them.
#pragma once

#include <vector>

#include "kernel_check.h"

namespace audiotest {

std::vector<orv::test::kernels::KernelFamily> AudioEncoderKernelFamilies();

}  // namespace audiotest
