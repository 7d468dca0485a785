// The picture scan and the positionings that stand on it (see
// picture_scan.h), and the frame-rate arithmetic they share.
#include "mdaccess/src/picture_scan.h"

#include <algorithm>
#include <cstring>

#include "mdaccess/src/packet_search.h"
#include "mdaccess/src/stream_syntax.h"
#include "mdaccess/src/video_position.h"
#include "mdaccess/src/video_ring.h"

namespace md {

namespace {

constexpr uint32_t kSequenceHeader = orv::mpeg::kSequenceHeaderCode;
constexpr uint32_t kGroupHeader = orv::mpeg::kGroupStartCode;
constexpr uint32_t kSequenceEndCode = orv::mpeg::kSequenceEndCode;
constexpr uint32_t kPictureCode = orv::mpeg::kPictureStartCode;
constexpr uint32_t kExtensionCode = orv::mpeg::kExtensionStartCode;
constexpr uint32_t kPictureCodingExtension = 8;
enum PictureType : int32_t { kIPicture = 1, kPPicture = 2, kBPicture = 3 };
enum PictureStructure : int32_t { kTopField = 1, kBottomField = 2, kFramePicture = 3 };

// A start code is searched only while this many bytes lie beyond it (the
// picture coding extension's structure field is 15 bytes after a picture
// start code); at the end of the data the last start codes go with fewer.
constexpr uint64_t kScanLookahead = 16;
constexpr uint64_t kStartCodeBytes = 4;

constexpr uint32_t kTicksPerSecond = 90000;
constexpr uint64_t kRateTicks = uint64_t{1000} * kTicksPerSecond;  // frame rates are per 1000 s
constexpr uint32_t kRateOutsideTable = 30000;
// The window of a program stream's time search before the GOP of a target.
constexpr uint64_t kSearchLowTicks = 117000;
constexpr uint64_t kSearchHighTicks = 63000;
// A stamp this far past the expected one means missing pictures.
constexpr uint64_t kGapToleranceTicks = 1000;
constexpr uint32_t kDefaultEsBitRate = 2000000;
constexpr uint64_t kEsEndSearchBytes = 1000000;

// File position of the byte at a ring offset, and of its packet.
void PlaceOf(const ScanContext* c, uint64_t ringOffset, uint64_t* byte, uint64_t* packet) {
  if (c->elementary) {
    *byte = *packet = c->esBase + ringOffset;
    return;
  }
  *byte = *packet = 0;
  const uint32_t n = std::min(c->recentCount, kRecentPackets);
  for (uint32_t i = 0; i < n; ++i) {
    const PacketPlace& p = c->recent[(c->recentCount - 1 - i) % kRecentPackets];
    if (p.ringOffset <= ringOffset) {
      *byte = p.payloadPosition + (ringOffset - p.ringOffset);
      *packet = p.position;
      return;
    }
  }
}

void AddStampEntry(MdVideoSlot* s, const StampEntry& e) {
  if (s->stampCount == kStampTableEntries) {
    std::memmove(&s->stamps[0], &s->stamps[1], sizeof(StampEntry) * (kStampTableEntries - 1));
    --s->stampCount;
  }
  s->stamps[s->stampCount++] = e;
}

// The stamp that belongs to the picture whose start code is at `offset`:
// the last stamped packet whose payload begins at or before the start
// code's first byte and after the picture before.
const StampEntry* StampOfPicture(const MdVideoSlot* s, uint64_t offset, uint64_t previousPicture) {
  for (uint32_t i = s->stampCount; i-- > 0;) {
    const StampEntry& e = s->stamps[i];
    if (e.ringOffset > offset) continue;
    if (e.ringOffset <= previousPicture && previousPicture != 0) return nullptr;
    return &e;
  }
  return nullptr;
}

// A refill's stamp: a stamp later than the pictures counted since the
// stamp base account for means missing pictures before the next one.
void ApplyStamp(MdVideoSlot* s, uint64_t stamp, uint32_t* missing) {
  const uint64_t frame = FrameTicks(s->frameRate);
  const uint64_t expected = s->stampBase + uint64_t(s->picturesSinceBase) * frame;
  if (s->stampBase != 0 && stamp > expected + kGapToleranceTicks) {
    const uint64_t due = (stamp - s->stampBase + kGapToleranceTicks) / frame;
    if (due > s->picturesSinceBase) *missing += uint32_t(std::min<uint64_t>(due - s->picturesSinceBase, 1u << 20));
  }
  s->stampBase = stamp;
  s->picturesSinceBase = 0;
}

void RecordGap(MdVideoSlot* s, int32_t frame, uint32_t missing) {
  const uint32_t i = uint32_t(frame) % kGapEntries;
  s->gapFrame[i] = frame;
  s->gapCount[i] = missing;
}

// The picture structure of the picture whose start code is at `at`: from
// the picture coding extension right after its header (at +8 for an
// I-picture, +9 for the others), a frame picture when there is none.
int32_t StructureOf(const MdVideoSlot* s, uint64_t at, uint64_t end) {
  for (uint64_t e : {at + 8, at + 9}) {
    if (e + 7 > end) continue;
    if (StartCodeAt(s, e, kExtensionCode) && (RingByte(s, e + 4) >> 4) == kPictureCodingExtension) {
      const int32_t structure = RingByte(s, e + 6) & 3;
      return structure == 0 ? kFramePicture : structure;
    }
  }
  return kFramePicture;
}

// Counts a frame: the window, the start marks, the stamps.
ScanOutcome CountFrame(MdVideoSlot* s, ScanContext* c, uint64_t at, int32_t type) {
  PictureScan& sc = s->scan;
  const int32_t frame = sc.frameCounter;
  uint32_t missing = 0;
  // Stamps whose payload begins at or before this picture's start code
  // belong to it or to those before it (a start code across two packets
  // belongs to the first).
  uint32_t applied = 0;
  while (applied < sc.pendingStamps && sc.pending[applied].ringOffset <= at)
    ApplyStamp(s, sc.pending[applied++].stamp, &missing);
  if (applied) {
    std::memmove(&sc.pending[0], &sc.pending[applied], sizeof(StampEntry) * (sc.pendingStamps - applied));
    sc.pendingStamps -= applied;
  }
  if (missing) {
    RecordGap(s, frame, missing);
    s->picturesToRepeat += missing;
  }
  const int64_t index = int64_t(frame) - int64_t(int32_t(s->windowBase));
  if (c->positioning && index + 1 >= kTypeWindowFrames) return kScanOverflow;
  if (const StampEntry* own = StampOfPicture(s, at, sc.lastPictureOffset)) {
    sc.hasStampedPicture = 1;
    sc.stampedPictureStamp = own->stamp;
    sc.stampedPicturePosition = own->position;
    sc.stampedPictureFrame = frame;
  }
  if (index >= 0 && index < kTypeWindowFrames) {
    s->pictureTypes[index] = type;
    if (index + 1 < kTypeWindowFrames) s->pictureTypes[index + 1] = -1;
  }
  ++s->picturesSinceBase;
  uint64_t bytePosition, packetPosition;
  PlaceOf(c, at, &bytePosition, &packetPosition);
  s->picturePacketPosition = packetPosition;
  // The run of B-pictures right after the current GOP's I-picture.
  StartMark& gop = sc.currentGop;
  if (gop.valid && gop.iSeen && gop.leadingB < 0) {
    if (type == kBPicture)
      ++gop.bRun;
    else
      gop.leadingB = gop.bRun;
  }
  if (type == kIPicture) {
    StartMark mark{};
    if (sc.pendingGop.valid) {
      mark = sc.pendingGop;
    } else if (sc.sequencePending) {
      mark.valid = 1;
      mark.ringOffset = sc.sequenceOffset;
      mark.position = sc.sequencePosition;
      mark.hasSequence = 1;
      mark.sequenceOffset = sc.sequenceOffset;
      mark.sequencePosition = sc.sequencePosition;
    } else {
      // An I-picture without a header before it: decoding may start at it.
      mark.valid = 1;
      mark.ringOffset = at;
      mark.position = bytePosition;
    }
    mark.iSeen = 1;
    mark.iFrame = frame;
    mark.leadingB = -1;
    mark.bRun = 0;
    // The I-picture's stamp: its packet's, or, when its packet carries
    // none (it began in a packet with another picture), the one it has by
    // the pictures counted since the last stamped picture.
    if (sc.hasStampedPicture) {
      mark.iStamp = sc.stampedPictureStamp + uint64_t(frame - sc.stampedPictureFrame) * FrameTicks(s->frameRate);
      mark.iStampPosition = sc.stampedPicturePosition;
    }
    sc.previousGop = sc.currentGop;
    sc.currentGop = mark;
    sc.pendingGop = StartMark{};
    sc.anyI = 1;
  }
  sc.sequencePending = 0;
  sc.lastPictureOffset = at;
  sc.lastPicturePosition = bytePosition;
  sc.lastType = type;
  ++sc.frameCounter;
  return kScanGoesOn;
}

// Empties the ring and the count before a positioning.
void ResetScan(MdVideoSlot* s) {
  s->previousFieldType = s->previousFieldReference = -1;
  s->picturesToRepeat = 0;
  s->context.readOffset = s->context.writeOffset = 0;
  s->scanOffset = 0;
  s->stampCount = 0;
  s->endOfData = 0;
  s->decodeStartStamp = s->decodeStartPosition = 0;
  s->scan = PictureScan{};
  for (uint32_t i = 0; i < kGapEntries; ++i) s->gapFrame[i] = -1;
  for (int32_t& t : s->pictureTypes) t = -1;
}

// The choice of the decode start once the scan stopped (or met the end):
// the current GOP when decoding from it yields the target, else the GOP
// before it.
int ChooseDecodeStart(MdVideoSlot* s, int32_t target, int32_t* startFrame) {
  PictureScan& sc = s->scan;
  const StartMark& cur = sc.currentGop;
  const StartMark& prev = sc.previousGop;
  const StartMark* chosen = nullptr;
  // The decoder's start call yields pictures after the I-picture and, in an
  // open GOP, after the B-pictures that follow it (they refer to the GOP
  // before).
  const int32_t firstShown = cur.closedGop ? 1 : cur.leadingB >= 0 ? 1 + cur.leadingB : INT32_MAX / 2;
  const bool curWhole = cur.valid && cur.iSeen && target >= cur.iFrame + firstShown;
  if (curWhole)
    chosen = &cur;
  else if (prev.valid && prev.iSeen)
    chosen = &prev;
  else if (cur.valid && cur.iSeen)
    chosen = &cur;
  if (!chosen) return kPositionNoIPicture;
  const uint64_t start = chosen->hasSequence ? chosen->sequenceOffset : chosen->ringOffset;
  s->context.readOffset = int32_t(start & kRingMask);
  s->decodeStartStamp = chosen->hasSequence ? chosen->iStamp : 0;
  s->decodeStartPosition = chosen->hasSequence ? chosen->iStampPosition : 0;
  *startFrame = chosen->iFrame;
  s->scanOffset = uint32_t(sc.scanned & kRingMask);
  // The header from which the positioned picture's group begins.
  if (s->programStream) {
    if (cur.hasSequence && cur.sequencePosition >= s->picturePacketPosition)
      s->headerPosition = cur.sequencePosition;
    else if (cur.valid && cur.position >= s->picturePacketPosition)
      s->headerPosition = cur.position;
    else
      s->headerPosition = sc.lastPicturePosition;
  } else {
    if (cur.iSeen && cur.iFrame == target && cur.hasSequence)
      s->headerPosition = cur.sequencePosition;
    else if (cur.iSeen && cur.iFrame == target)
      s->headerPosition = cur.position;
    else
      s->headerPosition = sc.lastPicturePosition;
  }
  return kPositioned;
}

// The end of the data during a positioning scan: the last bytes are
// searched, and the start is chosen from what was seen.
int FinishAtEnd(MdVideoSlot* s, ScanContext* c, int32_t target, int32_t* startFrame) {
  MarkEndOfData(s);
  c->atEnd = true;
  uint32_t counted = 0;
  const ScanOutcome o = ScanRing(s, c, &counted);
  if (o == kScanOverflow) return kPositionOverflow;
  if (!s->scan.anyI) return kPositionEndOfData;
  return ChooseDecodeStart(s, target, startFrame);
}

// Reads a GOP time code (the 25 bits after 00 00 01 B8) as 90 kHz ticks.
uint64_t TimeCodeTicks(const uint8_t* b, uint32_t rate) {
  const uint32_t bits = uint32_t(b[4]) << 24 | uint32_t(b[5]) << 16 | uint32_t(b[6]) << 8 | b[7];
  const uint32_t hours = (bits >> 26) & 31, minutes = (bits >> 20) & 63, seconds = (bits >> 13) & 63,
                 pictures = (bits >> 7) & 63;
  return ((uint64_t(hours) * 60 + minutes) * 60 + seconds) * kTicksPerSecond + uint64_t(pictures) * kRateTicks / rate;
}

bool IsGroupHeader(const uint8_t* b) { return IsStartCodePrefix(b) && b[3] == kGroupHeader; }

// The first (or last) GOP header in [from, to): its position and time code.
bool FindGroupHeader(MdVideoSlot* s, uint64_t from, uint64_t to, bool last, uint64_t* position, uint64_t* ticks) {
  constexpr uint32_t kHeaderBytes = 8;
  bool found = false;
  for (uint64_t at = from; at + kHeaderBytes <= to;) {
    uint32_t got = uint32_t(std::min<uint64_t>(kReadBlockBytes, to - at));
    if (ReadAt(&s->reader, s->readBlock, &got, at) != kReadDone || got < kHeaderBytes) break;
    for (uint32_t i = 0; i + kHeaderBytes <= got; ++i) {
      if (!IsGroupHeader(s->readBlock + i)) continue;
      *position = at + i;
      *ticks = TimeCodeTicks(s->readBlock + i, s->frameRate ? s->frameRate : 30000);
      found = true;
      if (!last) return true;
    }
    at += got - (kHeaderBytes - 1);
  }
  return found;
}

}  // namespace

void NotePacket(ScanContext* c, const PacketPlace& p) {
  c->recent[c->recentCount % kRecentPackets] = p;
  ++c->recentCount;
}

uint32_t GapBefore(const MdVideoSlot* s, int32_t frame) {
  if (frame < 0) return 0;
  const uint32_t i = uint32_t(frame) % kGapEntries;
  return s->gapFrame[i] == frame ? s->gapCount[i] : 0;
}

// Searches the ring's new bytes for start codes. Positioning stops at the
// first header or picture after the target frame was counted. *counted
// gets the frames counted.
ScanOutcome ScanRing(MdVideoSlot* s, ScanContext* c, uint32_t* counted) {
  PictureScan& sc = s->scan;
  const uint64_t end = sc.written;
  const uint64_t lookahead = c->atEnd ? kStartCodeBytes : kScanLookahead;
  while (sc.scanned + lookahead <= end) {
    const uint64_t at = sc.scanned;
    if (RingByte(s, at + 2) > 1) {
      sc.scanned += 3;
      continue;
    }
    if (!(RingByte(s, at) == 0 && RingByte(s, at + 1) == 0 && RingByte(s, at + 2) == 1)) {
      ++sc.scanned;
      continue;
    }
    const uint32_t code = RingByte(s, at + 3);
    const bool header = code == kSequenceHeader || code == kGroupHeader || code == kSequenceEndCode;
    if (!header && code != kPictureCode) {
      sc.scanned += kStartCodeBytes;
      continue;
    }
    if (c->positioning && sc.frameCounter > c->target) return kScanStopped;
    uint64_t bytePosition, packetPosition;
    PlaceOf(c, at, &bytePosition, &packetPosition);
    if (code == kSequenceHeader) {
      sc.sequencePending = 1;
      sc.sequenceOffset = at;
      sc.sequencePosition = bytePosition;
    } else if (code == kGroupHeader) {
      StartMark gop{};
      gop.valid = 1;
      gop.ringOffset = at;
      gop.position = bytePosition;
      if (sc.sequencePending) {
        gop.hasSequence = 1;
        gop.sequenceOffset = sc.sequenceOffset;
        gop.sequencePosition = sc.sequencePosition;
      }
      // closed_gop: the bit after the 25-bit time code.
      gop.closedGop = at + 8 <= end ? (RingByte(s, at + 7) >> 6) & 1 : 0;
      sc.pendingGop = gop;
    } else if (code == kSequenceEndCode) {
      sc.sequencePending = 0;
      sc.pendingGop = StartMark{};
    } else {
      const int32_t type = (RingByte(s, at + 5) >> 3) & 7;
      const int32_t reference = int32_t(RingByte(s, at + 4)) << 2 | RingByte(s, at + 5) >> 6;
      const int32_t structure = StructureOf(s, at, end);
      bool counts = true;
      if (structure != kFramePicture) {
        // The second field of a pair counts for the frame; a first one waits.
        if (s->previousFieldType == type && s->previousFieldReference == reference) {
          s->previousFieldType = s->previousFieldReference = -1;
        } else {
          s->previousFieldType = type;
          s->previousFieldReference = reference;
          counts = false;
        }
      } else {
        s->previousFieldType = s->previousFieldReference = -1;
      }
      if (counts) {
        if (CountFrame(s, c, at, type) == kScanOverflow) return kScanOverflow;
        ++*counted;
      }
    }
    sc.scanned += kStartCodeBytes;
  }
  return kScanGoesOn;
}

int PositionVideoPs(int32_t frame, int32_t* startFrame, MdVideoSlot* s) {
  ResetScan(s);
  const uint32_t rate = s->frameRate ? s->frameRate : 30000;
  const uint32_t step = GopStepForRate(rate);
  const uint64_t rounded = uint64_t(frame) / step * step;
  const uint64_t target = rounded * kRateTicks / rate;
  const uint64_t low = target > kSearchLowTicks ? target - kSearchLowTicks : 0;
  const uint64_t high = target > kSearchHighTicks ? target - kSearchHighTicks : 0;
  int64_t relative = 0;
  uint64_t position = 0;
  int found;
  if (high == 0 && s->reader.totalSize != 0 && s->reader.startStamp != 0) {
    // Near the start: from the first random-access point's packet (or the
    // stamped packet before it, when its own packet carries no stamp).
    uint64_t stamp = 0;
    found = NextStampedPacket(&s->reader, s->readBlock, kReadBlockBytes, s->reader.startPosition, kVideoStreamCode,
                              &stamp, &position, false, kNoLimit, &s->packKind);
    relative = int64_t(stamp) - int64_t(s->reader.startStamp);
  } else {
    uint64_t found64 = 0;
    found = TimeSearch(&s->reader, s->readBlock, kReadBlockBytes, kVideoStreamCode, low, high, &found64, &position,
                       &s->packKind);
    relative = int64_t(found64);
  }
  if (found != kSearchFound) return found;
  if (s->packKind != kPackMpeg1 && s->packKind != kPackMpeg2) return kPositionOverflow;
  s->stampBase = uint64_t(int64_t(s->reader.startStamp) + relative);
  s->picturesSinceBase = 0;
  // Frames before the first random-access point count below 0.
  const int64_t scaled = relative * int64_t(rate);
  const int32_t base = int32_t((scaled + (scaled < 0 ? -1 : 1) * int64_t(kRateTicks / 2)) / int64_t(kRateTicks));
  s->windowBase = uint32_t(base);
  s->scan.frameCounter = base;
  ScanContext c{};
  c.positioning = true;
  c.target = frame;
  PacketWalk walk(&s->reader, s->readBlock, kReadBlockBytes, position, kNoLimit, &s->packKind);
  for (;;) {
    WalkedPacket p;
    const int code = walk.Next(kVideoStreamCode, &p);
    if (code == kReadError) return code;
    if (code != kSearchFound) return FinishAtEnd(s, &c, frame, startFrame);
    if (s->scan.written + p.payloadBytes > kRingBytes) return kPositionFailed;
    if (p.hasStamp) AddStampEntry(s, {p.stamp, p.position, s->scan.written});
    NotePacket(&c, {s->scan.written, p.end - p.payloadBytes, p.position});
    AppendToRing(s, p.payload, p.payloadBytes);
    s->filePosition = p.end;
    uint32_t counted = 0;
    const ScanOutcome o = ScanRing(s, &c, &counted);
    if (o == kScanOverflow) return kPositionOverflow;
    if (o == kScanStopped) {
      if (!s->scan.anyI) return kPositionNoIPicture;
      return ChooseDecodeStart(s, frame, startFrame);
    }
  }
}

int PositionVideoEs(int32_t frame, int32_t* startFrame, MdVideoSlot* s) {
  ResetScan(s);
  const uint32_t rate = s->frameRate ? s->frameRate : 30000;
  const uint64_t halves = uint64_t(frame) * 2000 / rate;
  const uint64_t before = halves >= 3 ? halves - 2 : 0;
  const uint64_t start = before ? uint64_t(EstimateEsByteRate(s)) / 8 * before / 2 : 0;
  const int32_t base = int32_t((before * rate + 1000) / 2000);
  s->windowBase = uint32_t(base);
  s->scan.frameCounter = base;
  ScanContext c{};
  c.positioning = true;
  c.target = frame;
  c.elementary = true;
  c.esBase = s->scan.esBase = start;
  s->filePosition = start;
  for (;;) {
    if (s->scan.written + kReadBlockBytes > kRingBytes) return kPositionOverflow;
    const int64_t got = ReadRaw(s, s->filePosition, kReadBlockBytes);
    if (got < 0) return kReadError;
    if (got == 0) return FinishAtEnd(s, &c, frame, startFrame);
    s->filePosition += uint64_t(got);
    uint32_t counted = 0;
    const ScanOutcome o = ScanRing(s, &c, &counted);
    if (o == kScanOverflow) return kPositionOverflow;
    if (o == kScanStopped) {
      if (!s->scan.anyI) return kPositionNoIPicture;
      return ChooseDecodeStart(s, frame, startFrame);
    }
  }
}

uint32_t GopStepForRate(uint32_t rate) {
  switch (rate) {
    case 23976:
    case 24000:
    case 25000: return 12;
    case 50000: return 25;
    case 59940:
    case 60000: return 30;
    default: return 15;
  }
}

uint32_t FrameTicks(uint32_t rate) { return uint32_t(kRateTicks / (rate ? rate : 30000)); }

uint32_t FrameRateOfCode(int32_t code) {
  // Codes outside the standard's table count as 30 Hz.
  const uint32_t rate = orv::mpeg::FrameRateOfCode(uint32_t(code) & 15).x1000;
  return rate ? rate : kRateOutsideTable;
}

int32_t PictureTypeAt(const MdVideoSlot* s, int32_t frame) {
  const int64_t index = int64_t(frame) - int64_t(int32_t(s->windowBase));
  if (index < 0 || index >= kTypeWindowFrames) return -1;
  return s->pictureTypes[index];
}

uint32_t EstimateEsByteRate(MdVideoSlot* s) {
  SegmentReader& r = s->reader;
  if (r.esBitRate) return r.esBitRate;
  uint32_t rate = kDefaultEsBitRate;
  const uint64_t total = TotalSize(&r);
  uint64_t startPosition, startTicks, endPosition, endTicks;
  if (total && FindGroupHeader(s, 0, std::min(total, kEsEndSearchBytes), false, &startPosition, &startTicks) &&
      FindGroupHeader(s, total > kEsEndSearchBytes ? total - kEsEndSearchBytes : 0, total, true, &endPosition,
                      &endTicks)) {
    constexpr uint64_t kDayTicks = uint64_t(24) * 3600 * kTicksPerSecond;
    if (endTicks < startTicks) endTicks += kDayTicks;
    if (endTicks > startTicks && endPosition > startPosition) {
      const uint64_t bits = (endPosition - startPosition) * 8 * kTicksPerSecond / (endTicks - startTicks);
      if (bits > 0 && bits < UINT32_MAX) rate = uint32_t(bits);
    }
  }
  r.esBitRate = rate;
  return rate;
}

}  // namespace md
