// Fuzz target: the second pass's reader of the two-pass statistics files
// (the statistics, ".INF2" and ".VEC" files), through QzVideoEncodeBegin and
// the pictures coded from them. Begin either refuses the files (15) or the
// pass codes every frame.
#include "twopass_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vencfuzz::TwoPassRun run;
  run.Write(vencfuzz::Unpack(data, size));
  const DWORD begun = run.Pass(2, 0);
  if (begun != VENC_OK && begun != VENC_STATS_FILE) __builtin_trap();
  return 0;
}
