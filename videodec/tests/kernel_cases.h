// The decoder's kernel families, as the kernel-check harness and the
// benchmarks take them.
#pragma once

#include <vector>

#include "kernel_check.h"

namespace vdectest {

std::vector<orv::test::kernels::KernelFamily> DecoderKernelFamilies();

}  // namespace vdectest
