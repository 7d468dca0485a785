// libFuzzer target: the file access's video and audio readers on one input
// (see fuzz_cases.h).
#include "fuzz_cases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!mdfuzz::RunReads(data, size)) __builtin_trap();  // an answer the readers do not give
  return 0;
}
