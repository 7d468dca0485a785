// Layer I/II decoding through the audio decoder filter as a program does
// it: OrvKxAudio.ax registered from a folder and made with
// CoCreateInstance, fed by a push source with the elementary stream in
// chunks, its PCM taken by a null sink that only counts it, the graph run
// to EC_COMPLETE. Shared by kxaudiofeed and audiodec_bench.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace audiodecfeed {

// For the life of the object, a registry of the process's own
// (ORV_REGISTRY) in a temporary folder, removed at the end; a registry the
// environment names already is kept.
class TemporaryRegistry {
 public:
  TemporaryRegistry();
  ~TemporaryRegistry();
  TemporaryRegistry(const TemporaryRegistry&) = delete;
  TemporaryRegistry& operator=(const TemporaryRegistry&) = delete;
  bool Ready() const;

 private:
  std::filesystem::path dir_;
};

struct Decoded {
  uint64_t samples = 0;  // output samples (buffers) the sink took
  uint64_t bytes = 0;    // PCM bytes in them
  int streamErrors = 0;  // EC_STREAM_ERROR_STILLPLAYING events
};

// Registers folder/OrvKxAudio.ax (DllRegisterServer) in the current
// registry. Empty, or what went wrong.
std::string RegisterDecoder(const std::filesystem::path& folder);

// Decodes the stream (Layer I or II, elementary) through the registered
// filter to the end. Empty, with the counts, or what went wrong.
std::string Decode(const std::vector<uint8_t>& stream, Decoded* decoded);

}  // namespace audiodecfeed
