// libFuzzer target: the file access's position queries and I-picture calls
// on one input (see fuzz_cases.h).
#include "fuzz_cases.h"

// libFuzzer keeps the coverage counters of every module it has seen, also
// after the module is unloaded; each query loads and unloads copies of the
// decoder and display libraries. In this program modules stay mapped once
// loaded (a copy loaded again under its name is the module already there).
extern "C" int dlclose(void*) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!mdfuzz::RunQueries(data, size)) __builtin_trap();  // what they answered does not hold together
  return 0;
}
