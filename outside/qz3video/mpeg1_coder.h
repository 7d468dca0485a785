// The segment-coding stage of Qz3Video.dll: libavcodec's MPEG-1 video
// encoder over the frames the input stage converts, with libavcodec's
// decoder rebuilding each I and P picture for the caller's callback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "stream_edit.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace qz3video {

struct CoderSettings {
  int width = 0;
  int height = 0;
  uint32_t pictureRateCode = 5;
  uint32_t bitRate = 0;       // constant rate, bit/s; 0: fixed quantiser
  uint32_t quantiser = 8;     // with bitRate 0
  uint32_t bCount = 2;
  uint32_t gopLength = 15;
  uint32_t vbvBits = 327680;
  const uint16_t* intraMatrix = nullptr;     // raster order
  const uint16_t* nonIntraMatrix = nullptr;  // raster order
};

// A planar 4:2:0 picture in the layout the video libraries share: luma
// width rounded up to 16, height to 32, Cb and Cr of half size after it.
struct PlanarPicture {
  uint8_t* y = nullptr;
  int lumaWidth = 0;
  int lumaHeight32 = 0;
  uint8_t* cb() const { return y + size_t(lumaWidth) * lumaHeight32; }
  uint8_t* cr() const { return cb() + size_t(lumaWidth / 2) * (lumaHeight32 / 2); }
};

// Called with each I or P picture's reconstruction, in coding order, and
// the number of pictures coded before it.
using AnchorSink = void (*)(void* context, uint32_t picturesBefore, const PlanarPicture& recon);

struct Mpeg1Coder {
  AVCodecContext* encoder = nullptr;
  AVCodecContext* decoder = nullptr;  // only when anchors are wanted
  AVFrame* frame = nullptr;
  AVFrame* decoded = nullptr;
  AVPacket* packet = nullptr;
  int64_t nextPts = 0;
  uint32_t picturesOut = 0;
  StreamEditor editor;
  std::vector<uint8_t> recon;  // PlanarPicture storage for the sink
  AnchorSink sink = nullptr;
  void* sinkContext = nullptr;
};

// false when libavcodec refuses the settings or memory runs out.
bool OpenCoder(Mpeg1Coder& c, const CoderSettings& s);
void CloseCoder(Mpeg1Coder& c);
// Codes one picture; whatever pictures libavcodec releases are appended
// to out, edited. false on a libavcodec error.
bool CodePicture(Mpeg1Coder& c, const PlanarPicture& picture, std::vector<uint8_t>& out);
// Releases every held picture; the caller appends the end code.
bool DrainCoder(Mpeg1Coder& c, std::vector<uint8_t>& out);

}  // namespace qz3video
