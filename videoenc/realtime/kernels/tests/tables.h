// The kernel tables a test runs its cases on: the portable one, and the
// SSE2 one where the processor has SSE2.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "win32/system.h"

namespace rtvenctest {

struct TableChoice {
  std::string name;
  uint32_t features;
};

inline void PrintTo(const TableChoice& t, std::ostream* os) { *os << t.name; }

inline std::vector<TableChoice> TableChoices() {
  std::vector<TableChoice> t{{"portable", 0}};
  if (OrvCpuFeatures() & ORV_CPU_SSE2) t.push_back({"sse2", ORV_CPU_SSE2});
  return t;
}

}  // namespace rtvenctest
