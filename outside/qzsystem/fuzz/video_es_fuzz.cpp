// Fuzz target: the multiplexers' video stream reader (and the packs made
// of what it finds).
#include "mux_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qzs::fuzz::FeedStream(qzs::kVideo, data, size);
  return 0;
}
