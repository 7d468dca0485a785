// libFuzzer target: the calls that read whole files (the analysis with and
// without searching, the frame totals, the sequence header search and the
// frame-count rewrite) over the input written as a file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "encfront/file_tools.h"
#include "file_analysis.h"
#include "frame_count.h"
#include "frame_totals.h"

namespace {

std::string FuzzFile() {
  const char* folder = getenv("TMPDIR");
  return std::string(folder ? folder : "/tmp") + "/encfront_fuzz_" + std::to_string(getpid()) + ".mpg";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string name = FuzzFile();
  FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  MpegFileInfo info{};
  DWORD flag = 0;
  encfront::FileInfoEntry(name.c_str(), &info, false, nullptr);
  encfront::FileInfoEntry(name.c_str(), &info, true, &flag);
  DWORD frames = 0, ms = 0, samples = 0, audioMs = 0;
  encfront::CalcTotalFramesEntry(name.c_str(), &frames, &ms, &samples, &audioMs);
  uint64_t header = 0, pack = 0, pts = 0;
  encfront::SearchSequenceHeaderEntry(name.c_str(), &header, &pack, &pts);
  encfront::ChangeTotalFramesEntry(name.c_str(), 77);
  // The rewrite keeps the file's size.
  FILE* g = std::fopen(name.c_str(), "rb");
  if (g) {
    std::fseek(g, 0, SEEK_END);
    const long kept = std::ftell(g);
    std::fclose(g);
    if (kept != long(size)) __builtin_trap();
  }
  std::remove(name.c_str());
  return 0;
}
