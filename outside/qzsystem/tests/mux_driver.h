// Drives a multiplexer library as the front end does: bound by name
// through LoadLibrary, streams opened, formats and the system set given,
// coded data fed in runs of a chosen shape, the answers followed, flushed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "outside/qzsystem/qzsystem.h"
#include "win32/win32.h"

namespace muxtest {

struct MuxLibrary {
  HMODULE module = nullptr;
  PFN_QzSystemEncodeOpen Open;
  PFN_QzSystemEncodeClose Close;
  PFN_QzSystemEncodeQuery Query;
  PFN_QzSystemEncodeStatus Status;
  PFN_QzSystemEncodeSetParam SetParam;
  PFN_QzSystemEncodeGetParam GetParam;
  PFN_QzSystemEncodeBegin Begin;
  PFN_QzSystemEncode Encode;
  PFN_QzSystemEncodeFlush Flush;
  PFN_QzSystemEncodeEnd End;
  PFN_QzSystemEncodeStreamOpen StreamOpen;
  PFN_QzSystemEncodeStreamClose StreamClose;
  PFN_QzSystemEncodeStreamSetFormat StreamSetFormat;
  PFN_QzSystemEncodeStreamGetFormat StreamGetFormat;
  PFN_QzGetMPEGFileInfo GetMPEGFileInfo;

  explicit MuxLibrary(const char* file);
  ~MuxLibrary();
  MuxLibrary(const MuxLibrary&) = delete;
  MuxLibrary& operator=(const MuxLibrary&) = delete;
};

struct MuxSettings {
  std::string library = "QzSystem2.dll";
  SystemParamSet set{6324224, 2048, 0, 0, 0, 6324224, {}};
  DWORD beginWord = 0;
  bool video = true, audio = true;
  SystemVideoFormat videoFormat{720, 480, 4, 6000000};
  SystemAudioFormat audioFormat{2, 1, 224000, 0};
  DWORD capacity = 4 << 20;  // output room of every call
};

// How the elementary streams are cut into calls, and in which order the
// streams are offered.
struct Chunking {
  enum Kind { kBlocks, kRandom, kOneByte } kind = kBlocks;
  size_t block = 65536;      // kBlocks: fixed size; kRandom: the largest
  unsigned seed = 1;
  double emptyCalls = 0;     // share of calls that offer 0 bytes
  enum Order {
    kLevel,        // keep both streams level in proportion, follow 17 and 18
    kAudioFirst,   // all the audio, then all the video
    kVideoFirst,   // all the video, then all the audio
    kAlternating,  // one call each in turn
    kRandomRuns,   // runs of 1 to 8 calls of a stream chosen at random
  } order = kLevel;
};

struct MuxRun {
  std::vector<uint8_t> output;
  std::vector<LONG> answers;  // of every QzSystemEncode call
  int longestRefusal = 0;     // calls in a row that did not take the same block
  LONG flush = -1;
  size_t flushBytes = 0;      // written by the flush (the rest came before)
  int Count(LONG answer) const;
};

// One begun instance, driven call by call.
class MuxSession {
 public:
  MuxSession(const MuxLibrary& lib, const MuxSettings& settings);
  ~MuxSession();
  MuxSession(const MuxSession&) = delete;
  MuxSession& operator=(const MuxSession&) = delete;

  HQZSYSTEM handle() const { return h_; }
  HQZSTREAM stream(int i) const { return streams_[i]; }
  // Offers `bytes` of stream i (0 video, 1 audio) with `capacity` bytes of
  // output; what is written is appended to output.
  LONG Encode(int i, std::span<const uint8_t> bytes, DWORD capacity);
  LONG Flush(DWORD capacity);
  // The begin word as the library sees it (it keeps the address).
  DWORD beginWord = 0;
  std::vector<uint8_t> output;
  DWORD lastWritten = 0;

 private:
  const MuxLibrary& lib_;
  HQZSYSTEM h_ = nullptr;
  HQZSTREAM streams_[2] = {};
  std::vector<uint8_t> scratch_;
};

// Feeds both streams in the chunking's order; a block answered 15 or 16 is
// offered again at once, the same bytes with the same capacity. Throws on
// any other failure, and when a block is refused 1000 times in a row.
MuxRun RunMux(const MuxSettings& settings, std::span<const uint8_t> video, std::span<const uint8_t> audio,
              const Chunking& chunking);

}  // namespace muxtest
