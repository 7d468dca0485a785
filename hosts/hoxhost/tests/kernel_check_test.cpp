// Every SIMD kernel of the host's picture conversions against its portable twin.
#include "hosts/hoxhost/tests/picture_kernels_cases.h"
#include "kernel_check_gtest.h"

ORV_KERNEL_CHECK(HostPicture, hoxhosttest::HostPictureKernelFamilies());
