// The kernel family in use follows the processor features the platform
// reports, ORV_CPU_FEATURES included. Its own program: the family is
// chosen once, at first use.
#include <gtest/gtest.h>

#include <cstdlib>

#include "input/convert_internal.h"

using namespace venc::input;

TEST(InputKernels, MaskWithoutSse2UsesThePortableFamily) {
  ASSERT_EQ(setenv("ORV_CPU_FEATURES", "mmx,mmxext,sse", 1), 0);
  const InputKernels& k = ActiveInputKernels();
  EXPECT_EQ(k.rgb24Row, Rgb24RowPortable);
  EXPECT_EQ(k.rgb32Row, Rgb32RowPortable);
  EXPECT_EQ(k.smoothRow, SmoothRowPortable);
  EXPECT_EQ(k.rgb555Row, Rgb555RowPortable);
}
