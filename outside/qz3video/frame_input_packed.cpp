// The frame input of RTQz3VideoU.dll: the picture QzVideoPreEncode
// converted from a captured frame (word 1 of the frame command) into the
// coder's planar picture. The converters write a luma plane and, at the
// geometry's luma size, interleaved Cb,Cr pairs (realtime/kernels/convert.h).
#include <cstring>

#include "frame_input.h"
#include "realtime/control/packed_input.h"

namespace qz3video {

// 12 and 13 are the result codes the real-time front end knows for an
// output buffer too small and a run that stopped.
constexpr DWORD kOutputTooSmall = 12;
constexpr DWORD kStopped = 13;
const FrameRules kFrameRules{kOutputTooSmall, kStopped, kStopped, true};

bool StartFrameInput(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
  rtvenc::g_packedInput.geometry = rtvenc::GeometryFor(uint32_t(in->biWidth), uint32_t(in->biHeight),
                                                       uint32_t(out->biWidth), uint32_t(out->biHeight));
  return true;
}

void StopFrameInput() {}

// The caller marks a repeated frame in word 7; equal identities mark one too.
bool RepeatsLastFrame(const VideoEncodeRecord& record, DWORD lastIdentity) {
  return record.unused7 != 0 || record.identity == lastIdentity;
}

DWORD TakeFrame(const VideoEncodeRecord& record, const PlanarPicture& picture) {
  if (!record.pixels) return VENC_NULL_POINTER;
  const rtvenc::PictureGeometry& geo = rtvenc::g_packedInput.geometry;
  const size_t width = size_t(geo.mbAcross) * 16;
  const size_t rows = geo.chromaRows;
  // The converted picture has the coder's geometry: both come from the
  // output format of Begin.
  if (width != size_t(picture.lumaWidth) || 2 * rows != size_t(picture.lumaHeight32)) return VENC_BAD_PARAM;
  const auto* source = static_cast<const uint8_t*>(record.pixels);
  std::memcpy(picture.y, source, geo.lumaSize);
  const uint8_t* pairs = source + geo.lumaSize;
  uint8_t* cb = picture.cb();
  uint8_t* cr = picture.cr();
  const size_t count = width / 2 * rows;
  for (size_t i = 0; i < count; ++i) {
    cb[i] = pairs[2 * i];
    cr[i] = pairs[2 * i + 1];
  }
  return VENC_OK;
}

}  // namespace qz3video
