// libFuzzer target: the file access's packet walk on one input (see fuzz_cases.h).
#include "fuzz_cases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!mdfuzz::RunPacketWalk(data, size)) __builtin_trap();  // what it found does not hold together
  return 0;
}
