#include <cpuid.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "win32/system.h"

namespace {

// XCR0 bits 1 and 2: the operating system saves the SSE and the AVX state.
constexpr uint64_t kYmmState = 0x6;

uint64_t XcrZero() {
  uint32_t lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (uint64_t(hi) << 32) | lo;
}

DWORD DetectedFeatures() {
  DWORD f = 0;
  unsigned a, b, c, d;
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    if (d & (1u << 23)) f |= ORV_CPU_MMX;
    if (d & (1u << 25)) f |= ORV_CPU_SSE | ORV_CPU_MMXEXT;
    if (d & (1u << 26)) f |= ORV_CPU_SSE2;
  }
  // AVX2: the processor's flag (leaf 7) and the operating system saving the
  // 256-bit registers (OSXSAVE, then XCR0 with the SSE and AVX states).
  if (__get_cpuid(1, &a, &b, &c, &d) && (c & (1u << 27)) && (c & (1u << 28)) &&
      (XcrZero() & kYmmState) == kYmmState && __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 5)))
    f |= ORV_CPU_AVX2;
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
    else if (word == "avx2") mask |= ORV_CPU_AVX2;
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
