// libFuzzer target: the file access's video and audio readers on one input
// (see fuzz_cases.h).
#include "fuzz_cases.h"

// libFuzzer keeps the coverage counters of every module it has seen, also
// after the module is unloaded; the readers load and unload copies of the
// decoder and display libraries at every begin and end. In this program
// modules stay mapped once loaded (a copy loaded again under its name is
// the module already there).
extern "C" int dlclose(void*) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!mdfuzz::RunReads(data, size)) __builtin_trap();  // an answer the readers do not give
  return 0;
}
