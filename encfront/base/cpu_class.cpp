/*
 * Sorts the processor into one class and turns that class into columns of the library tables.
 * Detection builds CPUID-style words from the platform's feature report, classifies them and keeps
 * the result for later callers. Until it has run, the kept class is the plain one, so MMX counts
 * as absent.
 */
#include "base/cpu_class.h"

#include "win32/win32.h"

namespace encfront {
namespace {
DWORD g_cpuClass = CPU_PLAIN;
}  // namespace

DWORD ClassifyCpu(const CpuWords& words) {
  if (words.oemId != PROCESSOR_ARCHITECTURE_INTEL || words.processorType != PROCESSOR_INTEL_PENTIUM)
    return CPU_CLASS_UNSUPPORTED;
  // Tested before SSE2, so a processor reporting both, with feature bit 26 and extended bit 30
  // set, gets class 0x9 and the 3DNow! column.
  if (words.extendedEdx & CPUID_EXT_3DNOWEXT) return CPU_WITH_3DNOWEXT;
  if (words.featureEdx & CPUID_SSE2) return CPU_WITH_SSE2;
  if (words.featureEdx & CPUID_SSE) return CPU_WITH_SSE;
  if (words.featureEdx & CPUID_MMX) return CPU_WITH_MMX;
  return CPU_PLAIN;
}

CpuWords PlatformCpuWords() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  const DWORD features = OrvCpuFeatures();
  CpuWords words{info.dwOemId, info.dwProcessorType, 0, 0};
  if (features & ORV_CPU_MMX) words.featureEdx |= CPUID_MMX;
  if (features & ORV_CPU_SSE) words.featureEdx |= CPUID_SSE;
  if (features & ORV_CPU_SSE2) words.featureEdx |= CPUID_SSE2;
  if (features & ORV_CPU_3DNOWEXT) words.extendedEdx |= CPUID_EXT_3DNOWEXT;
  return words;
}

DWORD DetectCpuClass() {
  g_cpuClass = ClassifyCpu(PlatformCpuWords());
  return g_cpuClass;
}

DWORD CurrentCpuClass() { return g_cpuClass; }

int ProcessorColumn(DWORD cpuClass) {
  switch (cpuClass) {
    case CPU_WITH_MMX:
      return COLUMN_MMX;
    case CPU_WITH_SSE:
      return COLUMN_SSE;
    case CPU_WITH_3DNOWEXT:
      return COLUMN_3DNOWEXT;
    case CPU_WITH_SSE2:
      return COLUMN_SSE2;
    // An unsupported class also lands here and gets column 0.
    default:
      return COLUMN_PLAIN;
  }
}

int FallbackColumn(DWORD cpuClass) {
  switch (cpuClass) {
    case CPU_WITH_SSE2:
      return COLUMN_SSE;
    case CPU_WITH_3DNOWEXT:
    case CPU_WITH_SSE:
      return COLUMN_MMX;
    case CPU_WITH_MMX:
      return COLUMN_PLAIN;
    default:
      return COLUMN_NONE;
  }
}

}  // namespace encfront
