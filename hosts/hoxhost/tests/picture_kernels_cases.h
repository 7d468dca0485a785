// The host's picture kernels as the kernel-check harness and the benchmarks
// take them.
#pragma once

#include <vector>

#include "kernel_check.h"

namespace hoxhosttest {

std::vector<orv::test::kernels::KernelFamily> HostPictureKernelFamilies();

}  // namespace hoxhosttest
