// What the decoder's fuzz targets share: the layout of an input (four bytes
// of options, then the coded stream), the caller's ring buffer filled the
// ways a caller fills it, and the library bound once per process.
//
// Option bytes:
//   0: bits 0-1 feeding (whole, chunks, single bytes for the first 1024
//      bytes, chunks through a small ring that wraps), bits 2-7 the seed
//      of the chunk sizes;
//   1: bits 0-2 DownScale (7 reads as 6), bits 3-6 the output mode (index
//      into kOutputModes), bit 7 processor features hidden;
//   2: bit 0 frame path, 1 skipB, 2 seekToI, 3 callbacks installed,
//      4 one field of B pairs, 5 discontinuity, 6-7 the answer of the
//      picture-start callback (0..2, 3 refuses the pictures);
//   3: the colour offsets read before I-pictures (signed, times 4).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "feeder.h"
#include "videodec/videodec.h"
#include "win32/registry.h"

namespace vdecfuzz {

// A failed expectation is a finding: the fuzzer stops and keeps the input.
#define FUZZ_EXPECT(cond)     \
  do {                        \
    if (!(cond)) __builtin_trap(); \
  } while (0)

enum class Feeding { Whole, Chunks, Bytes, Wrapping };

constexpr int32_t kOutputModes[16] = {0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15, 0, 5, 10, 15};

struct Options {
  Feeding feeding = Feeding::Whole;
  uint32_t chunkSeed = 1;
  uint32_t downScale = 0;
  int32_t outputMode = 0;
  bool hideFeatures = false;
  bool framePath = false, skipB = false, seekToI = false, callbacks = false, oneField = false,
       discontinuity = false;
  int32_t pictureStartAnswer = 0;
  int32_t colourOffset = 0;
};

constexpr size_t kOptionBytes = 4;

inline Options ReadOptions(const uint8_t* d) {
  Options o;
  o.feeding = Feeding(d[0] & 3);
  o.chunkSeed = 1u + (d[0] >> 2);
  o.downScale = d[1] & 7;
  if (o.downScale == 7) o.downScale = 6;
  o.outputMode = kOutputModes[(d[1] >> 3) & 15];
  o.hideFeatures = (d[1] & 0x80) != 0;
  o.framePath = d[2] & 1;
  o.skipB = (d[2] >> 1) & 1;
  o.seekToI = (d[2] >> 2) & 1;
  o.callbacks = (d[2] >> 3) & 1;
  o.oneField = (d[2] >> 4) & 1;
  o.discontinuity = (d[2] >> 5) & 1;
  o.pictureStartAnswer = d[2] >> 6;
  if (o.pictureStartAnswer == 3) o.pictureStartAnswer = 7;
  o.colourOffset = int32_t(int8_t(d[3])) * 4;
  return o;
}

// The caller's ring: the stream goes in as the feeding option says; the
// ring keeps the 4 bytes of slack the reader may read past its end.
class Ring {
 public:
  Ring(const uint8_t* data, size_t size, const Options& o) : data_(data), size_(size), o_(o), x_(o.chunkSeed) {
    const int32_t n = o.feeding == Feeding::Wrapping ? 61 + int32_t(o.chunkSeed % 64) * 7
                      : o.feeding == Feeding::Whole  ? int32_t(size) + 16
                                                     : 4096;
    ring_.assign(size_t(n) + 4, 0);
    ctx.ringBase = ring_.data();
    ctx.ringSize = n;
  }
  VideoStreamContext ctx{};

  // Adds the next chunk; false when nothing could be added.
  bool Feed() {
    size_t want = size_;
    // Single bytes for the headers and the first pictures, chunks after.
    if (o_.feeding == Feeding::Bytes) want = fed_ < 1024 ? 1 : 256;
    if (o_.feeding == Feeding::Chunks || o_.feeding == Feeding::Wrapping) {
      x_ = x_ * 1103515245u + 12345u;
      want = 1 + (x_ >> 16) % 700;
    }
    const int32_t R = ctx.ringSize;
    const size_t space = size_t((ctx.readOffset - ctx.writeOffset - 1 + 2 * R) % R);
    size_t n = want;
    if (n > space) n = space;
    if (n > size_ - fed_) n = size_ - fed_;
    if (n == 0) return false;
    for (size_t i = 0; i < n; ++i) {
      ring_[size_t(ctx.writeOffset)] = data_[fed_ + i];
      if (++ctx.writeOffset == R) ctx.writeOffset = 0;
    }
    fed_ += n;
    return true;
  }
  bool AllFed() const { return fed_ == size_; }
  // Bytes between readOffset and writeOffset.
  int32_t Valid() const { return (ctx.writeOffset - ctx.readOffset + ctx.ringSize) % ctx.ringSize; }

 private:
  const uint8_t* data_;
  size_t size_;
  Options o_;
  uint32_t x_;
  size_t fed_ = 0;
  std::vector<uint8_t> ring_;
};

inline void SetDword(const char* name, int32_t value) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Orv\\MPEG Decoder", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return;
  const DWORD v = DWORD(value);
  RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof(v));
  RegCloseKey(key);
}

// The settings and processor features the options ask for, in place before
// VideoOpen reads them.
inline void ApplySettings(const Options& o) {
  SetDword("DownScale", int32_t(o.downScale));
  SetDword("YOffset", o.colourOffset);
  SetDword("UOffset", -o.colourOffset / 2);
  SetDword("VOffset", o.colourOffset + 3);
  if (o.hideFeatures) setenv("ORV_CPU_FEATURES", "", 1);
  else unsetenv("ORV_CPU_FEATURES");
}

// The library, loaded once; the registry is a file of this process's own.
inline vdectools::VideoApi& Library() {
  static vdectools::VideoApi* api = [] {
    static std::string registry = "/dev/shm/vdec-fuzz-registry-" + std::to_string(getpid());
    setenv("ORV_REGISTRY", registry.c_str(), 1);
    auto* a = new vdectools::VideoApi;
    std::string error;
    if (!a->Load("OrvKxVideo.dll", &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::abort();
    }
    return a;
  }();
  return *api;
}

// Calls `call` until it stops asking for data or the ring has no more.
template <class Call>
int32_t WithData(Ring& ring, Call call, int* budget) {
  for (;;) {
    const int32_t rc = call();
    if (rc != VIDEO_NEED_MORE_DATA || --*budget <= 0 || !ring.Feed()) return rc;
  }
}

// Feeds the first chunk and opens the stream, feeding more while VideoOpen
// asks for it.
inline int32_t OpenStream(vdectools::VideoApi& api, Ring& ring, int* budget, VideoSequenceInfo* info) {
  ring.Feed();
  return WithData(ring, [&] { return api.open(&ring.ctx, info); }, budget);
}

}  // namespace vdecfuzz
