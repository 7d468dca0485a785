// Writes the seeds of the two-pass fuzz target: the files of first passes
// over three kinds of picture, packed as the target reads them.
//   venc_twopass_seeds <seed folder>
#include "twopass_run.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: venc_twopass_seeds <seed folder>\n");
    return 2;
  }
  vencfuzz::TwoPassRun run;
  for (int picture = 0; picture < 3; ++picture) {
    if (run.Pass(1, picture) != VENC_OK) {
      std::fprintf(stderr, "venc_twopass_seeds: the first pass failed\n");
      return 1;
    }
    const std::vector<uint8_t> seed = vencfuzz::Pack(run.Read());
    std::ofstream(std::string(argv[1]) + "/pass1-" + std::to_string(picture), std::ios::binary)
        .write(reinterpret_cast<const char*>(seed.data()), std::streamsize(seed.size()));
  }
  return 0;
}
