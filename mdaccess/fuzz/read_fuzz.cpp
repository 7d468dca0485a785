// libFuzzer target: the file access's video and audio readers on one input
// (see fuzz_cases.h).
#include "fuzz_cases.h"

// Inputs of 8 KiB at most: a reader positions and decodes many times over
// its input, and its decoding needs whole pictures (in 4 KiB the fixtures'
// larger pictures are not whole: fewer paths were reached).
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  mdfuzz::BoundTarget(argc, argv, 8192);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!mdfuzz::RunOneReader(data, size)) __builtin_trap();  // an answer the readers do not give
  return 0;
}
