/*
 * Gives simple local answers to audio and video library calls. Audio data is copied through
 * unchanged, the highest bit rate is worked out from the configured one, and pictures are turned
 * into 24-bit rows by the picture converters or copied as they are. The suspend, resume and skip
 * routines only report success.
 */
#include "default_routines.h"

#include <cstring>

#include "picture_convert.h"

namespace encfront {

namespace {
constexpr DWORD kLargestVideoBitRate = 15000000;
}  // namespace

LONG WINAPI DefaultAudioPreEncode(HQZAUDIO, AudioEncodeChunk* chunk) {
  if (!chunk) return MPA_NULL_POINTER;
  // An empty chunk skips the copy, so its pointers are not used; otherwise the destination must
  // have room for sourceBytes.
  if (chunk->sourceBytes) std::memcpy(chunk->destination, chunk->source, chunk->sourceBytes);
  chunk->destinationBytes = chunk->sourceBytes;
  return MPA_OK;
}

DWORD WINAPI DefaultVideoGetMaxBitRate(VideoParamRecord* record, DWORD* rate) {
  if (!record || !record->params || !rate) return VENC_NULL_POINTER;
  const VideoParamBlock& p = *record->params;
  if (p.word[VPB_BITRATE_MODE] == 0) {
    *rate = 0;
    return VENC_BAD_PARAM;
  }
  // The 64-bit product cannot wrap. A rate of 4000001 gives 6000001, while 12000000 gives 18000000
  // and is cut to 15000000.
  const uint64_t raised = uint64_t{p.word[VPB_BITRATE]} * 3 / 2;  // x 1.5, truncated
  *rate = raised > kLargestVideoBitRate ? kLargestVideoBitRate : static_cast<DWORD>(raised);
  return VENC_OK;
}

DWORD WINAPI DefaultVideoSuspend(HANDLE) { return VENC_OK; }
DWORD WINAPI DefaultVideoResume(HANDLE) { return VENC_OK; }
DWORD WINAPI DefaultVideoSkipFrameEncode(HANDLE, VideoSkipFrameRecord*) { return VENC_OK; }

DWORD WINAPI DummyVideoPreEncode(HANDLE, VideoPreEncodeRecord* record) {
  if (!record || !record->format || !record->source || !record->destination)
    return VENC_NULL_POINTER;
  const BITMAPINFOHEADER& h = *record->format;
  // A negative width counts as zero, so the row converters write no pixels.
  const LONG width = h.biWidth > 0 ? h.biWidth : 0;
  // A negative height marks a top-down bitmap; only its size matters here, because rows keep their
  // stored order.
  const LONG height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  const auto* source = static_cast<const BYTE*>(record->source);
  auto* destination = static_cast<BYTE*>(record->destination);
  switch (h.biBitCount) {
    case 8: {
      // The palette follows the 40-byte header.
      const auto* palette = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(&h) + 40);
      PaletteToBgr24(source, destination, width, height, palette);
      break;
    }
    case 16:
      Rgb555ToBgr24(source, destination, width, height);
      break;
    default:
      // Other depths are copied as they are, so the source must hold at least destinationBytes.
      std::memcpy(destination, source, record->destinationBytes);
      break;
  }
  return VENC_OK;
}

}  // namespace encfront
