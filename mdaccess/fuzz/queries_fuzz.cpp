// libFuzzer target: the file access's position queries and I-picture calls
// on one input (see fuzz_cases.h).
#include "fuzz_cases.h"

// Inputs of 4 KiB at most: a query positions many times over its input.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  mdfuzz::BoundTarget(argc, argv, 4096);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!mdfuzz::RunOneQuery(data, size)) __builtin_trap();  // what they answered does not hold together
  return 0;
}
