#include <cpuid.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "win32/system.h"

namespace {

DWORD DetectedFeatures() {
  DWORD f = 0;
  unsigned a, b, c, d;
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    if (d & (1u << 23)) f |= ORV_CPU_MMX;
    if (d & (1u << 25)) f |= ORV_CPU_SSE | ORV_CPU_MMXEXT;
    if (d & (1u << 26)) f |= ORV_CPU_SSE2;
  }
  if (__get_cpuid(0x80000001u, &a, &b, &c, &d)) {
    if (d & (1u << 22)) f |= ORV_CPU_MMXEXT;
    if (d & (1u << 30)) f |= ORV_CPU_3DNOWEXT;
    if (d & (1u << 31)) f |= ORV_CPU_3DNOW;
  }
  return f;
}

DWORD MaskFromEnvironment(const char* list) {
  DWORD mask = 0;
  std::string s(list);
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t end = s.find(',', pos);
    if (end == std::string::npos) end = s.size();
    std::string word = s.substr(pos, end - pos);
    if (word == "mmx") mask |= ORV_CPU_MMX;
    else if (word == "mmxext") mask |= ORV_CPU_MMXEXT;
    else if (word == "sse") mask |= ORV_CPU_SSE;
    else if (word == "sse2") mask |= ORV_CPU_SSE2;
    else if (word == "3dnow") mask |= ORV_CPU_3DNOW;
    else if (word == "3dnowext") mask |= ORV_CPU_3DNOWEXT;
    pos = end + 1;
  }
  return mask;
}

}  // namespace

DWORD OrvCpuFeatures() {
  DWORD f = DetectedFeatures();
  // Read every time: tests change the mask between cases.
  if (const char* env = std::getenv("ORV_CPU_FEATURES")) f &= MaskFromEnvironment(env);
  return f;
}
