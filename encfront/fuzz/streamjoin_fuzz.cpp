// libFuzzer target: the stream-join library's description of a file and
// its demultiplexing, over the input written as a file; every payload
// handed over is read whole.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "outside/streamjoin/streamjoin.h"

namespace {

uint64_t g_sum = 0;

DWORD WINAPI Data(DWORD id, DWORD bytes, const BYTE* data) {
  for (DWORD i = 0; i < bytes; ++i) g_sum += data[i];
  return id != 0xBF;  // a private stream 2 packet stops the run
}
DWORD WINAPI End(DWORD) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string name = std::string("/tmp/streamjoin_fuzz_") + std::to_string(getpid()) + ".mpg";
  FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  StreamjoinFileInfo info{};
  const DWORD found = StreamjoinQueryFileInfo(name.c_str(), &info);
  // Demultiplexed as what it was found to be, and as a program stream.
  if (found == 0) StreamjoinDemux(name.c_str(), &info, Data, End);
  info.streamType = STREAMJOIN_MPEG2_PROGRAM;
  StreamjoinDemux(name.c_str(), &info, Data, End);
  std::remove(name.c_str());
  return 0;
}
