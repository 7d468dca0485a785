// The processor class of the conversions.
#include "display/convert/convert.h"
#include "win32/system.h"

namespace disp {

CpuClassFlags ClassifyProcessor(uint32_t architecture, uint32_t processorType, uint32_t features,
                                int32_t previousThreeDNow) {
  if (architecture != PROCESSOR_ARCHITECTURE_INTEL || processorType != PROCESSOR_INTEL_PENTIUM)
    return {0, previousThreeDNow};
  // The old 3DNow! flag is kept here too, without effect on the class, since ClassOf looks at
  // integerSse first.
  if (features & (ORV_CPU_SSE | ORV_CPU_3DNOWEXT)) return {1, previousThreeDNow};
  return {0, (features & ORV_CPU_3DNOW) ? 1 : 0};
}

// With integerSse clear, a 3DNow! flag kept from an earlier call still selects kCpu3DNow.
CpuClass ClassOf(CpuClassFlags flags) {
  if (flags.integerSse) return kCpuIntegerSse;
  return flags.threeDNow ? kCpu3DNow : kCpuMmx;
}

}  // namespace disp
