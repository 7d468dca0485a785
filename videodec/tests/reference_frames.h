// ffmpeg's decode of a stream, split into raw 4:2:0 frames: the reference
// that the decoder's pictures are compared with.
#pragma once

#include <cstdint>
#include <vector>

#include "peers.h"
#include "yuvcompare.h"

inline std::vector<std::vector<uint8_t>> ReferenceFrames(const orv::test::TempDir& dir,
                                                         const orv::test::fs::path& stream, int width,
                                                         int height) {
  orv::test::fs::path yuv = dir / (stream.stem().string() + ".yuv");
  orv::test::DecodeToYuv(stream, yuv);
  std::vector<uint8_t> all = orv::test::ReadFile(yuv);
  const size_t n = vdectools::FrameBytes(width, height);
  std::vector<std::vector<uint8_t>> frames;
  for (size_t i = 0; i + n <= all.size(); i += n) frames.emplace_back(all.begin() + long(i), all.begin() + long(i + n));
  return frames;
}
