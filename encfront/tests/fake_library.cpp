// Stand-ins of the libraries the front end binds, built by the tests in
// several kinds (FAKE_VIDEO, FAKE_AUDIO, FAKE_SYSTEM, FAKE_STREAMJOIN) and
// copied under the file names of the library tables. Each copy appends its
// loads, unloads and calls to the file named by ENCFRONT_FAKE_LOG:
//   "+Qz3Video2.dll", "-Qz3Video2.dll", "Qz3Video2.dll QzVideoEncodeOpen".
// FAKE_OPTIONAL adds the optional entry points, FAKE_BROKEN leaves out a
// name that is not optional.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "win32/win32.h"

namespace {

std::string OwnFileName() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(ORV_THIS_MODULE(), path, MAX_PATH);
  return std::string(OrvPathFileName(path));
}

void Log(const std::string& line) {
  const char* file = std::getenv("ENCFRONT_FAKE_LOG");
  if (!file || !*file) return;
  if (FILE* f = std::fopen(file, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

// One line: a mark before the file name, or the entry point after it.
void LogLine(const char* mark, const char* entry) {
  std::string line = mark;
  line += OwnFileName();
  if (entry) {
    line += ' ';
    line += entry;
  }
  Log(line);
}

void LogCall(const char* entry) { LogLine("", entry); }

// Any non-zero value serves as a handle.
HANDLE const kHandle = reinterpret_cast<HANDLE>(uintptr_t{0x5EC7});

}  // namespace

ORV_API BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) LogLine("+", nullptr);
  if (reason == DLL_PROCESS_DETACH) LogLine("-", nullptr);
  return TRUE;
}

// A generic entry point: logs its name and answers 0.
#define FAKE_ENTRY(name, ...)                 \
  ORV_API DWORD WINAPI name(__VA_ARGS__) {    \
    LogCall(#name);                           \
    return 0;                                 \
  }

#if defined(FAKE_VIDEO)
ORV_API HANDLE WINAPI QzVideoEncodeOpen() {
  LogCall("QzVideoEncodeOpen");
  return kHandle;
}
FAKE_ENTRY(QzVideoEncodeClose, HANDLE)
// The defaults: the input's size in words 30 and 31, so that a test sees
// which picture the front end asked about.
struct ParamRecord {  // the layout of VideoParamRecord
  BITMAPINFOHEADER* input;
  BITMAPINFOHEADER* output;
  DWORD* block;
};
// The default rate: ENCFRONT_FAKE_DEFAULT_BITRATE, else none (0).
DWORD DefaultRate() {
  const char* rate = std::getenv("ENCFRONT_FAKE_DEFAULT_BITRATE");
  return rate ? DWORD(std::strtoul(rate, nullptr, 10)) : 0;
}
// The defaults of a video library for the input, with the input's size in
// the carried words 30 and 31, so that a test sees which picture the
// front end asked about.
ORV_API DWORD WINAPI QzVideoEncodeGetDefaultParam(HANDLE, ParamRecord* record) {
  LogCall("QzVideoEncodeGetDefaultParam");
  static constexpr DWORD kDefaults[32] = {30, 0, 16, 1, 5, 1, 0, 1, 31, 1, 2, 15, 1, 0, 0, 4,
                                          0, 0, 0, 0, 0, 0, 0, 0, 15000000, 0, 100, 0, 1, 0, 0, 0};
  DWORD* block = record->block;
  std::memcpy(block, kDefaults, sizeof kDefaults);
  const DWORD rate = DefaultRate() ? DefaultRate() : 1000000;
  block[1] = block[17] = rate;
  block[6] = DWORD(record->input->biWidth + 15) / 16;
  block[30] = DWORD(record->input->biWidth);
  block[31] = DWORD(record->input->biHeight);
  *record->output = *record->input;
  record->output->biBitCount = 24;
  return 0;
}
ORV_API DWORD WINAPI QzVideoEncodeGetDefaultBitRate(ParamRecord*, DWORD* rate) {
  LogCall("QzVideoEncodeGetDefaultBitRate");
  *rate = DefaultRate();
  return 0;
}
FAKE_ENTRY(QzVideoEncodeSetParam, HANDLE, void*)
FAKE_ENTRY(QzVideoEncodeGetParam, HANDLE, void*)
FAKE_ENTRY(QzVideoEncodeQuery, HANDLE, void*)
FAKE_ENTRY(QzVideoEncodeSetQtable, HANDLE, void*, DWORD)
FAKE_ENTRY(QzVideoEncodeGetQtable, HANDLE, void*, DWORD)
FAKE_ENTRY(QzVideoEncodeBegin, HANDLE, void*, void*)
FAKE_ENTRY(QzVideoEncode, HANDLE, void*)
#if !defined(FAKE_BROKEN)
FAKE_ENTRY(QzVideoEncodeStatus, HANDLE)
#endif
FAKE_ENTRY(QzVideoEncodeFlush, HANDLE, void*)
FAKE_ENTRY(QzVideoEncodeEnd, HANDLE, DWORD)
FAKE_ENTRY(QzVideoDecodeGetHeaderInfo, const BYTE*, DWORD, void*)
#if defined(FAKE_OPTIONAL)
// Twice the bit rate, at most 15000000.
ORV_API DWORD WINAPI QzVideoEncodeGetMaxBitRate(ParamRecord* record, DWORD* rate) {
  LogCall("QzVideoEncodeGetMaxBitRate");
  const DWORD twice = record->block[1] * 2;
  *rate = twice > 15000000 ? 15000000 : twice;
  return 0;
}
FAKE_ENTRY(QzVideoEncodeSuspend, HANDLE)
FAKE_ENTRY(QzVideoEncodeResume, HANDLE)
FAKE_ENTRY(QzVideoPreEncode, HANDLE, void*)
FAKE_ENTRY(QzVideoSkipFrameEncode, HANDLE, void*)
#endif
#endif

#if defined(FAKE_AUDIO)
ORV_API HANDLE WINAPI QzAudioEncodeOpen() {
  LogCall("QzAudioEncodeOpen");
  return kHandle;
}
FAKE_ENTRY(QzAudioEncodeClose, HANDLE)
FAKE_ENTRY(QzAudioEncodeGetDefaultParam, HANDLE, void*)
FAKE_ENTRY(QzAudioEncodeSetParam, HANDLE, void*)
FAKE_ENTRY(QzAudioEncodeGetParam, HANDLE, void*)
FAKE_ENTRY(QzAudioEncodeQuery, HANDLE, void*)
FAKE_ENTRY(QzAudioEncodeBegin, HANDLE, void*, void*)
FAKE_ENTRY(QzAudioEncode, HANDLE, void*)
FAKE_ENTRY(QzAudioEncodeStatus, HANDLE)
FAKE_ENTRY(QzAudioEncodeFlush, HANDLE, void*)
FAKE_ENTRY(QzAudioEncodeEnd, HANDLE, LONG)
FAKE_ENTRY(QzAudioDecodeGetHeaderInfo, const BYTE*, LONG, void*)
#if defined(FAKE_OPTIONAL)
FAKE_ENTRY(QzAudioPreEncode, HANDLE, void*)
#endif
#endif

#if defined(FAKE_SYSTEM)
ORV_API HANDLE WINAPI QzSystemEncodeOpen() {
  LogCall("QzSystemEncodeOpen");
  return kHandle;
}
FAKE_ENTRY(QzSystemEncodeClose, HANDLE)
FAKE_ENTRY(QzSystemEncodeQuery, HANDLE, void*)
FAKE_ENTRY(QzSystemEncodeStatus, HANDLE)
FAKE_ENTRY(QzSystemEncodeSetParam, HANDLE, void*)
FAKE_ENTRY(QzSystemEncodeGetParam, HANDLE, void*)
FAKE_ENTRY(QzSystemEncodeBegin, HANDLE, void*)
FAKE_ENTRY(QzSystemEncode, HANDLE, HANDLE, void*)
FAKE_ENTRY(QzSystemEncodeFlush, HANDLE, void*)
FAKE_ENTRY(QzSystemEncodeEnd, HANDLE, DWORD)
FAKE_ENTRY(QzSystemEncodeStreamOpen, HANDLE, DWORD)
FAKE_ENTRY(QzSystemEncodeStreamClose, HANDLE, HANDLE)
FAKE_ENTRY(QzSystemEncodeStreamSetFormat, HANDLE, HANDLE, void*)
FAKE_ENTRY(QzSystemEncodeStreamGetFormat, HANDLE, HANDLE, void*)
FAKE_ENTRY(QzGetMPEGFileInfo, const char*, void*)
#endif

#if defined(FAKE_STREAMJOIN)
FAKE_ENTRY(StreamjoinQueryFileInfo, const char*, void*)
FAKE_ENTRY(StreamjoinDemux, const char*, void*, void*, void*)
#endif
