// libFuzzer target: the file access's position queries and I-picture calls
// on one input (see fuzz_cases.h).
#include "fuzz_cases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!mdfuzz::RunQueries(data, size)) __builtin_trap();  // what they answered does not hold together
  return 0;
}
