// Frames for the encoder: the built-in moving pattern, a Y4M file or a raw
// file, each handed over as the front end would (a bottom-up Windows bitmap
// of 24 or 32 bits, or planar IYUV).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "hosts/pattern/media.h"
#include "win32/win32.h"

namespace orvencode {

enum class PixelFormat { kRgb24, kRgb32, kIyuv };

bool ParsePixelFormat(const std::string& name, PixelFormat* format);
const char* PixelFormatName(PixelFormat format);

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // The next frame's pixels in the source's format; false at the end.
  virtual bool Next(std::vector<uint8_t>* pixels) = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual PixelFormat Format() const = 0;
  // Frame rate rateNum / rateDen when the source knows it, else 0.
  virtual int RateNum() const { return 0; }
  virtual int RateDen() const { return 1; }
  // Frames the source holds when it knows without reading them, else -1
  // (the pattern never ends; a raw file is read until it runs out).
  virtual int FrameCount() const { return -1; }
};

// The bitmap header of a frame of the given format.
BITMAPINFOHEADER FrameFormat(PixelFormat format, int width, int height);
// Bytes of one frame (rows of bitmaps padded to 4 bytes; IYUV in the
// encoder's picture layout: planes of 16-aligned rows, 32-aligned height).
size_t FrameBytes(PixelFormat format, int width, int height);

// Moving pattern: colour bars and a gradient that scroll, a bright square
// that travels across the picture, a frame counter in binary blocks.
FrameSource* NewPatternSource(PixelFormat format, int width, int height);
// A Y4M file with 4:2:0 samples, handed over as IYUV (in the encoder's
// picture layout, as every IYUV frame here); null with a message in
// *error when it cannot be read.
FrameSource* NewY4mSource(const std::string& path, std::string* error);
// A raw file of frames back to back in the given format: RGB24 as
// bottom-up B, G, R rows, RGB32 as bottom-up B, G, R, A rows (both without
// padding when width x bytes is a multiple of 4), IYUV as planar 4:2:0.
FrameSource* NewRawSource(const std::string& path, PixelFormat format, int width, int height,
                          std::string* error);

// 16-bit PCM, interleaved (hosts/pattern/media.h).
using orv::media::PcmAudio;
// A WAV file of 16-bit PCM; false with a message in *error.
bool ReadWavFile(const std::string& path, PcmAudio* audio, std::string* error);

}  // namespace orvencode
