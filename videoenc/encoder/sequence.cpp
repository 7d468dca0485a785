// Frame buffering on the worker thread: frames collect in the FrameStore
// until they form a GOP segment (previous anchor, B pictures, next anchor),
// which then goes to the segment coder.
#include "encoder/coding_stage.h"
#include "encoder/input_adapter.h"
#include "encoder/picture.h"
#include "encoder/session.h"
#include "encoder/worker.h"

namespace venc {

namespace {

// Picture records of the segment being coded: temporal_reference, type - 1,
// bytes, underflow flag.
PictureInfo g_pictureInfo[kMaxFrameStore];

bool IsPassedOn(DWORD r) { return r == VENC_OK || r == VENC_OTHER_OWNER || r == VENC_PICTURE_DONE; }

// Planar 4:2:0 frames may come without their image size.
void CompleteImageSize(BITMAPINFOHEADER* h) {
  if (h->biSizeImage == 0 && h->biBitCount == 12) {
    const DWORD w = (static_cast<DWORD>(h->biWidth) + 15) / 16 * 16;
    const DWORD hh = (static_cast<DWORD>(h->biHeight) + 31) / 32 * 32;
    h->biSizeImage = w * hh * 3 / 2;
  }
}

DWORD SegmentFlags(DWORD position, DWORD frames) {
  DWORD flags = 0;
  if (position == 0) flags = kSegmentFirst;
  if (position + frames >= g.params.frames)
    flags |= kSegmentLast;
  else if (position != 0)
    flags = kSegmentMiddle;
  return flags;
}

SegmentRecord MakeSegment(DWORD frames, const BITMAPINFOHEADER* format, PictureTypeEntry* types,
                          VideoEncodeRecord* record) {
  SegmentRecord s{};
  s.frames = frames;
  s.format = format;
  s.types = types;
  s.pictures = frames;
  s.outputFormat = &g.params.outputFormat;
  s.pictureInfo = g_pictureInfo;
  s.output = record->output;
  return s;
}

// Remembers an error after which the FrameStore holds no free entry.
DWORD Fail(DWORD r) {
  if (r != VENC_OUTPUT_FULL && r != VENC_ALL_CODED) g.seq.stickyError = r;
  return r;
}

// Fills entry `index` with the frame; false when the input refused it.
bool FillEntry(const void* pixels, const BITMAPINFOHEADER* format, DWORD index) {
  fnInputFrame(pixels, format, index);
  if (InputFrameRefused()) return false;
  if (index == g.seq.movedEntry) g.seq.movedEntry = 0;
  return true;
}

}  // namespace

DWORD EncodeFrameCommand(HANDLE handle, VideoEncodeRecord* record) {
  SequenceState& s = g.seq;
  if (s.stickyError) return s.stickyError;
  if (s.picturesCoded == g.params.frames) return VENC_ALL_CODED;
  const DWORD b = g.params.bCount;
  const DWORD gop = g.params.gopLength;
  s.identity[s.buffered] = record->identity;
  record->bytesWritten = 0;
  BeginCommandOutput(record->capacity);
  const DWORD position = s.listPosition + s.gopBase;
  SegmentRecord segment;
  DWORD flags;
  if (gop == 1) {
    CompleteImageSize(record->format);
    if (!FillEntry(record->pixels, record->format, s.buffered)) return VENC_BAD_PARAM;
    segment = MakeSegment(1, record->format, &g.pictureTypes[s.listPosition], record);
    flags = SegmentFlags(position, 1);
    s.buffered = 2;
  } else {
    if (position == 0) {
      CompleteImageSize(record->format);
      s.firstFrameFormat = *record->format;
      if (!FillEntry(record->pixels, record->format, s.buffered)) return VENC_BAD_PARAM;
      s.buffered += 1;
      if (s.buffered < b + 2) return VENC_OK;
      s.sceneCut = 0;
    } else {
      if (s.buffered == 0) {
        // The last picture of the previous segment becomes the anchor in
        // entry 0; the entry it leaves is refilled before it is read. When
        // no frame has filled it since it last went to entry 0 (a segment
        // dropped on a full output), entry 0 already holds its picture.
        s.identity[0] = s.identity[s.lastIndex];
        if (s.lastIndex != s.movedEntry) {
          SwapFrameStoreEntries(0, s.lastIndex);
          s.movedEntry = s.lastIndex;
        }
        s.buffered = 1;
      }
      const DWORD n = s.buffered;
      s.identity[n] = record->identity;
      if (!FillEntry(record->pixels, &s.firstFrameFormat, n)) return VENC_BAD_PARAM;
      if (g.params.sceneChange)
        s.sceneCut |= input::DetectSceneCut(s.scene, int(g.geometry.mbColumns * 16), int(g.geometry.mbRows * 16),
                                            g.frameStore[n - 1].y, g.frameStore[n].y);
      s.buffered += 1;
      if (s.buffered < b + 2) {
        if (g.pictureTypes[s.listPosition + s.buffered - 1].type != kPictureI) return VENC_OK;
        s.sceneCut = 0;
      }
    }
    PictureTypeEntry* types = &g.pictureTypes[s.listPosition];
    if (s.sceneCut && gop >= b + 1) types = &g.sceneCuts[gop - b - 1];
    segment = MakeSegment(s.buffered, &s.firstFrameFormat, types, record);
    flags = SegmentFlags(position, s.buffered);
  }
  const DWORD r = EncodeSegment(handle, &segment, flags);
  if (!IsPassedOn(r)) return Fail(r);
  s.listPosition += s.buffered - 1;
  if (s.listPosition >= gop) {
    s.gopBase += s.listPosition;
    s.listPosition = 0;
  }
  if (s.sceneCut) {
    s.gopBase += s.listPosition;
    s.listPosition = 0;
    s.sceneCut = 0;
  }
  s.lastIndex = s.buffered - 1;
  s.buffered = 0;
  record->bytesWritten = g.twoPassMode == kFirstPass ? 0 : g.params.outputFormat.biSizeImage;
  s.firstFrame = 0;
  return r;
}

namespace {

DWORD FlushFrameCommand(HANDLE handle, VideoEncodeRecord* record) {
  SequenceState& s = g.seq;
  if (s.stickyError) return s.stickyError;
  // The flush writes into its own record's buffer, bounded by its capacity.
  BeginCommandOutput(record->capacity);
  PictureTypeEntry& last = g.pictureTypes[s.listPosition + s.buffered - 1];
  if (last.type == kPictureB) last.type = kPictureP;
  SegmentRecord segment =
      MakeSegment(s.buffered, record->format, &g.pictureTypes[s.listPosition], record);
  const DWORD flags = kSegmentLast | (s.firstFrame ? kSegmentFirst : 0u);
  const DWORD r = EncodeSegment(handle, &segment, flags);
  if (!IsPassedOn(r)) return Fail(r);
  record->bytesWritten = g.twoPassMode == kFirstPass ? 0 : g.params.outputFormat.biSizeImage;
  return VENC_OK;
}

// Flush with nothing buffered: the end code once per sequence, then nothing.
// The first pass of two-pass coding writes no stream at all.
DWORD FlushEmpty(VideoEncodeRecord* record) {
  if (g.headers.sequenceEndWritten || g.twoPassMode == kFirstPass) {
    record->bytesWritten = 0;
    return VENC_OK;
  }
  if (!record->output) return VENC_NULL_POINTER;
  SetBitWriterOutput(g.writer, record->output, record->capacity);
  ResetBitWriter(g.writer);
  WriteSequenceEnd(g.writer, g.headers);
  if (g.writer.overflow) {
    // Nothing usable was written: the end code is still owed.
    g.headers.sequenceEndWritten = false;
    record->bytesWritten = 0;
    return VENC_OUTPUT_FULL;
  }
  record->bytesWritten = g.writer.byteCount;
  return VENC_OK;
}

}  // namespace

DWORD FlushCommand(HANDLE handle, VideoEncodeRecord* record) {
  return g.seq.buffered ? FlushFrameCommand(handle, record) : FlushEmpty(record);
}

DWORD CheckCoderParams(const WorkingRecord* /*record*/) { return VENC_OK; }

}  // namespace venc
