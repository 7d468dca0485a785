// The display conversions' kernel families, as the kernel-check harness
// and the benchmarks take them.
#pragma once

#include <vector>

#include "kernel_check.h"

namespace disptest {

std::vector<orv::test::kernels::KernelFamily> DisplayKernelFamilies();

}  // namespace disptest
