// libFuzzer target: the real-time build's file analysis, without and with
// searching, over the input written as a file; its sequence headers are
// read by the real-time video library's header reader.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "bitstream/headerparse.h"
#include "filetools/rt_file_analysis.h"

namespace {

std::string FuzzFile() {
  const char* folder = getenv("TMPDIR");
  return std::string(folder ? folder : "/tmp") + "/encfront_rt_fuzz_" + std::to_string(getpid()) + ".mpg";
}

int ReadHeader(const BYTE* bytes, DWORD length, VideoHeaderInfo* info) {
  if (length < 4 || bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 1 || bytes[3] != 0xB3) return 0;
  return venc::ParseHeaderInfoRt(bytes, length, info) == VENC_OK ? 1 : 0;
}

bool Known(DWORD result) {
  return result == FILE_TOOL_OK || result == FILE_TOOL_READ_FAILED || result == FILE_TOOL_NOT_MPEG;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string name = FuzzFile();
  FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  for (const bool search : {false, true}) {
    MpegFileInfo info{};
    DWORD flag = 7;
    const DWORD result = encfront::RtFileInfoEntry(name.c_str(), &info, search, &flag, ReadHeader);
    const DWORD ok = search ? FILE_TOOL_OK : FILE_TOOL_INFO_OK;
    if (result != ok && !Known(result)) __builtin_trap();
    // Fewer bytes than a window's overlap are never recognised.
    if (size < 4096 && result != FILE_TOOL_NOT_MPEG) __builtin_trap();
    // The flag is written on success only, as 0 or 1.
    if (result == ok ? flag > 1 : flag != 0) __builtin_trap();
    // No duration without a total rate.
    if (info.totalBitRate == 0 && (info.videoFrames || info.audioSamples)) __builtin_trap();
  }
  std::remove(name.c_str());
  return 0;
}
