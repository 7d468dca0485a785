#include <gtest/gtest.h>

#include <cstdlib>

#include "win32/win32.h"

TEST(Cpu, EnvironmentMaskLimitsWhatDetectionSees) {
  unsetenv("ORV_CPU_FEATURES");
  DWORD all = OrvCpuFeatures();
  EXPECT_TRUE(all & ORV_CPU_SSE2);  // every x86-64 processor has it
  setenv("ORV_CPU_FEATURES", "", 1);
  EXPECT_EQ(OrvCpuFeatures(), 0u);
  setenv("ORV_CPU_FEATURES", "mmx,sse", 1);
  EXPECT_EQ(OrvCpuFeatures(), all & (ORV_CPU_MMX | ORV_CPU_SSE));
  // Each word masks its own bit only; "3dnow" must not let "3dnowext" through.
  setenv("ORV_CPU_FEATURES", "3dnow", 1);
  EXPECT_EQ(OrvCpuFeatures(), all & ORV_CPU_3DNOW);
  setenv("ORV_CPU_FEATURES", "3dnowext,sse2", 1);
  EXPECT_EQ(OrvCpuFeatures(), all & (ORV_CPU_3DNOWEXT | ORV_CPU_SSE2));
  unsetenv("ORV_CPU_FEATURES");
}
