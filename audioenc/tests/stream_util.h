// The streaming entry points bound by name from a library file, and a
// driver that feeds PCM in chunks and collects the coded stream.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "audioenc/audioenc.h"
#include "win32/win32.h"

namespace audiotest {

// Drives the streaming encoder of a chosen library for the tests. StreamLibrary loads the file and
// resolves its calls; StreamSession borrows it, opens a handle, takes the default parameters, lets
// the caller alter them and begins a run. Run posts one chunk and blocks until its job is done,
// and EncodeAll repeats that over a buffer and ends with a flush. The library must outlive its
// sessions, because their destructor still calls through it.
struct StreamLibrary {
  HMODULE module = nullptr;
  PFN_QzAudioEncodeOpen Open;
  PFN_QzAudioEncodeClose Close;
  PFN_QzAudioEncodeGetDefaultParam GetDefaultParam;
  PFN_QzAudioEncodeSetParam SetParam;
  PFN_QzAudioEncodeGetParam GetParam;
  PFN_QzAudioEncodeQuery Query;
  PFN_QzAudioEncodeBegin Begin;
  PFN_QzAudioEncode Encode;
  PFN_QzAudioEncodeStatus Status;
  PFN_QzAudioEncodeFlush Flush;
  PFN_QzAudioEncodeEnd End;
  PFN_QzAudioDecodeGetHeaderInfo HeaderInfo;

  explicit StreamLibrary(const char* file) {
    module = LoadLibraryA(file);
    if (!module) throw std::runtime_error(std::string("cannot load ") + file);
    // Takes the target type from the member passed in, so a pointer cannot be cast to another
    // entry's type. The first missing name throws, so a constructed object has every pointer set.
    auto bind = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(reinterpret_cast<void*>(GetProcAddress(module, name)));
      if (!fn) throw std::runtime_error(std::string("missing export ") + name);
    };
    bind(Open, "QzAudioEncodeOpen");
    bind(Close, "QzAudioEncodeClose");
    bind(GetDefaultParam, "QzAudioEncodeGetDefaultParam");
    bind(SetParam, "QzAudioEncodeSetParam");
    bind(GetParam, "QzAudioEncodeGetParam");
    bind(Query, "QzAudioEncodeQuery");
    bind(Begin, "QzAudioEncodeBegin");
    bind(Encode, "QzAudioEncode");
    bind(Status, "QzAudioEncodeStatus");
    bind(Flush, "QzAudioEncodeFlush");
    bind(End, "QzAudioEncodeEnd");
    bind(HeaderInfo, "QzAudioDecodeGetHeaderInfo");
  }
  ~StreamLibrary() {
    if (module) FreeLibrary(module);
  }
  // The destructor frees the module, so a copy would release it a second time.
  StreamLibrary(const StreamLibrary&) = delete;
  StreamLibrary& operator=(const StreamLibrary&) = delete;
};

inline PCMWAVEFORMAT Pcm(WORD channels, DWORD rate, WORD bits) {
  PCMWAVEFORMAT f{};
  f.wf.wFormatTag = 1;
  f.wf.nChannels = channels;
  f.wf.nSamplesPerSec = rate;
  // Bytes per sample frame: 2 channels of 16 bits give 4, and at 44100 Hz the line below gives
  // 176400 bytes per second.
  f.wf.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  f.wf.nAvgBytesPerSec = rate * f.wf.nBlockAlign;
  f.wBitsPerSample = bits;
  return f;
}

// One begun encoder: defaults from the input format, with the block's
// sampling-frequency index (and more) changed by `adjust`.
struct StreamSession {
  StreamLibrary& lib;
  HANDLE h = nullptr;
  PCMWAVEFORMAT in{}, out{};
  unsigned char block[64] = {};
  LONG result = -1;
  // Holds the address of this object's own result, so the session must stay where it was built
  // while a run is active.
  AudioEncodeJob job{nullptr, &result};
  LONG setResult = -1;
  LONG beginResult = -1;  // SetParam's result when that failed

  template <class Adjust>
  StreamSession(StreamLibrary& l, PCMWAVEFORMAT input, Adjust adjust) : lib(l), in(input) {
    h = lib.Open();
    if (!h) throw std::runtime_error("open failed");
    AudioEncodeParamSet set{&in, &out, param()};
    if (lib.GetDefaultParam(h, &set) != 0) throw std::runtime_error("defaults refused");
    // Runs after the defaults and before SetParam. The set points at these same objects, so
    // SetParam and Begin both see the changes.
    adjust(*param(), out);
    setResult = lib.SetParam(h, &set);
    // A refusal is recorded instead of thrown, so a test can inspect it; the handle stays open for
    // the destructor to close.
    if (setResult != 0) {
      beginResult = setResult;
      return;
    }
    beginResult = lib.Begin(h, &set, &job);
  }
  StreamSession(StreamLibrary& l, PCMWAVEFORMAT input) : StreamSession(l, input, [](MPAudioParam&, PCMWAVEFORMAT&) {}) {}
  ~StreamSession() {
    if (h) {
      lib.End(h, 1);
      lib.Close(h);
    }
  }
  MPAudioParam* param() { return reinterpret_cast<MPAudioParam*>(block); }

  // Posts one job and waits for its done signal; returns the job's result.
  LONG Run(const void* src, DWORD n, std::vector<uint8_t>* out, DWORD capacity = 20000, bool flush = false) {
    std::vector<uint8_t> dst(capacity);
    AudioEncodeChunk chunk{src, n, dst.data(), capacity};
    LONG posted = flush ? lib.Flush(h, &chunk) : lib.Encode(h, &chunk);
    // The offsets keep failures apart: a post refused with 3 returns 1003, a wait that runs out
    // returns 2000, and other values come from the job itself.
    if (posted != 0) return 1000 + posted;
    if (WaitForSingleObject(job.doneEvent, 180000) != WAIT_OBJECT_0) return 2000;
    lastProduced = chunk.destinationBytes;
    if (out) out->insert(out->end(), dst.begin(), dst.begin() + chunk.destinationBytes);
    return result;
  }
  DWORD lastProduced = 0;

  // Feeds everything in chunks of `chunk` bytes, then flushes.
  std::vector<uint8_t> EncodeAll(const std::vector<uint8_t>& pcm, size_t chunk) {
    std::vector<uint8_t> stream;
    // The last chunk may be shorter: 10000 bytes in chunks of 4096 go as 4096, 4096 and 1808. A
    // chunk size of 0 would never advance.
    for (size_t at = 0; at < pcm.size(); at += chunk) {
      DWORD n = static_cast<DWORD>(std::min(chunk, pcm.size() - at));
      if (LONG r = Run(pcm.data() + at, n, &stream); r != 0) throw std::runtime_error("job failed: " + std::to_string(r));
    }
    if (LONG r = Run(nullptr, 0, &stream, 20000, true); r != 0) throw std::runtime_error("flush failed: " + std::to_string(r));
    return stream;
  }
};

}  // namespace audiotest
