// Fuzz target: the splitter's reading of a whole file, from memory.
#include "split_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orv::splitter::fuzz::SplitInput(data, size);
  return 0;
}
