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
  // The stream is read and the frames written as the decoder goes: the
  // program's memory does not grow with the length of the stream.
  FILE* in = std::fopen(argv[1], "rb");
  if (!in) {
    std::fprintf(stderr, "vdecfeed: cannot read %s\n", argv[1]);
    return 1;
  }
  VideoApi api;
  std::string error;
  if (!api.Load(library, &error)) {
    std::fprintf(stderr, "vdecfeed: %s\n", error.c_str());
    return 1;
  }
  FILE* f = std::fopen(argv[2], "wb");
  if (!f) {
    std::fprintf(stderr, "vdecfeed: cannot write %s\n", argv[2]);
    return 1;
  }
  bool written = true;
  auto put = [&](const uint8_t* data, size_t n) { written = written && std::fwrite(data, 1, n, f) == n; };
  options.onFrame = [&](const FrameView& frame) {
    // Lines without padding between them are one plane, written as it is.
    if (frame.stride == frame.width) {
      put(frame.luma, size_t(frame.width) * size_t(frame.height));
    } else {
      for (int32_t j = 0; j < frame.height; ++j) put(frame.luma + size_t(j) * size_t(frame.stride), size_t(frame.width));
    }
    put(frame.chroma, frame.chromaBytes);
  };
  FeedResult r = FeedStream(api, FileSource(in), options);
  std::fclose(in);
  if (std::fclose(f) != 0 || !written) {
    std::fprintf(stderr, "vdecfeed: cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("%dx%d, %d frames, %d calls\n", r.width, r.height, r.frameCount, r.calls);
  if (!r.error.empty()) {
    std::fprintf(stderr, "vdecfeed: %s\n", r.error.c_str());
    return 1;
  }
  return 0;
}
