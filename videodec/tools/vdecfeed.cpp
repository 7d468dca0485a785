// vdecfeed: feeds an MPEG video elementary stream to the decoder library in
// chunks and writes the pictures it shows as raw planar 4:2:0.
//   vdecfeed input.m2v output.yuv [--chunks whole|random|byte] [--seed N]
//            [--frame-path] [--mode N] [--ring BYTES] [--library FILE]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "feeder.h"

using namespace vdectools;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: vdecfeed input.m2v output.yuv [--chunks whole|random|byte] [--seed N]\n"
                 "       [--frame-path] [--mode N] [--ring BYTES] [--library FILE]\n");
    return 2;
  }
  FeedOptions options;
  std::string library = "OrvKxVideo.dll";
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--chunks") {
      std::string v = value();
      options.chunking = v == "byte" ? Chunking::Byte : v == "random" ? Chunking::Random : Chunking::Whole;
    } else if (a == "--seed") {
      options.seed = uint32_t(std::strtoul(value().c_str(), nullptr, 10));
    } else if (a == "--frame-path") {
      options.framePath = true;
    } else if (a == "--mode") {
      options.outputMode = std::atoi(value().c_str());
    } else if (a == "--ring") {
      options.ringSize = std::atoi(value().c_str());
    } else if (a == "--library") {
      library = value();
    } else {
      std::fprintf(stderr, "vdecfeed: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  std::vector<uint8_t> data;
  if (!ReadFile(argv[1], &data)) {
    std::fprintf(stderr, "vdecfeed: cannot read %s\n", argv[1]);
    return 1;
  }
  data = WithSequenceEnd(std::move(data));
  if (options.ringSize < int32_t(data.size()) + 16 && options.chunking == Chunking::Whole)
    options.ringSize = int32_t(data.size()) + 16;
  VideoApi api;
  std::string error;
  if (!api.Load(library, &error)) {
    std::fprintf(stderr, "vdecfeed: %s\n", error.c_str());
    return 1;
  }
  FeedResult r = FeedStream(api, data, options);
  FILE* f = std::fopen(argv[2], "wb");
  if (!f) {
    std::fprintf(stderr, "vdecfeed: cannot write %s\n", argv[2]);
    return 1;
  }
  for (const auto& frame : r.frames) std::fwrite(frame.data(), 1, frame.size(), f);
  std::fclose(f);
  std::printf("%dx%d, %zu frames, %d calls\n", r.width, r.height, r.frames.size(), r.calls);
  if (!r.error.empty()) {
    std::fprintf(stderr, "vdecfeed: %s\n", r.error.c_str());
    return 1;
  }
  return 0;
}
