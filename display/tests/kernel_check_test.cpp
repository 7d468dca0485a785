// Every kernel of the display conversions' tables against its portable twin.
#include "display/tests/kernel_cases.h"
#include "kernel_check_gtest.h"

ORV_KERNEL_CHECK(Display, disptest::DisplayKernelFamilies());
