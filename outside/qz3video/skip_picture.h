// A stand-alone MPEG-1 P picture whose every macroblock repeats its
// reference: one slice per macroblock row, its first and last macroblock
// coded forward-predicted with a zero vector and no coefficients, those in
// between skipped; zero bytes before the next start code bring it to the
// size asked for.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qz3video {

struct SkipPictureRequest {
  uint32_t width;
  uint32_t height;
  uint32_t temporalReference;
  uint32_t vbvDelay;
  size_t requestedSize;  // stuffed up to this size when larger than the picture
};

// Bytes written, or 0 when the picture does not fit the capacity.
size_t WriteSkipPicture(const SkipPictureRequest& request, uint8_t* out, size_t capacity);

}  // namespace qz3video
