// The processor class: a pure classification of the system information and
// CPUID words, and the columns of the library tables it leads to.
#include <gtest/gtest.h>

#include "base/cpu_class.h"
#include "cpu_features.h"
#include "win32/win32.h"

namespace encfront {
namespace {

constexpr DWORD kIntel = PROCESSOR_ARCHITECTURE_INTEL;
constexpr DWORD kPentium = PROCESSOR_INTEL_PENTIUM;
constexpr DWORD kMmx = CPUID_MMX, kSse = CPUID_SSE, kSse2 = CPUID_SSE2;
constexpr DWORD k3dnowExt = CPUID_EXT_3DNOWEXT;
constexpr DWORD k3dnow = 1u << 31;  // plain 3DNow!, which no class looks at

// The rows fix the order of the tests. Architecture and processor type come first, so a 486 with
// every feature bit is still unsupported; then extended 3DNow!, SSE2, SSE and MMX. The highest bit
// decides alone: SSE2 without MMX or SSE still gives CPU_WITH_SSE2.
TEST(CpuClass, ClassificationTable) {
  struct Case {
    const char* what;
    // The architecture is compared as a whole word. 0x10000 has the Intel value 0 in its low half,
    // yet must be refused.
    CpuWords words;
    DWORD cpuClass;
    // An unsupported processor and a plain one share the column and the lack of a fallback; only
    // the class tells them apart. Extended 3DNow! falls back to MMX, not to SSE.
    int column, fallback;
  } cases[] = {
      {"another architecture", {PROCESSOR_ARCHITECTURE_AMD64, kPentium, kMmx | kSse | kSse2, 0},
       CPU_CLASS_UNSUPPORTED, COLUMN_PLAIN, COLUMN_NONE},
      {"reserved half of the architecture word set", {0x10000, kPentium, kMmx, 0},
       CPU_CLASS_UNSUPPORTED, COLUMN_PLAIN, COLUMN_NONE},
      {"processor type 486", {kIntel, PROCESSOR_INTEL_486, kMmx | kSse | kSse2, k3dnowExt},
       CPU_CLASS_UNSUPPORTED, COLUMN_PLAIN, COLUMN_NONE},
      {"extended 3DNow! with SSE and SSE2", {kIntel, kPentium, kMmx | kSse | kSse2, k3dnowExt},
       CPU_WITH_3DNOWEXT, COLUMN_3DNOWEXT, COLUMN_MMX},
      {"extended 3DNow! alone", {kIntel, kPentium, 0, k3dnowExt}, CPU_WITH_3DNOWEXT,
       COLUMN_3DNOWEXT, COLUMN_MMX},
      {"SSE2", {kIntel, kPentium, kMmx | kSse | kSse2, k3dnow}, CPU_WITH_SSE2, COLUMN_SSE2,
       COLUMN_SSE},
      {"SSE2 bit alone", {kIntel, kPentium, kSse2, 0}, CPU_WITH_SSE2, COLUMN_SSE2, COLUMN_SSE},
      {"SSE", {kIntel, kPentium, kMmx | kSse, 0}, CPU_WITH_SSE, COLUMN_SSE, COLUMN_MMX},
      {"SSE bit alone", {kIntel, kPentium, kSse, 0}, CPU_WITH_SSE, COLUMN_SSE, COLUMN_MMX},
      {"MMX", {kIntel, kPentium, kMmx, k3dnow}, CPU_WITH_MMX, COLUMN_MMX, COLUMN_PLAIN},
      {"none", {kIntel, kPentium, 0, 0}, CPU_PLAIN, COLUMN_PLAIN, COLUMN_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DWORD cpuClass = ClassifyCpu(c.words);
    EXPECT_EQ(cpuClass, c.cpuClass);
    EXPECT_EQ(ProcessorColumn(cpuClass), c.column);
    EXPECT_EQ(FallbackColumn(cpuClass), c.fallback);
  }
}

// The class follows the platform's detection, so ORV_CPU_FEATURES steers it.
TEST(CpuClass, DetectionFollowsTheFeaturesThePlatformReports) {
  struct Case {
    const char* features;
    DWORD cpuClass;
  } cases[] = {
      {"mmx,sse,sse2", CPU_WITH_SSE2},
      {"mmx,sse", CPU_WITH_SSE},
      {"mmx", CPU_WITH_MMX},
      {"", CPU_PLAIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.features);
    // Set for one pass of the loop only, so each case starts from the platform's own report.
    orv::test::ScopedCpuFeatures features(c.features);
    EXPECT_EQ(DetectCpuClass(), c.cpuClass);
    // Must agree with a fresh detection in every pass, so a class kept from an earlier case would
    // fail here.
    EXPECT_EQ(CurrentCpuClass(), c.cpuClass);
  }
}

}  // namespace
}  // namespace encfront
