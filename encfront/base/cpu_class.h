// The processor class of the front end: which build of the encoder
// libraries this processor can run.
#pragma once

#include "win32/types.h"

namespace encfront {

// Bits of the class.
enum : DWORD {
  CPU_CLASS_MMX = 0x1,
  CPU_CLASS_SSE = 0x2,
  CPU_CLASS_SSE2 = 0x4,
  CPU_CLASS_3DNOWEXT = 0x8,              // extended 3DNow!-type instructions
  CPU_CLASS_UNSUPPORTED = 0x80000000u,   // not a processor the libraries run on
};
// The classes that occur.
enum : DWORD {
  CPU_PLAIN = 0,
  CPU_WITH_MMX = CPU_CLASS_MMX,
  CPU_WITH_SSE = CPU_CLASS_MMX | CPU_CLASS_SSE,
  CPU_WITH_SSE2 = CPU_CLASS_MMX | CPU_CLASS_SSE | CPU_CLASS_SSE2,
  CPU_WITH_3DNOWEXT = CPU_CLASS_MMX | CPU_CLASS_3DNOWEXT,
};

// What the classification looks at: the first word of the system
// information (processor architecture with its reserved half), the
// processor type, the feature word of CPUID leaf 1 (EDX) and that of leaf
// 0x80000001 (EDX, 0 when the processor has no such leaf).
struct CpuWords {
  DWORD oemId;
  DWORD processorType;
  DWORD featureEdx;
  DWORD extendedEdx;
};

// Feature bits of the CPUID words that the classes stand on.
enum : DWORD {
  CPUID_MMX = 1u << 23,
  CPUID_SSE = 1u << 25,
  CPUID_SSE2 = 1u << 26,
  CPUID_EXT_3DNOWEXT = 1u << 30,
};

// The class of a processor described by its words.
DWORD ClassifyCpu(const CpuWords& words);
// The words as the platform's one detection reports them (so that
// ORV_CPU_FEATURES steers the class).
CpuWords PlatformCpuWords();
// Classifies this processor and keeps the class.
DWORD DetectCpuClass();
// The class kept by the last detection.
DWORD CurrentCpuClass();
// Whether that class has MMX (the MPEG-2 standards need it).
inline bool ProcessorHasMmx() { return (CurrentCpuClass() & CPU_CLASS_MMX) != 0; }

// Processor columns of the library tables.
enum : int {
  COLUMN_PLAIN = 0,
  COLUMN_MMX = 1,
  COLUMN_SSE = 2,
  COLUMN_3DNOWEXT = 3,
  COLUMN_SSE2 = 4,
  COLUMN_COUNT = 5,
  COLUMN_NONE = -1,
};
// The column of a class.
int ProcessorColumn(DWORD cpuClass);
// The one simpler column tried when a library of the class's column does
// not load; COLUMN_NONE when the class has none.
int FallbackColumn(DWORD cpuClass);

}  // namespace encfront
