// System information, processor detection, time, formatting and diagnostics.
#pragma once

#include "win32/types.h"

// Processor features seen by every routine that chooses a kernel family:
// cpuid, masked by the environment variable ORV_CPU_FEATURES when it is set
// (a comma-separated list from mmx, mmxext, sse, sse2, 3dnow; empty = none).
enum : DWORD {
  ORV_CPU_MMX = 0x01,
  ORV_CPU_MMXEXT = 0x02,  // integer SSE extensions of MMX (pavgb, psadbw, pshufw, ...)
  ORV_CPU_SSE = 0x04,
  ORV_CPU_SSE2 = 0x08,
  ORV_CPU_3DNOW = 0x10,
};
ORV_WIN32 DWORD OrvCpuFeatures();
