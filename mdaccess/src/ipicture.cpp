// Reading I-pictures from arbitrary byte positions of a file, and finding
// the I-pictures around a frame.
#include <cstring>

#include "mdaccess/mdaccess.h"
#include "mdaccess/src/keepcut.h"
#include "mdaccess/src/packet_search.h"
#include "mdaccess/src/queries.h"
#include "mdaccess/src/video_position.h"

namespace md {
namespace {

constexpr int32_t kDrawMode = 1280;
constexpr uint32_t kStartFrameRate = 30000;
// The first sequence header is looked for in up to 11 feeds of 64 KiB.
constexpr uint32_t kOpenFeedBytes = 0x10000;
constexpr int kOpenFeeds = 11;
// Each video packet of a feed is looked for within this many bytes.
constexpr uint64_t kFeedPacketReach = 1000000;
// A feed for an I-picture: bit_rate_value x 10 bytes (a quarter second),
// bit_rate_value bytes after the decoder asked for more.
constexpr uint32_t kFirstFeedFactor = 10;

constexpr int32_t kSearchBackward = 1;
constexpr uint32_t kKeptBytes = 3;

uint32_t Rounded16(uint32_t v) { return (v + 15) & ~15u; }

uint32_t RingFree(const VideoStreamContext& c) {
  return kRingBytes - 1 - (uint32_t(c.writeOffset - c.readOffset) & kRingMask);
}

// Appends bytes to the ring at its write offset, wrapping.
void AppendToRing(MdVideoSlot* s, const uint8_t* bytes, uint32_t count) {
  VideoStreamContext& c = s->context;
  const uint32_t at = uint32_t(c.writeOffset) & kRingMask;
  const uint32_t first = count < kRingBytes - at ? count : kRingBytes - at;
  std::memcpy(c.ringBase + at, bytes, first);
  std::memcpy(c.ringBase, bytes + first, count - first);
  c.writeOffset = int32_t((at + count) & kRingMask);
}

// Reads raw bytes at the file position into the ring, wrapping.
bool FeedRaw(MdVideoSlot* s, uint32_t bytes) {
  uint32_t added = 0;
  while (added < bytes) {
    const uint32_t at = uint32_t(s->context.writeOffset) & kRingMask;
    uint32_t count = bytes - added;
    if (count > kRingBytes - at) count = kRingBytes - at;
    if (ReadAt(&s->reader, s->context.ringBase + at, &count, s->filePosition) != kReadDone) break;
    s->context.writeOffset = int32_t((at + count) & kRingMask);
    s->filePosition += count;
    added += count;
  }
  return added > 0;
}

// Appends whole video packets from the file position until `bytes` of
// payload were added.
bool FeedPackets(MdVideoSlot* s, uint32_t bytes) {
  PacketWalk walk(&s->reader, s->readBlock, kReadBlockBytes, s->filePosition, kNoLimit, &s->packKind);
  uint32_t added = 0;
  while (added < bytes) {
    WalkedPacket p;
    if (walk.Next(kVideoStreamCode, &p) != kSearchFound || p.position > s->filePosition + kFeedPacketReach) break;
    if (p.payloadBytes > RingFree(s->context)) break;
    AppendToRing(s, p.payload, p.payloadBytes);
    s->filePosition = p.end;
    added += p.payloadBytes;
  }
  return added > 0;
}

// A feed of the ring for I-picture reading: true when bytes were added,
// false at the end of the data (or with the ring full).
bool FeedIPictureData(uint32_t bytes, MdVideoSlot* s) {
  if (ResetReaderIfChanged(&s->reader, s->path, s->file) < 0) return false;
  s->file = nullptr;  // the reader owns the handle from now on
  if (bytes > RingFree(s->context)) bytes = RingFree(s->context);
  return s->programStream ? FeedPackets(s, bytes) : FeedRaw(s, bytes);
}

bool BeginIPictures(MdVideoSlot* s) {
  s->currentFrame = -1;
  s->frameRate = kStartFrameRate;
  s->filePosition = 0;
  s->context.readOffset = s->context.writeOffset = 0;
  for (int feed = 0; feed < kOpenFeeds && !s->decoderOpen; ++feed) {
    if (!FeedIPictureData(kOpenFeedBytes, s)) return false;
    if (OpenDecoderOnRing(s)) s->decoderOpen = 1;
  }
  if (!s->decoderOpen) return false;
  s->frameRate = FrameRateOfCode(s->sequence.frameRateCode);
  s->width = uint32_t(s->sequence.horizontalSize);
  s->height = uint32_t(s->sequence.verticalSize);
  s->outputWidth = Rounded16(s->width);
  s->outputHeight = Rounded16(s->height);
  if (s->width == 0 || s->height == 0 || !AllocateFrameBuffer(s)) return false;
  return s->display.drawToMemIni(kDrawMode, int32_t(s->outputWidth), int32_t(s->outputHeight)) == 0;
}

}  // namespace
}  // namespace md

using namespace md;

int32_t WINAPI mdReadVideoGetIPictureBegin(const char* fileName, BITMAPINFOHEADER* header, uint32_t) {
  MdVideoSlot* s = TakeProbedVideoSlot(fileName);
  if (!s) return MD_BEGIN_FAILED;
  if (!BeginIPictures(s)) {
    EndVideoSlot(s);
    return MD_BEGIN_FAILED;
  }
  if (header) std::memcpy(header, s->frameBuffer, sizeof(BITMAPINFOHEADER));
  return int32_t(s->number);
}

int32_t WINAPI mdReadVideoGetIPicture(int32_t slot, uint32_t positionLow, uint32_t positionHigh, void** picture,
                                      uint32_t) {
  MdVideoSlot* s = VideoSlotInUse(slot);
  if (!s || !s->decoderOpen || !s->frameBuffer) return MD_READ_FAILED;
  s->filePosition = uint64_t(positionHigh) << 32 | positionLow;
  s->context.readOffset = s->context.writeOffset = 0;
  s->context.skipB = 0;
  s->context.seekToI = 0;
  s->context.showLuma = s->context.showChroma = nullptr;
  const uint32_t unit = uint32_t(s->sequence.bitRateValue);
  uint32_t feed = unit * kFirstFeedFactor;
  for (;;) {
    if (!FeedIPictureData(feed, s)) return MD_READ_END;
    const int32_t rc = s->decoder.decodeStartField(&s->context, &s->request);
    if (rc == VIDEO_OK) {
      s->decoder.decodeField(&s->context, &s->request);
      break;
    }
    if (rc == VIDEO_SEQUENCE_END) break;
    feed = rc == VIDEO_NEED_MORE_DATA ? unit : unit * kFirstFeedFactor;
  }
  if (!DrawShownPicture(s)) return MD_READ_FAILED;
  if (picture) *picture = s->frameBuffer;
  return MD_READ_DONE;
}

int32_t WINAPI mdReadVideoSearchIPicture(int32_t slot, int32_t frame, int32_t* found, int32_t direction) {
  MdVideoSlot* s = VideoSlotInUse(slot);
  if (!s || !found || frame < 0) return MD_READ_FAILED;
  s->endOfData = 0;
  s->context.readOffset = s->context.writeOffset = 0;
  int32_t start = 0;
  const int positioned = PositionVideo(frame, &start, s);
  int32_t answer = -1;
  if (positioned == kPositioned) {
    if (direction == kSearchBackward) {
      for (int32_t f = frame - 1; f >= start && answer < 0; --f)
        if (PictureTypeAt(s, f) == kPictureI) answer = f;
      if (frame == start) answer = start;
    } else {
      // Forwards: the window of the positioning grows while the ring is
      // filled, until an I-picture at or after the frame is counted.
      for (int32_t f = frame; answer < 0;) {
        const int32_t type = PictureTypeAt(s, f);
        if (type == kPictureI) {
          answer = f;
        } else if (type > 0) {
          ++f;
        } else {
          if (f - int32_t(s->windowBase) >= kTypeWindowFrames) break;
          // What was counted is no longer needed: the ring keeps the last 3
          // bytes (a start code may begin there).
          if ((uint32_t(s->context.writeOffset - s->context.readOffset) & kRingMask) > kKeptBytes)
            s->context.readOffset = int32_t(uint32_t(s->context.writeOffset - kKeptBytes) & kRingMask);
          if (FillRing(s) != kFilled) break;
        }
      }
    }
  } else if (!s->endOfData || s->context.readOffset != s->context.writeOffset) {
    return MD_READ_FAILED;
  }
  if (s->decoderOpen) s->decoder.close();
  s->decoderOpen = 0;
  *found = answer;
  return answer < 0 ? MD_READ_END : MD_READ_DONE;
}

void WINAPI mdReadVideoGetIPictureEnd(int32_t slot) { mdReadVideoEnd(slot); }
