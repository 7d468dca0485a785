#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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
  setenv("ORV_CPU_FEATURES", "sse2,avx2", 1);
  EXPECT_EQ(OrvCpuFeatures(), all & (ORV_CPU_SSE2 | ORV_CPU_AVX2));
  unsetenv("ORV_CPU_FEATURES");
}

// The compiler's run-time library checks the processor flag and the
// system's saving of the 256-bit registers on its own.
TEST(Cpu, Avx2IsReportedExactlyWhenUsable) {
  unsetenv("ORV_CPU_FEATURES");
  __builtin_cpu_init();
  EXPECT_EQ((OrvCpuFeatures() & ORV_CPU_AVX2) != 0, __builtin_cpu_supports("avx2") != 0);
}

// AVX2 chooses kernels only: what callers are told of the processor is the
// same with it and without it.
TEST(Cpu, Avx2LeavesTheSystemAnswersAlone) {
  const DWORD features[] = {PF_MMX_INSTRUCTIONS_AVAILABLE, PF_XMMI_INSTRUCTIONS_AVAILABLE,
                            PF_3DNOW_INSTRUCTIONS_AVAILABLE, PF_RDTSC_INSTRUCTION_AVAILABLE,
                            PF_XMMI64_INSTRUCTIONS_AVAILABLE};
  for (const char* base : {"mmx,mmxext,sse,sse2,3dnow,3dnowext", "sse2", ""}) {
    SYSTEM_INFO without{}, with{};
    BOOL answers[2][5];
    setenv("ORV_CPU_FEATURES", base, 1);
    GetSystemInfo(&without);
    for (int i = 0; i < 5; ++i) answers[0][i] = IsProcessorFeaturePresent(features[i]);
    setenv("ORV_CPU_FEATURES", (std::string(base) + (*base ? ",avx2" : "avx2")).c_str(), 1);
    GetSystemInfo(&with);
    for (int i = 0; i < 5; ++i) answers[1][i] = IsProcessorFeaturePresent(features[i]);
    EXPECT_EQ(without.dwProcessorType, with.dwProcessorType) << base;
    EXPECT_EQ(without.wProcessorLevel, with.wProcessorLevel) << base;
    EXPECT_EQ(without.wProcessorArchitecture, with.wProcessorArchitecture) << base;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(answers[0][i], answers[1][i]) << base << " feature " << features[i];
  }
  unsetenv("ORV_CPU_FEATURES");
}
