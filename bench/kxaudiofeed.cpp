// kxaudiofeed: decodes an MPEG audio elementary stream (Layer I or II)
// through the audio decoder filter OrvKxAudio.ax of the program's folder,
// in a graph of a push source, the filter and a null sink, and prints how
// much PCM came out. For timing whole runs beside other decoders.
//
//   kxaudiofeed input.mp2
//
// The filter is registered first, in ORV_REGISTRY when it is set, else in
// a temporary registry removed at the end.
#include <cstdio>
#include <fstream>
#include <vector>

#include "audiodec_feed.h"
#include "com/com.h"
#include "win32/modules.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kxaudiofeed input.mp2\n");
    return 2;
  }
  std::error_code e;
  const auto size = std::filesystem::file_size(argv[1], e);
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<uint8_t> stream(e ? 0 : size);
  if (e || !in || !in.read(reinterpret_cast<char*>(stream.data()), std::streamsize(stream.size()))) {
    std::fprintf(stderr, "kxaudiofeed: cannot read %s\n", argv[1]);
    return 1;
  }
  audiodecfeed::TemporaryRegistry registry;
  if (!registry.Ready()) {
    std::fprintf(stderr, "kxaudiofeed: cannot make a temporary registry\n");
    return 1;
  }
  char self[4096] = {};
  const DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  CoInitialize(nullptr);
  std::string error = audiodecfeed::RegisterDecoder(std::filesystem::path(std::string(self, n)).parent_path());
  audiodecfeed::Decoded decoded;
  if (error.empty()) error = audiodecfeed::Decode(stream, &decoded);
  CoFreeUnusedLibraries();
  CoUninitialize();
  if (!error.empty()) {
    std::fprintf(stderr, "kxaudiofeed: %s\n", error.c_str());
    return 1;
  }
  if (decoded.streamErrors > 0) {
    std::fprintf(stderr, "kxaudiofeed: the filter could not decode all of %s\n", argv[1]);
    return 1;
  }
  std::printf("%llu bytes of PCM in %llu samples\n", static_cast<unsigned long long>(decoded.bytes),
              static_cast<unsigned long long>(decoded.samples));
  return 0;
}
