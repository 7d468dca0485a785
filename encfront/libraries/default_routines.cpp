/*
 * Supplies ready-made routines with the signatures of library entry points, so that callers can go
 * through a slot without asking whether the library exported it. Each works only from the record
 * it is given and keeps no state between calls. The two picture routines differ in purpose: one
 * converts low-depth pictures to 24-bit BGR, the other copies the frame as it is after measuring
 * it against the slot. Both hand plain copies to CopyPicture.
 */
#include "libraries/default_routines.h"

#include <cstring>

#include "common/copy_aside.h"
#include "libraries/picture_convert.h"
#include "win32/system.h"

namespace encfront {

namespace {
constexpr DWORD kLargestVideoBitRate = 15000000;

// The picture goes to a ring slot that the video library's thread reads
// next: stored around the cache where the processor can (nothing reads the
// slot on this thread) and fenced before the slot is handed over.
void CopyPicture(BYTE* destination, const BYTE* source, size_t bytes) {
  if (!(OrvCpuFeatures() & ORV_CPU_SSE2)) {
    orv::CopyAsidePortable(destination, source, bytes);
    return;
  }
  orv::CopyAsideSse2(destination, source, bytes);
  orv::FenceCopiesAside();
}
}  // namespace

LONG WINAPI DefaultAudioPreEncode(HQZAUDIO, AudioEncodeChunk* chunk) {
  if (!chunk) return MPA_NULL_POINTER;
  // The test lets an empty chunk carry null pointers, which memcpy does not allow even for zero
  // bytes.
  if (chunk->sourceBytes) std::memcpy(chunk->destination, chunk->source, chunk->sourceBytes);
  chunk->destinationBytes = chunk->sourceBytes;
  return MPA_OK;
}

DWORD WINAPI DefaultVideoGetMaxBitRate(VideoSetRecord* record, DWORD* rate) {
  if (!record || !record->params || !rate) return VENC_NULL_POINTER;
  const VideoSet& p = *record->params;
  if (p.word[VPB_BITRATE_MODE] == 0) {
    *rate = 0;
    return VENC_BAD_PARAM;
  }
  // Widened to 64 bits because the product passes 32 bits from about 1.43 billion on. A rate of
  // 8000000 gives 12000000; 12000000 gives 18000000 and is cut to 15000000.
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
  const LONG width = h.biWidth > 0 ? h.biWidth : 0;
  // A negative height marks a top-down bitmap; only the row count matters here, as rows are
  // converted in stored order.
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
      CopyPicture(destination, source, record->destinationBytes);
      break;
  }
  return VENC_OK;
}

DWORD WINAPI CopyingVideoPreEncode(HANDLE, SlotPreEncodeRecord* record) {
  if (!record || !record->format || !record->source || !record->destination)
    return VENC_NULL_POINTER;
  const BITMAPINFOHEADER& h = *record->format;
  const uint64_t width = h.biWidth > 0 ? uint64_t(h.biWidth) : 0;
  const uint64_t height = h.biHeight < 0 ? uint64_t(-int64_t{h.biHeight}) : uint64_t(h.biHeight);
  // At 24 bits and width 5, a row is (120 + 31) / 32 * 4 = 16 bytes; 352 x 240 at 12 bits takes
  // 126720 in all. A width of zero or less gives 0 bytes.
  const uint64_t bytes = h.biBitCount == 12 ? width * height * 3 / 2
                                            : (width * h.biBitCount + 31) / 32 * 4 * height;
  if (bytes > record->slotBytes) return VENC_BAD_PARAM;
  CopyPicture(static_cast<BYTE*>(record->destination), static_cast<const BYTE*>(record->source), size_t(bytes));
  return VENC_OK;
}

}  // namespace encfront
