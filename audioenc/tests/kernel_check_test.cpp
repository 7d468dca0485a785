// Every kernel of the audio encoder's tables against its portable twin.
#include "kernel_cases.h"
#include "kernel_check_gtest.h"

ORV_KERNEL_CHECK(Audio, audiotest::AudioEncoderKernelFamilies());
