// The processor class from the system information and the features, and
// the conversions each class, filter type and DownScale put in the slots.
#include <gtest/gtest.h>

#include "display/convert/convert.h"
#include "win32/system.h"

using namespace disp;

namespace {

TEST(DisplaySelection, ProcessorClassByFeatures) {
  struct Case {
    const char* name;
    uint32_t architecture, processorType, features;
    // The 3DNow! flag as it stood before the call. With processor type 486 a 1 comes back as 1;
    // with p586 and plain MMX the same 1 is cleared to 0.
    int32_t previousThreeDNow;
    CpuClassFlags want;
  };
  const uint32_t x86 = PROCESSOR_ARCHITECTURE_INTEL, p586 = PROCESSOR_INTEL_PENTIUM;
  // Each wanted pair is integerSse, then threeDNow. SSE, or 3DNOWEXT beside MMX and 3DNow!, gives
  // {1, 0} and not {1, 1}; SSE2 without SSE sets neither flag.
  const Case cases[] = {
      {"sse and 3dnow", x86, p586, ORV_CPU_SSE | ORV_CPU_3DNOW, 0, {1, 0}},
      {"mmx, 3dnow and 3dnowext", x86, p586, ORV_CPU_MMX | ORV_CPU_3DNOW | ORV_CPU_3DNOWEXT, 0, {1, 0}},
      {"mmx and 3dnow", x86, p586, ORV_CPU_MMX | ORV_CPU_3DNOW, 0, {0, 1}},
      {"mmx", x86, p586, ORV_CPU_MMX, 0, {0, 0}},
      {"mmx after a 3DNow! class", x86, p586, ORV_CPU_MMX, 1, {0, 0}},
      {"sse2 without sse", x86, p586, ORV_CPU_MMX | ORV_CPU_SSE2, 0, {0, 0}},
      {"processor type 486", x86, PROCESSOR_INTEL_486, ORV_CPU_SSE, 0, {0, 0}},
      {"processor type 486 keeps the 3DNow! flag", x86, PROCESSOR_INTEL_486, ORV_CPU_SSE, 1, {0, 1}},
      {"another architecture", PROCESSOR_ARCHITECTURE_AMD64, p586, ORV_CPU_SSE, 0, {0, 0}},
  };
  for (const Case& c : cases) {
    const CpuClassFlags got = ClassifyProcessor(c.architecture, c.processorType, c.features, c.previousThreeDNow);
    EXPECT_EQ(got.integerSse, c.want.integerSse) << c.name;
    EXPECT_EQ(got.threeDNow, c.want.threeDNow) << c.name;
  }
  // No row above wants both flags, so this call alone pins which one wins.
  EXPECT_EQ(ClassOf({1, 1}), kCpuIntegerSse);
  EXPECT_EQ(ClassOf({0, 1}), kCpu3DNow);
  EXPECT_EQ(ClassOf({0, 0}), kCpuMmx);
}

TEST(DisplaySelection, SlotsByClassFilterTypeAndDownScale) {
  struct Case {
    CpuClass cpuClass;
    int32_t filterType, downScale;
    Yuy2Kind frame, field;
  };
  // Filter type 19 is where the class matters: integer SSE takes the median, the other two the
  // smooth filter. At 17 even integer SSE smooths, and 0 and 20 give the median. DownScale 3 and 5
  // override the filter type with the half-height pair, while 2 and 4 leave the full-height choice
  // alone.
  const Case cases[] = {
      {kCpuMmx, 19, 0, kYuy2Frame, kYuy2SmoothField},
      {kCpu3DNow, 19, 0, kYuy2Frame, kYuy2SmoothField},
      {kCpuIntegerSse, 19, 0, kYuy2Frame, kYuy2MedianField},
      {kCpuIntegerSse, 17, 0, kYuy2Frame, kYuy2SmoothField},
      {kCpuMmx, 18, 2, kYuy2Frame, kYuy2SmoothField},
      {kCpu3DNow, 0, 0, kYuy2Frame, kYuy2MedianField},
      {kCpuMmx, 20, 4, kYuy2Frame, kYuy2MedianField},
      {kCpuMmx, 17, 3, kYuy2HalfHeightFrame, kYuy2HalfHeightField},
      {kCpuIntegerSse, 0, 5, kYuy2HalfHeightFrame, kYuy2HalfHeightField},
  };
  for (const Case& c : cases) {
    const Yuy2SlotChoice s = ChooseYuy2Slots(c.cpuClass, c.filterType, c.downScale);
    EXPECT_EQ(s.frame, c.frame) << c.cpuClass << " " << c.filterType << " " << c.downScale;
    EXPECT_EQ(s.field, c.field) << c.cpuClass << " " << c.filterType << " " << c.downScale;
    // These two have no column in the table because they must stay the same for every row,
    // half-height ones included.
    EXPECT_EQ(s.blackSkip, kYuy2BlackSkip);
    EXPECT_EQ(s.letterbox, kYuy2Letterbox);
  }
}

}  // namespace
