#include "realtime/slice/segment.h"

#include <algorithm>

namespace rtvenc {

namespace {

constexpr char kUserDataText[] = "Orv Video Encoder Ver 2.0";
constexpr int kUserDataLength = 25;
constexpr DWORD kFlagFirst = 1, kFlagMore = 2, kFlagLast = 4;
constexpr DWORD kEndCodeBytes = 4;

// The frames of the segment being collected.
struct Collection {
  const uint8_t* picture[venc::kMaxFrameStore] = {};
  DWORD identity[venc::kMaxFrameStore] = {};
  bool repeated[venc::kMaxFrameStore] = {};
  int n = 0;
  DWORD gopPosition = 0;
  DWORD gopBase = 0;
  bool firstFrame = true;
  int32_t anchorDisplay = 0;      // display number of position 0
  int32_t gopStartDisplay = 0;    // display number of the GOP's first picture
};

Collection g_collect;
// The first B picture after the library loads is predicted forward; the
// direction then alternates from picture to picture.
bool g_forwardNext = true;

// f_code of a B picture `distance` pictures from its reference.
int32_t FCodeForDistance(int32_t distance) {
  const int32_t x = distance - 1;
  if (x <= 0) return 2;
  int bit = 6;
  while (bit > 0 && !(x & (1 << bit))) --bit;
  return std::min(5, 3 + bit);
}

struct SegmentResult {
  int32_t pictures = 0;
  bool cut = false;
  bool underflow = false;  // a picture carries the underflow mark
};

// A picture whose headers do not fit the output at all is taken back whole.
class WholePictureOrNothing {
 public:
  explicit WholePictureOrNothing(venc::BitWriter& writer) : writer_(writer) {
    venc::FlushBitWriter(writer_);
    before_ = writer_;
  }
  ~WholePictureOrNothing() {
    if (writer_.overflow || empty) writer_ = before_;
  }
  bool empty = false;

 private:
  venc::BitWriter& writer_;
  venc::BitWriter before_;
};

// One command's work on the collection, with the parameters and state the
// control layer handed it.
class Segments {
 public:
  Segments(const FrameParams& params, FrameState& state)
      : params_(params), state_(state), writer_(*state.picture.writer), headers_(*state.picture.headers) {}

  DWORD Take(VideoEncodeRecord* record);
  DWORD Flush(VideoEncodeRecord* record);

 private:
  DWORD Frames() const { return params_.frames; }
  int32_t BCount() const { return params_.bCount; }
  int32_t GopLength() const { return params_.gopLength; }
  int32_t FramesLeft() const { return Frames() ? int32_t(Frames()) - g_coder.picturesCoded : INT32_MAX; }

  void WriteSequenceHeaderRt(bool withUserData);
  void WriteGop(int32_t firstDisplay, bool closed);
  void CodePicture(const PictureJob& job, bool intraOnly, SegmentResult& result, WholePictureOrNothing& guard);
  void CodeAnchor(int position, int count, bool firstOfRun, bool newGop, SegmentResult& result);
  void CodeB(int position, int distance, SegmentResult& result);
  DWORD EncodeSegment(VideoEncodeRecord* record, int count, DWORD flags);
  DWORD FlagsFor(int count) const;
  void Advance(int count);

  const FrameParams& params_;
  FrameState& state_;
  venc::BitWriter& writer_;
  venc::HeaderState& headers_;
};

void Segments::WriteSequenceHeaderRt(bool withUserData) {
  venc::BitWriter& w = writer_;
  const venc::StreamSettings& s = g_coder.Setup().stream;
  venc::WriteSequenceHeader(w, headers_, s, 0);
  if (!withUserData) return;
  venc::AlignBitWriter(w);
  venc::PutBits(w, 32, 0x000001B2);
  for (int i = 0; i < kUserDataLength; ++i) venc::PutBits(w, 8, uint8_t(kUserDataText[i]));
  venc::PutBits(w, 18, (s.bitRate + 399u) / 400u);
}

void Segments::WriteGop(int32_t firstDisplay, bool closed) {
  g_collect.gopStartDisplay = firstDisplay;
  venc::WriteGopHeader(writer_, venc::ComputeTimeCode(g_coder.Setup().stream, firstDisplay), closed ? 1 : 0, 0);
}

void Segments::CodePicture(const PictureJob& job, bool intraOnly, SegmentResult& result,
                           WholePictureOrNothing& guard) {
  int32_t bytes = 0;
  const int32_t r = (intraOnly ? params_.intraOnlyEncoder : EncodePictureRt)(state_.picture, job, FramesLeft(), &bytes);
  if (r != kPictureCoded) result.cut = true;
  guard.empty = r == kPictureEmpty;
  result.underflow |= g_coder.LastPictureUnderflow();
  g_coder.picturesCoded += 1;
  result.pictures += 1;
}

// An anchor: an I picture, starting a GOP unless it stands for a P entry
// (which this encoder codes as an I picture inside the GOP).
void Segments::CodeAnchor(int position, int count, bool firstOfRun, bool newGop, SegmentResult& result) {
  WholePictureOrNothing guard(writer_);
  const int32_t display = g_collect.anchorDisplay + (firstOfRun ? 0 : position);
  if (firstOfRun) {
    WriteSequenceHeaderRt(true);
    WriteGop(display, true);
  } else if (newGop) {
    // Only the run's first GOP is marked closed.
    WriteSequenceHeaderRt(false);
    WriteGop(count > 2 ? g_collect.anchorDisplay + 1 : display, false);
  }
  g_coder.SwapReferences();
  PictureJob job;
  job.type = kRtPictureI;
  job.input = g_collect.picture[position];
  job.temporalReference = uint32_t(display - g_collect.gopStartDisplay);
  CodePicture(job, GopLength() == 1, result, guard);
}

void Segments::CodeB(int position, int distance, SegmentResult& result) {
  WholePictureOrNothing guard(writer_);
  PictureJob job;
  job.type = kRtPictureB;
  job.input = g_collect.picture[position];
  job.temporalReference = uint32_t(g_collect.anchorDisplay + position - g_collect.gopStartDisplay);
  job.forward = g_forwardNext;
  job.anchor = g_collect.picture[job.forward ? 0 : distance];
  g_forwardNext = !g_forwardNext;
  job.forwardFCode = FCodeForDistance(position);
  job.backwardFCode = FCodeForDistance(distance - position);
  int32_t bytes = 0;
  const int32_t r = g_collect.repeated[position] ? g_coder.WriteSkippedPicture(state_.picture, job, &bytes)
                                                 : g_coder.EncodePicture(state_.picture, job, FramesLeft(), &bytes);
  if (r != kPictureCoded) result.cut = true;
  guard.empty = r == kPictureEmpty;
  result.underflow |= g_coder.LastPictureUnderflow();
  g_coder.picturesCoded += 1;
  result.pictures += 1;
}

// Codes the collected frames 0..count-1 into the record's buffer: 0; 12
// when a picture of the segment ran the buffer model dry (the segment is
// whole in the output and its bytes reported); or 6 for a type pattern no
// segment has.
DWORD Segments::EncodeSegment(VideoEncodeRecord* record, int count, DWORD flags) {
  const venc::PictureTypeEntry* types = state_.pictureTypes + g_collect.gopPosition;
  if (g_collect.gopPosition + DWORD(count) > DWORD(venc::kPictureTypeEntries)) return VENC_BAD_PARAM;
  const bool first = flags & kFlagFirst;
  if (types[0].type == venc::kPictureB || types[count - 1].type == venc::kPictureB) return VENC_BAD_PARAM;
  venc::BitWriter& w = writer_;
  // The pictures leave room for the end code.
  const DWORD capacity = record->output ? record->capacity : 0;
  venc::SetBitWriterOutput(w, record->output, capacity >= kEndCodeBytes ? capacity - kEndCodeBytes : 0);
  venc::ResetBitWriter(w);
  w.streamBase = 0;
  SegmentResult result;
  if (first) CodeAnchor(0, 1, true, true, result);
  else if (count == 1) CodeAnchor(0, 1, false, true, result);
  if (count > 1) {
    const int anchor = count - 1;
    CodeAnchor(anchor, count, false, types[anchor].type == venc::kPictureI, result);
    for (int i = 1; i < anchor; ++i) CodeB(i, anchor, result);
  }
  venc::FlushBitWriter(w);
  if (flags & kFlagLast) {
    w.limit = record->output + capacity;
    w.overflow = false;
    venc::WriteSequenceEnd(w, headers_);
  }
  venc::FlushBitWriter(w);
  record->bytesWritten = params_.firstPass ? 0 : std::min<DWORD>(w.byteCount, capacity);
  *state_.outputBytes = w.byteCount;
  g_coder.AddRunBytes(w.byteCount);
  venc::ResetBitWriter(w);
  return result.underflow ? VENC_VBV_UNDERFLOW : VENC_OK;
}

// Takes the record's frame into position n.
void Collect(const VideoEncodeRecord* record) {
  Collection& c = g_collect;
  const int n = c.n;
  if (record->unused7 && n > 0) {
    c.picture[n] = c.picture[n - 1];
    c.identity[n] = c.identity[n - 1];
    c.repeated[n] = true;
  } else {
    c.picture[n] = static_cast<const uint8_t*>(record->pixels);
    c.identity[n] = record->identity;
    c.repeated[n] = false;
  }
  c.n = n + 1;
}

DWORD Segments::FlagsFor(int count) const {
  const Collection& c = g_collect;
  DWORD flags = c.gopPosition == 0 && c.gopBase == 0 && c.firstFrame ? kFlagFirst : kFlagMore;
  if (Frames() && c.gopPosition + c.gopBase + DWORD(count) >= Frames())
    flags = (flags & kFlagFirst) | kFlagLast;
  return flags;
}

// After a coded segment of `count` frames: the next segment starts at its
// anchor.
void Segments::Advance(int count) {
  Collection& c = g_collect;
  c.anchorDisplay += count - 1;
  c.gopPosition += DWORD(count - 1);
  if (c.gopPosition >= DWORD(GopLength())) {
    c.gopBase += c.gopPosition;
    c.gopPosition = 0;
  }
  c.picture[0] = c.picture[count - 1];
  c.identity[0] = c.identity[count - 1];
  c.repeated[0] = false;
  c.n = 0;
  c.firstFrame = false;
  // The list's numbers follow the frames.
  for (int i = 0; i <= BCount() + 1 && c.gopPosition + DWORD(i) < DWORD(venc::kPictureTypeEntries); ++i)
    state_.pictureTypes[c.gopPosition + DWORD(i)].displayNumber = c.gopBase + c.gopPosition + DWORD(i) + 1;
}

DWORD Segments::Take(VideoEncodeRecord* record) {
  if (Frames() && DWORD(g_coder.picturesCoded) >= Frames()) return kAllFramesCoded;
  record->bytesWritten = 0;
  Collection& c = g_collect;
  int count;
  if (GopLength() == 1) {
    c.n = 0;
    Collect(record);
    count = 1;
  } else {
    if (c.n == 0 && !c.firstFrame) c.n = 1;  // position 0: the last anchor coded
    Collect(record);
    const DWORD entry = c.gopPosition + DWORD(c.n) - 1;
    const DWORD type =
        entry < DWORD(venc::kPictureTypeEntries) ? state_.pictureTypes[entry].type : DWORD(venc::kPictureI);
    const bool complete = c.n >= BCount() + 2 || (c.n > 1 && type != venc::kPictureB);
    if (!complete) return VENC_OK;
    count = c.n;
  }
  const DWORD flags = GopLength() == 1 ? (c.firstFrame ? kFlagFirst : kFlagMore) |
                                             (Frames() && c.gopBase + c.gopPosition + 1 >= Frames() ? kFlagLast : 0)
                                       : FlagsFor(count);
  // After 12 the segment stands in the output as after 0: the collection
  // moves on, so nothing is coded twice should the caller flush.
  const DWORD r = EncodeSegment(record, count, flags);
  if (r != VENC_OK && r != VENC_VBV_UNDERFLOW) return r;
  if (GopLength() == 1) {
    c.gopBase += 1;
    c.anchorDisplay += 1;
    c.n = 0;
    c.firstFrame = false;
  } else {
    Advance(count);
  }
  return r;
}

DWORD Segments::Flush(VideoEncodeRecord* record) {
  Collection& c = g_collect;
  const int collected = c.firstFrame ? c.n : (c.n > 1 ? c.n : 0);
  if (collected == 0) {
    if (!headers_.sequenceEndWritten) {
      venc::BitWriter& w = writer_;
      venc::SetBitWriterOutput(w, record->output, record->capacity);
      venc::ResetBitWriter(w);
      venc::WriteSequenceEnd(w, headers_);
      venc::FlushBitWriter(w);
      record->bytesWritten = w.byteCount;
      venc::ResetBitWriter(w);
    }
    return VENC_OK;
  }
  // The last collected frame becomes the closing anchor.
  const DWORD last = c.gopPosition + DWORD(collected) - 1;
  if (last < DWORD(venc::kPictureTypeEntries) && state_.pictureTypes[last].type == venc::kPictureB)
    state_.pictureTypes[last].type = venc::kPictureI;
  DWORD flags = kFlagLast | (c.firstFrame ? kFlagFirst : 0);
  const DWORD r = EncodeSegment(record, collected, flags);
  if (r != VENC_OK && r != VENC_VBV_UNDERFLOW) return r;
  Advance(collected);
  return r;
}

}  // namespace

bool StartFrames(const CoderSetup& setup, const RateModel& rate, int32_t gopLength, int32_t bCount) {
  g_collect = Collection{};
  if (!g_coder.Start(setup)) return false;
  g_coder.gopLength = gopLength;
  g_coder.bCount = bCount;
  g_coder.Rate() = rate;
  return true;
}

void StopFrames() { g_coder.Stop(); }

DWORD TakeFrame(const FrameParams& params, FrameState& state, VideoEncodeRecord* record) {
  return Segments(params, state).Take(record);
}

DWORD FlushFrames(const FrameParams& params, FrameState& state, VideoEncodeRecord* record) {
  return Segments(params, state).Flush(record);
}

}  // namespace rtvenc
