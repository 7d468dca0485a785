// Motion vectors as ffmpeg's MPEG-2 decoder exports them (libavcodec with
// export_mvs): one list per decoded picture, in display order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace venc::test {

struct ExportedVector {
  int direction;   // -1 forward (from a past picture), +1 backward
  int blockX;      // top-left sample of the 16x16 block
  int blockY;
  int x, y;        // half samples
};

struct ExportedPicture {
  char type = '?';  // 'I', 'P', 'B'
  std::vector<ExportedVector> vectors;
};

// Decodes an elementary MPEG-2 video stream; throws std::runtime_error when
// libavcodec is missing or a picture fails to decode.
std::vector<ExportedPicture> DecodeExportedVectors(const std::vector<uint8_t>& stream);

}  // namespace venc::test
