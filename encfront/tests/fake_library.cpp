// Stand-ins of the libraries the front end binds, built by the tests in
// several kinds (FAKE_VIDEO, FAKE_AUDIO, FAKE_SYSTEM, FAKE_STREAMJOIN) and
// copied under the file names of the library tables. Each copy appends its
// loads, unloads and calls to the file named by ENCFRONT_FAKE_LOG:
//   "+Qz3Video2.dll", "-Qz3Video2.dll", "Qz3Video2.dll QzVideoEncodeOpen".
// FAKE_OPTIONAL adds the optional entry points, FAKE_BROKEN leaves out a
// name that is not optional.
//
// The video stand-in codes on a script (read at each call from the
// environment, so that it holds across the front end's reloads):
//   ENCFRONT_FAKE_VIDEO_CELLS  one answer per QzVideoEncode since Begin, the
//                              last one repeating (default "0"): a result
//                              cell value, "h" (wait for the named event
//                              "EncFrontFakeGate", then 0), "s" (never
//                              signal completion) or "r<n>" (the call
//                              itself answers n and signals nothing)
//   ENCFRONT_FAKE_VIDEO_FLUSH  the same for the flush, or "d<ms>" (answer 0
//                              after that delay)
// Each coded picture is 64 bytes (the flush 32) of the call's number. With
// ENCFRONT_FAKE_PIXEL_DIGEST set, each QzVideoEncode also logs
// "<file> QzVideoEncode pixels <digest>": an FNV-1a digest of the frame's
// biSizeImage bytes of pixels.
// ENCFRONT_FAKE_ANSWER_<entry point> gives the answer of an entry point
// that otherwise answers 0 (for QzVideoEncodeOpen, "0" answers no handle).
// The multiplexer stand-in passes the blocks it takes through to its
// output and answers on a script per stream, ENCFRONT_FAKE_MUX_VIDEO and
// ENCFRONT_FAKE_MUX_AUDIO (one answer per call, the last repeating, or
// all of them over again after a final "*"; "d<ms>": take the block after
// that delay); each call appends
// "<file> QzSystemEncode <video|audio> <bytes> <answer>" to the log, with
// " stale" after a picture whose bytes are not those its number gave. The
// begin word, which a multiplexer reads when it forms its first pack, is
// logged at the first QzSystemEncode: "<file> BeginWord <ms>".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <algorithm>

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

// The answer of call n (from 0) of a script: "a,b,c" (c repeating) or
// "a,b,*" (a, b over again).
[[maybe_unused]] std::string ScriptAnswer(const char* variable, DWORD n, const char* fallback) {
  const char* text = std::getenv(variable);
  std::string script = text && *text ? text : fallback;
  std::vector<std::string> answers;
  for (size_t at = 0; at <= script.size();) {
    const size_t comma = std::min(script.find(',', at), script.size());
    answers.push_back(script.substr(at, comma - at));
    at = comma + 1;
  }
  if (answers.size() > 1 && answers.back() == "*") {
    answers.pop_back();
    return answers[n % answers.size()];
  }
  return answers[std::min<size_t>(n, answers.size() - 1)];
}

// The answer of an entry point: ENCFRONT_FAKE_ANSWER_<name>, else 0.
[[maybe_unused]] DWORD Answer(const char* entry) {
  const char* text = std::getenv((std::string("ENCFRONT_FAKE_ANSWER_") + entry).c_str());
  return text ? DWORD(std::strtoul(text, nullptr, 10)) : 0;
}
[[maybe_unused]] bool AnswersNoHandle(const char* entry) {
  const char* text = std::getenv((std::string("ENCFRONT_FAKE_ANSWER_") + entry).c_str());
  return text && std::strcmp(text, "0") == 0;
}

// Any non-zero value serves as a handle.
HANDLE const kHandle = reinterpret_cast<HANDLE>(uintptr_t{0x5EC7});

}  // namespace

ORV_API BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) LogLine("+", nullptr);
  if (reason == DLL_PROCESS_DETACH) LogLine("-", nullptr);
  return TRUE;
}

// A generic entry point: logs its name and answers 0, or its scripted
// answer.
#define FAKE_ENTRY(name, ...)                 \
  ORV_API DWORD WINAPI name(__VA_ARGS__) {    \
    LogCall(#name);                           \
    return Answer(#name);                     \
  }

#if defined(FAKE_VIDEO)
ORV_API HANDLE WINAPI QzVideoEncodeOpen() {
  LogCall("QzVideoEncodeOpen");
  return AnswersNoHandle("QzVideoEncodeOpen") ? nullptr : kHandle;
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
  if (const DWORD refused = Answer("QzVideoEncodeGetDefaultParam")) return refused;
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
struct VideoEncodeRecordOf {  // the layout of VideoEncodeRecord
  void* format;
  void* pixels;
  BYTE* output;
  DWORD capacity;
  DWORD bytesWritten;
  DWORD unused5, identity, unused7;
};
struct BeginRecordOf {  // the layout of VideoBeginRecord
  HANDLE completion;
  DWORD* cell;
  void* callBack;
  DWORD pass;
  const char* statsName;
  float extraFreeBytes;
};

HANDLE g_completion = nullptr;
DWORD* g_cell = nullptr;
DWORD g_encodes = 0;

ORV_API DWORD WINAPI QzVideoEncodeBegin(HANDLE, void*, BeginRecordOf* record) {
  LogCall("QzVideoEncodeBegin");
  if (!g_completion) g_completion = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  record->completion = g_completion;
  g_cell = record->cell;
  g_encodes = 0;
  return Answer("QzVideoEncodeBegin");
}

// Codes one command on its script's answer.
DWORD Command(const std::string& answer, VideoEncodeRecordOf* r, DWORD bytes, BYTE value) {
  if (answer == "s") return 0;
  if (answer == "h") {
    HANDLE gate = CreateEventA(nullptr, TRUE, FALSE, "EncFrontFakeGate");
    WaitForSingleObject(gate, INFINITE);
    CloseHandle(gate);
  }
  if (answer[0] == 'd') Sleep(DWORD(std::strtoul(answer.c_str() + 1, nullptr, 10)));
  const DWORD cell = answer == "h" || answer[0] == 'd' ? 0 : DWORD(std::strtoul(answer.c_str(), nullptr, 10));
  r->bytesWritten = 0;
  if (cell == 0 && r->capacity >= bytes) {
    std::memset(r->output, value, bytes);
    r->bytesWritten = bytes;
  }
  *g_cell = cell;
  SetEvent(g_completion);
  return 0;
}

// FNV-1a over bytes.
uint32_t Digest(const BYTE* bytes, size_t count) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < count; ++i) h = (h ^ bytes[i]) * 16777619u;
  return h;
}

ORV_API DWORD WINAPI QzVideoEncode(HANDLE, VideoEncodeRecordOf* record) {
  LogCall("QzVideoEncode");
  if (std::getenv("ENCFRONT_FAKE_PIXEL_DIGEST")) {
    const auto* format = static_cast<const BITMAPINFOHEADER*>(record->format);
    char line[48];
    std::snprintf(line, sizeof line, "QzVideoEncode pixels %08x",
                  Digest(static_cast<const BYTE*>(record->pixels), format->biSizeImage));
    LogCall(line);
  }
  const DWORD n = g_encodes++;
  const std::string answer = ScriptAnswer("ENCFRONT_FAKE_VIDEO_CELLS", n, "0");
  if (answer[0] == 'r') return DWORD(std::strtoul(answer.c_str() + 1, nullptr, 10));
  return Command(answer, record, 64, BYTE(n));
}
#if !defined(FAKE_BROKEN)
FAKE_ENTRY(QzVideoEncodeStatus, HANDLE)
#endif
ORV_API DWORD WINAPI QzVideoEncodeFlush(HANDLE, VideoEncodeRecordOf* record) {
  LogCall("QzVideoEncodeFlush");
  return Command(ScriptAnswer("ENCFRONT_FAKE_VIDEO_FLUSH", 0, "0"), record, 32, 0xFF);
}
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
DWORD g_audioEnds = 0;  // since the last open
ORV_API HANDLE WINAPI QzAudioEncodeOpen() {
  LogCall("QzAudioEncodeOpen");
  g_audioEnds = 0;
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
// End answers on the script ENCFRONT_FAKE_AUDIO_END (one answer per call
// since the open, the last repeating; default 0); an End that waits for the worker logs
// "QzAudioEncodeEnd wait".
ORV_API LONG WINAPI QzAudioEncodeEnd(HANDLE, LONG wait) {
  LogCall(wait ? "QzAudioEncodeEnd wait" : "QzAudioEncodeEnd");
  return std::atoi(ScriptAnswer("ENCFRONT_FAKE_AUDIO_END", g_audioEnds++, "0").c_str());
}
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
struct SystemEncodeIoOf {  // the layout of SystemEncodeIo
  const BYTE* input;
  DWORD inputBytes;
  BYTE* output;
  DWORD outputCapacity;
  DWORD outputBytes;
  DWORD reserved;
};
HANDLE const kVideoStream = reinterpret_cast<HANDLE>(uintptr_t{0x100E0});
HANDLE const kAudioStream = reinterpret_cast<HANDLE>(uintptr_t{0x200C0});
DWORD g_muxCalls[2] = {};

// Video blocks offered so far, each block once, and whether the last one
// was not taken (the next offer is the same block again).
DWORD g_videoBlocks = 0;
bool g_videoRefused = false;

const DWORD* g_beginWord = nullptr;

ORV_API DWORD WINAPI QzSystemEncodeBegin(HANDLE, const DWORD* beginWord) {
  LogCall("QzSystemEncodeBegin");
  g_beginWord = beginWord;
  g_muxCalls[0] = g_muxCalls[1] = 0;
  g_videoBlocks = 0;
  g_videoRefused = false;
  return 0;
}
ORV_API HANDLE WINAPI QzSystemEncodeStreamOpen(HANDLE, DWORD code) {
  LogCall("QzSystemEncodeStreamOpen");
  return code == 0x000100E0 ? kVideoStream : kAudioStream;
}

ORV_API DWORD WINAPI QzSystemEncode(HANDLE, HANDLE stream, SystemEncodeIoOf* io) {
  const bool video = stream == kVideoStream;
  if (g_beginWord && g_muxCalls[0] + g_muxCalls[1] == 0) {
    char line[32];
    std::snprintf(line, sizeof line, "BeginWord %lu", static_cast<unsigned long>(*g_beginWord));
    LogCall(line);
  }
  const DWORD n = g_muxCalls[video ? 0 : 1]++;
  std::string answer = ScriptAnswer(video ? "ENCFRONT_FAKE_MUX_VIDEO" : "ENCFRONT_FAKE_MUX_AUDIO", n, "0");
  if (answer[0] == 'd') {
    Sleep(DWORD(std::strtoul(answer.c_str() + 1, nullptr, 10)));
    answer = "0";
  }
  const DWORD result = DWORD(std::strtoul(answer.c_str(), nullptr, 10));
  // A picture of the video stand-in is 64 bytes of its number: a block
  // with other bytes was overwritten before it was taken.
  if (video && io->inputBytes == 64) {
    if (!g_videoRefused) ++g_videoBlocks;
    for (DWORD i = 0; i < 64; ++i)
      if (io->input[i] != BYTE(g_videoBlocks - 1)) {
        answer += " stale";
        break;
      }
  }
  if (video) g_videoRefused = result == 15;
  io->outputBytes = 0;
  const bool taken = result == 0 || result == 17 || result == 18;
  if (taken && io->inputBytes <= io->outputCapacity) {
    std::memcpy(io->output, io->input, io->inputBytes);
    io->outputBytes = io->inputBytes;
  }
  LogCall(("QzSystemEncode " + std::string(video ? "video " : "audio ") + std::to_string(io->inputBytes) + " " +
           answer)
              .c_str());
  return result;
}
FAKE_ENTRY(QzSystemEncodeFlush, HANDLE, void*)
FAKE_ENTRY(QzSystemEncodeEnd, HANDLE, DWORD)
FAKE_ENTRY(QzSystemEncodeStreamClose, HANDLE, HANDLE)
FAKE_ENTRY(QzSystemEncodeStreamSetFormat, HANDLE, HANDLE, void*)
FAKE_ENTRY(QzSystemEncodeStreamGetFormat, HANDLE, HANDLE, void*)
FAKE_ENTRY(QzGetMPEGFileInfo, const char*, void*)
#endif

#if defined(FAKE_STREAMJOIN)
FAKE_ENTRY(StreamjoinQueryFileInfo, const char*, void*)
FAKE_ENTRY(StreamjoinDemux, const char*, void*, void*, void*)
#endif
