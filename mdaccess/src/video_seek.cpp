// The seek of a video slot: positioning at a frame, opening the decoder
// copy on the ring and decoding forward until the frame is shown, the
// sequential reads after it and the pictures shown when a frame lies
// beyond the stream.
#include "mdaccess/src/video_position.h"

#include <algorithm>
#include <climits>

#include "mdaccess/src/picture_scan.h"
#include "mdaccess/src/video_ring.h"
#include "win32/registry.h"

namespace md {

namespace {

constexpr int32_t kRetryFrames = 120;
// The decoder's setting for reduced pictures; 1 to 5 reduce.
constexpr char kDecoderKey[] = "Software\\Orv\\MPEG Decoder";
constexpr char kDownScaleValue[] = "DownScale";
constexpr uint32_t kLastReducingDownScale = 5;
constexpr int32_t kDrawMode = 1280;

// Repeats a decoder call after refills while it asks for more data (or
// meets damage that more data may pass): kSeekShown when it decoded,
// kSeekEnd when no more data comes, kSeekFailed.
int RefillAndRetryDecode(MdVideoSlot* s, bool start) {
  for (;;) {
    const uint64_t before = s->scan.written;
    const int fill = FillRingFor(s, true);
    if (fill != kFilled && !s->endOfData) return kSeekFailed;
    if (RingEmpty(s)) return kSeekEnd;
    if (s->scan.written == before) return kSeekEnd;
    const int32_t rc = start ? s->decoder.decodeStartField(&s->context, &s->request)
                             : s->decoder.decodeField(&s->context, &s->request);
    s->picturesParsed += uint32_t(std::max(s->context.parsedTotal, 0));
    if (rc == VIDEO_OK || rc == VIDEO_SEQUENCE_END) return kSeekShown;
  }
}

// A decoder call of the forward decode; VIDEO_NEED_MORE_DATA goes through
// refills. A picture the decoder refuses (a sequence header beyond what it
// decodes, or of another size than the one it was opened at) fails: the
// decoder would show the picture before it again.
int DecodeField(MdVideoSlot* s, bool skipB, int32_t* rc) {
  s->context.skipB = skipB ? 1 : 0;
  *rc = s->decoder.decodeField(&s->context, &s->request);
  s->picturesParsed += uint32_t(std::max(s->context.parsedTotal, 0));
  if (*rc == VIDEO_UNSUPPORTED) return kSeekFailed;
  if (*rc == VIDEO_NEED_MORE_DATA) {
    const int r = RefillAndRetryDecode(s, false);
    *rc = r == kSeekShown ? VIDEO_OK : VIDEO_NEED_MORE_DATA;
    return r;
  }
  return kSeekShown;
}

bool DownScaleRequested() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kDecoderKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0, value = 0, size = sizeof value;
  const LSTATUS rc = RegQueryValueExA(key, kDownScaleValue, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS && type == REG_DWORD && value >= 1 && value <= kLastReducingDownScale;
}

// The `reached` of a kept run whose decoding stood at the end at once.
constexpr int32_t kNoFrameReached = INT32_MIN / 2;

// True when the kept run of a last-picture search gives no last picture
// for a frame (at or above the search's `bad`): decoding on from `good`
// fails whatever the frame, or the stream goes on to the frame before it
// (the frame is not beyond its end).
bool KeptRunFails(const LastPictureSearch& kept, int32_t frame) {
  switch (kept.outcome) {
    case kLastRunNeverDraws: return true;
    case kLastRunReached: return frame <= kept.reached;
    case kLastRunDrawn: return kept.reached >= frame - 1;
    default: return false;
  }
}

// True when the data have been read to their end and the seek target lies
// beyond the pictures counted there.
bool PastTheEnd(const MdVideoSlot* s, int32_t frame) {
  return s->endOfData && frame > s->scan.frameCounter;
}

}  // namespace

int PositionVideo(int32_t frame, int32_t* startFrame, MdVideoSlot* s) {
  const int reset = ResetReaderIfChanged(&s->reader, s->path, s->file);
  if (reset < 0) return kPositionFailed;
  if (reset > 0) s->lastPicture = LastPictureSearch{};  // learnt of another file
  s->file = nullptr;  // the reader owns the handle from now on
  if (frame < 0) frame = 0;
  if (!s->programStream) return PositionVideoEs(frame, startFrame, s);
  uint64_t stamp = 0, position = 0;
  if (LearnVideoStartStamp(s, &stamp, &position)) {
    if (s->reader.startStamp != stamp) {
      // The stamps of the search count from the first random-access point.
      s->reader.startStamp = stamp;
      s->reader.startPosition = position;
    }
  }
  return PositionVideoPs(frame, startFrame, s);
}

bool OpenDecoderOnRing(MdVideoSlot* s) {
  if (DownScaleRequested()) return false;
  const int32_t start = s->context.readOffset;
  const int32_t rc = s->decoder.open(&s->context, &s->sequence);
  s->context.readOffset = start;
  return rc == VIDEO_OK;
}

void CloseDecoder(MdVideoSlot* s) {
  s->decoder.close();
  s->decoderOpen = 0;
  s->context.showLuma = nullptr;
  s->context.showChroma = nullptr;
}

int SeekVideoFrame(int32_t frame, MdVideoSlot* s) {
  int32_t start = 0;
  if (PositionVideo(frame, &start, s) != kPositioned) {
    if (s->endOfData || !RetryPositionAndOpen(frame, &start, s)) return s->endOfData ? kSeekEnd : kSeekFailed;
    if (RingEmpty(s)) return kSeekEnd;
  }
  if (s->decoderOpen) CloseDecoder(s);
  if (!OpenDecoderOnRing(s)) return kSeekFailed;
  s->decoderOpen = 1;
  s->context.skipB = 0;
  s->context.seekToI = 0;
  s->picturesParsed = 0;
  // The decoder shows the frame (when the last call went well): sequential
  // reads go on after it.
  const auto shown = [s, &frame] {
    s->context.skipB = 0;
    s->decodedFrame = frame;
    s->picturesToRepeat = 0;
    return kSeekShown;
  };
  int32_t rc = s->decoder.decodeStartField(&s->context, &s->request);
  s->picturesParsed += uint32_t(std::max(s->context.parsedTotal, 0));
  if (rc == VIDEO_SEQUENCE_END) return shown();
  if (rc != VIDEO_OK) {
    const int r = RefillAndRetryDecode(s, true);
    if (r != kSeekShown) return r;
  }
  const int32_t parsed = s->context.parsedTotal > 0 ? s->context.parsedTotal : 1;
  // Decoding from this start yields pictures from start + parsed on: a
  // target before them shows the first of them.
  if (frame < start + parsed) frame = start + parsed;
  for (int32_t skip = frame - start - parsed; skip > 0; --skip) {
    const int r = DecodeField(s, true, &rc);
    if (r == kSeekEnd) return kSeekEnd;
    if (r == kSeekFailed) return kSeekFailed;
    // The sequence ended: the decoder shows the last picture, which is the
    // frame's unless the frame lies beyond the pictures counted to the end.
    if (rc == VIDEO_SEQUENCE_END) return PastTheEnd(s, frame) ? kSeekPastEnd : shown();
  }
  if (PastTheEnd(s, frame)) return kSeekEnd;
  const int r = DecodeField(s, false, &rc);
  shown();
  return r;
}

int DecodeNextPicture(MdVideoSlot* s) {
  const int fill = FillRing(s);
  if (fill != kFilled && !s->endOfData) return kSeekFailed;
  if (s->endOfData && RingEmpty(s)) return kSeekEnd;
  // Past the last picture counted at the end of the data: nothing to show.
  if (s->endOfData && s->decodedFrame + 1 > s->scan.frameCounter) return kSeekEnd;
  ++s->decodedFrame;
  // The picture after this one is counted too: a decoding stamp that jumps
  // there means that the picture this decode shows stays for the missing
  // frames (the decoder shows one picture behind the one it decodes).
  while (!s->endOfData && s->scan.frameCounter <= s->decodedFrame + 1)
    if (FillRing(s) != kFilled) break;
  s->picturesToRepeat = GapBefore(s, s->decodedFrame + 1);
  if (s->context.parsedTotal > 1) {
    // The decoder went past this picture with the call before.
    --s->context.parsedTotal;
    return kSeekShown;
  }
  int32_t rc;
  return DecodeField(s, false, &rc);
}

int RetryPositionAndOpen(int32_t frame, int32_t* startFrame, MdVideoSlot* s) {
  for (int32_t next = frame + 1; next <= frame + kRetryFrames; ++next) {
    if (PositionVideo(next, startFrame, s) != kPositioned) {
      if (s->endOfData || RingEmpty(s)) return 0;
      continue;
    }
    if (s->decoderOpen) CloseDecoder(s);
    if (OpenDecoderOnRing(s)) {
      s->decoderOpen = 1;
      return 1;
    }
  }
  return 0;
}

bool ShownPictureFits(const MdVideoSlot* s) {
  return s->context.showLuma && s->context.showChroma && uint32_t(s->sequence.horizontalSize) == s->width &&
         uint32_t(s->sequence.verticalSize) == s->height;
}

bool DrawShownPicture(MdVideoSlot* s) {
  if (!s->frameBuffer || !s->display.drawToMem || !ShownPictureFits(s)) return false;
  return s->display.drawToMem(reinterpret_cast<DvPlanes*>(&s->context.showLuma), s->frameBuffer, kDrawMode,
                              int32_t(s->outputWidth), int32_t(s->outputHeight)) == 0;
}

int ShowPreviousFrame(int32_t frame, MdVideoSlot* s) {
  if (frame <= 0) return 0;
  s->endOfData = 0;
  const int r = SeekVideoFrame(frame - 1, s);
  if (r != kSeekShown && r != kSeekPastEnd) return 0;
  return DrawShownPicture(s) ? 1 : 0;
}

int ShowLastPicture(int32_t frame, MdVideoSlot* s) {
  // What an earlier search of this set, as large as it is now, found for a
  // frame at or above the first one it could not position: the same last
  // frame that can be positioned, and the same decoding on from it.
  LastPictureSearch& kept = s->lastPicture;
  const uint64_t setSize = CurrentSetSize(&s->reader);
  const bool known = kept.known && kept.setSize == setSize && frame >= kept.bad;
  if (known && KeptRunFails(kept, frame)) return 0;
  int32_t good = 0, bad = frame;
  if (known) {
    good = kept.good;
    bad = kept.bad;
  } else {
    // The largest frame below `frame` that can be positioned, by halving
    // (frame 0 was positioned by the begin call).
    while (bad - good > 1) {
      const int32_t middle = good + (bad - good) / 2;
      int32_t start = 0;
      s->endOfData = 0;
      if (PositionVideo(middle, &start, s) == kPositioned) good = middle;
      else bad = middle;
    }
    kept = LastPictureSearch{1, setSize, good, bad, 0, 0};
  }
  const auto outcome = [&kept](LastRunOutcome o, int32_t reached) {
    kept.outcome = o;
    kept.reached = reached;
  };
  // From there the stream must end before the frame, within as many
  // pictures as a positioning's window holds: the decoder then shows its
  // last picture.
  s->endOfData = 0;
  const int r = SeekVideoFrame(good, s);
  if (r != kSeekShown && r != kSeekPastEnd) {
    outcome(kLastRunNeverDraws, 0);
    return 0;
  }
  int32_t shown = good - 1;
  if (r == kSeekShown) {
    for (;; ++shown) {
      const int next = DecodeNextPicture(s);
      if (next == kSeekEnd) break;
      if (next != kSeekShown || shown - good > kTypeWindowFrames) {
        outcome(kLastRunNeverDraws, 0);
        return 0;
      }
      if (shown + 1 >= frame - 1) {
        outcome(kLastRunReached, frame);
        return 0;
      }
    }
  }
  if (!DrawShownPicture(s)) {
    outcome(kLastRunNeverDraws, 0);
    return 0;
  }
  // The decoder stood at the end when it was found past it: any frame above
  // gives that picture.
  outcome(kLastRunDrawn, r == kSeekPastEnd || shown < good ? kNoFrameReached : shown);
  return 1;
}

}  // namespace md
