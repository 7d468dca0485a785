// The video reader exports: any frame of an MPEG file as a 32-bit picture.
#include <cstring>

#include "mdaccess/mdaccess.h"
#include "mdaccess/src/library_copies.h"
#include "mdaccess/src/probe.h"
#include "mdaccess/src/video_position.h"
#include "win32/files.h"
#include "win32/handles.h"

namespace md {

namespace {

constexpr uint32_t kStartFrameRate = 30000;
constexpr int32_t kDrawMode = 1280;

HANDLE OpenForReading(const char* path) {
  const HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

// The frame numbers of the first positioning; the decoder opened on its ring.
bool PositionFirstFrame(MdVideoSlot* s) {
  int32_t start = 0;
  s->currentFrame = 0;
  s->frameRate = kStartFrameRate;
  if (PositionVideo(0, &start, s) != kPositioned && !RetryPositionAndOpen(0, &start, s)) return false;
  s->currentFrame = -1;
  if (!s->decoderOpen) {
    if (!OpenDecoderOnRing(s) && !RetryPositionAndOpen(0, &start, s)) return false;
    s->decoderOpen = 1;
  }
  return true;
}

// Decodes the first picture from the decode start on the ring: false when
// the decoder refuses the stream there (a sequence beyond what it decodes,
// refused at every picture). Anything else, the need for more bytes
// included, is left to the reads.
bool FirstPictureAccepted(MdVideoSlot* s) {
  const int32_t start = s->context.readOffset;
  s->context.skipB = 0;
  s->context.seekToI = 0;
  const int32_t rc = s->decoder.decodeStartField(&s->context, &s->request);
  s->context.readOffset = start;
  return rc != VIDEO_UNSUPPORTED;
}

bool BeginVideo(MdVideoSlot* s, const char* fileName) {
  if (!OpenVideoSlot(s, fileName)) return false;
  s->outputWidth = s->width;
  s->outputHeight = s->height;
  return PrepareFrameBuffer(s);
}

}  // namespace

bool OpenVideoSlot(MdVideoSlot* s, const char* fileName) {
  std::strcpy(s->path, fileName);
  s->file = OpenForReading(fileName);
  if (!s->file || !AllocateVideoBuffers(s)) return false;
  if (!LoadDecoderLibraries(s)) return false;
  if (!ProbeStreamType(false, s, nullptr)) return false;
  if (!PositionFirstFrame(s) || !FirstPictureAccepted(s)) return false;
  s->frameRate = FrameRateOfCode(s->sequence.frameRateCode);
  s->width = uint32_t(s->sequence.horizontalSize);
  s->height = uint32_t(s->sequence.verticalSize);
  CloseDecoder(s);
  return s->width != 0 && s->height != 0;
}

bool PrepareFrameBuffer(MdVideoSlot* s) {
  if (!AllocateFrameBuffer(s)) return false;
  return s->display.drawToMemIni(kDrawMode, int32_t(s->outputWidth), int32_t(s->outputHeight)) == 0;
}

int32_t BeginVideoReader(const char* fileName, BITMAPINFOHEADER* header) {
  const int32_t slot = BeginSlot(fileName, TakeVideoSlot, BeginVideo, EndVideoSlot);
  if (slot >= 0 && header) std::memcpy(header, VideoSlotInUse(slot)->frameBuffer, sizeof(BITMAPINFOHEADER));
  return slot < 0 ? MD_BEGIN_FAILED : slot;
}

void EndVideoReader(int32_t slot) {
  MdVideoSlot* s = VideoSlotInUse(slot);
  if (s) EndVideoSlot(s);
}

void EndVideoSlot(MdVideoSlot* s) {
  if (s->displayModule && s->display.drawToMemFini) s->display.drawToMemFini();
  if (s->decoderOpen && s->decoder.close) s->decoder.close();
  s->decoderOpen = 0;
  UnloadDecoderLibraries(s);
  FreeVideoBuffers(s);
  ReleaseSlotFile(&s->file, &s->reader, &s->inUse);
}

}  // namespace md

using namespace md;

ORV_API int32_t WINAPI mdReadVideoBegin(const char* fileName, BITMAPINFOHEADER* header, uint32_t) {
  return BeginVideoReader(fileName, header);
}

ORV_API int32_t WINAPI mdReadVideo(int32_t slot, int32_t frame, void** picture, uint32_t) {
  MdVideoSlot* s = VideoSlotInUse(slot);
  if (!s || frame < 0) return MD_READ_FAILED;
  s->endOfData = 0;
  if (frame == s->currentFrame && s->decoderOpen) {
    if (s->picturesToRepeat > 0) {
      --s->picturesToRepeat;
      if (picture) *picture = s->frameBuffer;
      s->currentFrame = frame + 1;
      return MD_READ_DONE;
    }
    const int r = DecodeNextPicture(s);
    if (r == kSeekFailed) return MD_READ_FAILED;
    if (r == kSeekEnd) {
      if (picture) *picture = s->frameBuffer;
      return MD_READ_END;
    }
  } else if (frame == s->currentFrame - 1) {
    if (picture) *picture = s->frameBuffer;
    return MD_READ_DONE;
  } else {
    const int32_t target = frame == 0 ? 0 : frame + 1;
    const int r = SeekVideoFrame(target, s);
    if (r != kSeekShown) {
      // The stream has no picture at the frame: its last picture, with 2.
      // A frame too far beyond the end to be positioned is told from one
      // that cannot be decoded by reaching the end from below it. The
      // decoder stands at the stream's end, so the next read of any frame
      // positions anew.
      const bool last = r == kSeekPastEnd ? DrawShownPicture(s)
                                          : (r == kSeekEnd && ShowPreviousFrame(target, s)) ||
                                                (target > 0 && ShowLastPicture(target, s));
      if (!last) return MD_READ_FAILED;
      s->currentFrame = -1;
      if (picture) *picture = s->frameBuffer;
      return MD_READ_END;
    }
  }
  if (!DrawShownPicture(s)) return MD_READ_FAILED;
  if (picture) *picture = s->frameBuffer;
  s->currentFrame = frame + 1;
  return MD_READ_DONE;
}

ORV_API void WINAPI mdReadVideoEnd(int32_t slot) { EndVideoReader(slot); }
