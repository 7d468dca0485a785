// Every kernel of the video encoder's tables against its portable twin.
#include "kernel_check_gtest.h"
#include "videoenc/tests/kernel_cases.h"

ORV_KERNEL_CHECK(Encoder, venc::test::VideoEncoderKernelFamilies());
