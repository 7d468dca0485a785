#include "realtime/slice/segment.h"

#include <algorithm>

#include "encoder/params.h"
#include "realtime/control/rt_control.h"
#include "realtime/slice/picture_coder.h"

namespace rtvenc {

using venc::g;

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

DWORD Frames() { return g.params.frames; }
int32_t BCount() { return int32_t(g.params.bCount); }
int32_t GopLength() { return int32_t(std::max<DWORD>(1, g.params.gopLength)); }

void WriteSequenceHeaderRt(bool withUserData) {
  venc::BitWriter& w = g.writer;
  const venc::StreamSettings& s = g_coder.Setup().stream;
  venc::WriteSequenceHeader(w, g.headers, s, 0);
  if (!withUserData) return;
  venc::AlignBitWriter(w);
  venc::PutBits(w, 32, 0x000001B2);
  for (int i = 0; i < kUserDataLength; ++i) venc::PutBits(w, 8, uint8_t(kUserDataText[i]));
  venc::PutBits(w, 18, (s.bitRate + 399u) / 400u);
}

void WriteGop(int32_t firstDisplay, bool closed) {
  g_collect.gopStartDisplay = firstDisplay;
  venc::WriteGopHeader(g.writer, venc::ComputeTimeCode(g_coder.Setup().stream, firstDisplay), closed ? 1 : 0, 0);
}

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

int32_t FramesLeft() { return Frames() ? int32_t(Frames()) - g_coder.picturesCoded : INT32_MAX; }

// A picture whose headers do not fit the output at all is taken back whole.
class WholePictureOrNothing {
 public:
  WholePictureOrNothing() {
    venc::FlushBitWriter(g.writer);
    before_ = g.writer;
  }
  ~WholePictureOrNothing() {
    if (g.writer.overflow || empty) g.writer = before_;
  }
  bool empty = false;

 private:
  venc::BitWriter before_;
};

void CodePicture(const PictureJob& job, bool intraOnly, SegmentResult& result, WholePictureOrNothing& guard) {
  int32_t bytes = 0;
  const int32_t r = (intraOnly ? g_rt.slots.encodePicture : EncodePictureRt)(job, FramesLeft(), &bytes);
  if (r != kPictureCoded) result.cut = true;
  guard.empty = r == kPictureEmpty;
  result.underflow |= g_coder.LastPictureUnderflow();
  g_coder.picturesCoded += 1;
  result.pictures += 1;
}

// An anchor: an I picture, starting a GOP unless it stands for a P entry
// (which this encoder codes as an I picture inside the GOP).
void CodeAnchor(int position, int count, bool firstOfRun, bool newGop, SegmentResult& result) {
  WholePictureOrNothing guard;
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

void CodeB(int position, int distance, SegmentResult& result) {
  WholePictureOrNothing guard;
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
  const int32_t r = g_collect.repeated[position] ? g_coder.WriteSkippedPicture(job, &bytes)
                                                 : g_coder.EncodePicture(job, FramesLeft(), &bytes);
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
DWORD EncodeSegment(VideoEncodeRecord* record, int count, DWORD flags) {
  const venc::PictureTypeEntry* types = g.pictureTypes + g_collect.gopPosition;
  if (g_collect.gopPosition + DWORD(count) > DWORD(venc::kPictureTypeEntries)) return VENC_BAD_PARAM;
  const bool first = flags & kFlagFirst;
  if (types[0].type == venc::kPictureB || types[count - 1].type == venc::kPictureB) return VENC_BAD_PARAM;
  venc::BitWriter& w = g.writer;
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
    venc::WriteSequenceEnd(w, g.headers);
  }
  venc::FlushBitWriter(w);
  record->bytesWritten = g_rt.firstPass ? 0 : std::min<DWORD>(w.byteCount, capacity);
  g.keptOutput.biSizeImage = w.byteCount;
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

DWORD FlagsFor(int count) {
  const Collection& c = g_collect;
  DWORD flags = c.gopPosition == 0 && c.gopBase == 0 && c.firstFrame ? kFlagFirst : kFlagMore;
  if (Frames() && c.gopPosition + c.gopBase + DWORD(count) >= Frames())
    flags = (flags & kFlagFirst) | kFlagLast;
  return flags;
}

// After a coded segment of `count` frames: the next segment starts at its
// anchor.
void Advance(int count) {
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
    g.pictureTypes[c.gopPosition + DWORD(i)].displayNumber = c.gopBase + c.gopPosition + DWORD(i) + 1;
}

}  // namespace

bool StartFramePath() {
  g_collect = Collection{};
  CoderSetup setup;
  const venc::Geometry& geo = g.geometry;
  setup.width = int(geo.lumaWidth);
  setup.mbColumns = int(geo.mbColumns);
  setup.mbRows = int(geo.mbRows);
  setup.lumaSize = g_rt.convertGeometry.lumaSize;
  setup.kernelOption = g_rt.kernelOption != 0;
  setup.fixedQuantiser = int32_t(g.params.quantValue);
  venc::StreamSettings& s = setup.stream;
  s.horizontalSize = g.params.outputFormat.biWidth;
  s.verticalSize = g.params.outputFormat.biHeight;
  s.aspectCode = g.params.aspectCode;
  s.frameRateCode = g.params.pictureRateCode;
  s.bitRate = g.params.bitRate;
  s.maxBitRate = g.params.maxBitRate;
  s.rateControl = g.params.rateControl != 0;
  s.vbvSize = s.vbvSizeSecondPass = int32_t(g.vbvSize);
  s.loadIntraMatrix = g.quant.loadIntra != 0;
  s.loadNonIntraMatrix = g.quant.loadNonIntra != 0;
  for (int i = 0; i < 64; ++i) {
    s.intraMatrixZigzag[i] = g.quant.intraZigzag[i];
    s.nonIntraMatrixZigzag[i] = g.quant.nonIntraZigzag[i];
  }
  s.progressive = false;
  s.alternateScan = true;
  s.topFieldFirst = 1;
  s.qScaleType = true;
  s.frameCount = g.params.frames;
  s.timeCode = g.params.timeCode != 0;
  s.secondPass = g_rt.secondPass != 0;
  if (!g_coder.Start(setup)) return false;
  g_coder.gopLength = GopLength();
  g_coder.bCount = BCount();
  RateModel& m = g_coder.Rate();
  m = RateModel{};
  const RateStart& r = g_rt.rate;
  m.bitRate = int32_t(g.params.bitRate);
  m.perSecond = int32_t(venc::PicturesPerSecond(g.params.pictureRateCode));
  m.ntscRate = g.params.pictureRateCode == 1 || g.params.pictureRateCode == 4 || g.params.pictureRateCode == 7;
  m.vbv = int32_t(g.vbvSize);
  m.bitsPerPicture = r.bitsPerPicture;
  m.nominalRowBits = r.nominalRowBits;
  m.bufferLowerBound = r.bufferLowerBound;
  m.initialFullness = r.initialFullness;
  m.bufferUpperBound = r.bufferUpperBound;
  m.reserveThreshold = r.reserveThreshold;
  m.initialReaction = r.initialReaction;
  m.rowCapPercent = r.rowCapPercent;
  m.initialRowCap = r.initialRowCap;
  m.macroblocks = int32_t(geo.macroblocks);
  m.mbRows = int32_t(geo.mbRows);
  m.mbColumns = int32_t(geo.mbColumns);
  m.rateControl = s.rateControl;
  m.bufferBase = r.initialFullness;
  m.reserveStart = m.vbv;
  m.pictureCountdown = m.perSecond;
  m.bitRateRemainder = int32_t(r.bitRateRemainder);
  m.complexityI = r.pictureComplexityI;
  m.complexityP = r.pictureComplexityP;
  m.complexityB = r.pictureComplexityB;
  g.headers = venc::HeaderState{};
  return true;
}

void StopFramePath() { g_coder.Stop(); }

DWORD EncodeFrameCommandRt(HANDLE /*handle*/, VideoEncodeRecord* record) {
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
    const DWORD type = entry < DWORD(venc::kPictureTypeEntries) ? g.pictureTypes[entry].type : venc::kPictureI;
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

DWORD FlushFrameCommand(HANDLE /*handle*/, VideoEncodeRecord* record) {
  Collection& c = g_collect;
  const int collected = c.firstFrame ? c.n : (c.n > 1 ? c.n : 0);
  if (collected == 0) {
    if (!g.headers.sequenceEndWritten) {
      venc::BitWriter& w = g.writer;
      venc::SetBitWriterOutput(w, record->output, record->capacity);
      venc::ResetBitWriter(w);
      venc::WriteSequenceEnd(w, g.headers);
      venc::FlushBitWriter(w);
      record->bytesWritten = w.byteCount;
      venc::ResetBitWriter(w);
    }
    return VENC_OK;
  }
  // The last collected frame becomes the closing anchor.
  const DWORD last = c.gopPosition + DWORD(collected) - 1;
  if (last < DWORD(venc::kPictureTypeEntries) && g.pictureTypes[last].type == venc::kPictureB)
    g.pictureTypes[last].type = venc::kPictureI;
  DWORD flags = kFlagLast | (c.firstFrame ? kFlagFirst : 0);
  const DWORD r = EncodeSegment(record, collected, flags);
  if (r != VENC_OK && r != VENC_VBV_UNDERFLOW) return r;
  Advance(collected);
  return r;
}

}  // namespace rtvenc
