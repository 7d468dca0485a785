// Every kernel of the real-time encoder's tables against its portable twin.
#include "kernel_check_gtest.h"
#include "realtime/kernels/tests/kernel_cases.h"

ORV_KERNEL_CHECK(Realtime, rtvenctest::RealtimeKernelFamilies());
