// Fuzz target: the parameter-file reader over a file of the given bytes,
// and the check for a file of the first version.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "params/param_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/encfront_param_fuzz_" + std::to_string(getpid()) + ".prm";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  encfront::ParamFileContents contents;
  contents.output.biWidth = 720;
  contents.output.biHeight = 480;
  if (encfront::ReadParamFile(path.c_str(), contents)) {
    const DWORD* v = contents.sets.video.word;
    // A file that passed holds only values of the valid sets.
    if (v[VPB_PRE_FILTER] > 6 || contents.sets.audio.param.bitRateIndex < 1 ||
        contents.sets.audio.param.bitRateIndex > 14 || contents.mpegType < 1 || contents.mpegType > 2)
      __builtin_trap();
  }
  encfront::IsFirstVersionParamFile(path.c_str());
  return 0;
}
