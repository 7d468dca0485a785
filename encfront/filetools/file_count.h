// Pictures and audio samples of a file counted through the stream-join
// library (GetMPEGFileCount).
#pragma once

#include <cstdint>

#include "base/build.h"
#include "encfront/file_info.h"

namespace encfront {

// 1 with the record filled, 0 otherwise (also without the library).
DWORD FileCountEntry(const char* name, MpegFileInfo* info);

// The counters of a count run and the data callback that feeds them.
struct CountRun {
  DWORD pictures = 0;
  DWORD groups = 0;
  uint64_t audioBytes = 0;
  BYTE last[4] = {0xCC, 0xCC, 0xCC, 0xCC};  // the previous video data's last bytes
};
CountRun& Counters();
DWORD WINAPI CountData(DWORD streamId, DWORD bytes, const BYTE* data);
DWORD WINAPI CountEnd(DWORD bytesRead);

}  // namespace encfront
