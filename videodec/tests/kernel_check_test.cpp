// Every kernel of the decoder's tables against its portable twin.
#include "kernel_check_gtest.h"
#include "videodec/tests/kernel_cases.h"

ORV_KERNEL_CHECK(Decoder, vdectest::DecoderKernelFamilies());
