// The ring of a video slot: appending, its free space and the refills of a
// positioned slot (see video_ring.h).
#include "mdaccess/src/video_ring.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "mdaccess/src/packet_search.h"
#include "mdaccess/src/picture_scan.h"
#include "mdaccess/src/stream_syntax.h"
#include "mdaccess/src/video_position.h"

namespace md {

namespace {

constexpr uint32_t kSequenceEndCode = orv::mpeg::kSequenceEndCode;
// An elementary stream's refills read this many bytes at a time.
constexpr uint32_t kEsBlockBytes = 8194;

// The absolute ring offset of the decoder's read offset.
uint64_t ReadAbsolute(const MdVideoSlot* s) {
  const uint32_t held = uint32_t(s->context.writeOffset - s->context.readOffset) & kRingMask;
  return s->scan.written - held;
}

// Bytes that can be appended without overwriting what the decoder or the
// count still has to read.
uint64_t RingFree(const MdVideoSlot* s) {
  const uint64_t oldest = std::min(ReadAbsolute(s), s->scan.scanned);
  const uint64_t used = s->scan.written - oldest;
  return used >= kRingBytes - 1 ? 0 : kRingBytes - 1 - used;
}

// A refill's context: the counting goes on without a target.
ScanContext RefillContext(const MdVideoSlot* s) {
  ScanContext c{};
  c.elementary = !s->programStream;
  c.esBase = s->scan.esBase;
  return c;
}

// One more piece of the stream in the ring: a video packet's payload
// (program streams) or a block of bytes (elementary streams).
enum PieceResult : int32_t { kPieceAppended = 100, kPieceAtEnd = 101 };

int AppendPacket(MdVideoSlot* s, PacketWalk* walk, ScanContext* c) {
  WalkedPacket p;
  const int code = walk->Next(kVideoStreamCode, &p);
  if (code == kReadError) return code;
  if (code != kSearchFound) return kPieceAtEnd;
  if (p.payloadBytes > RingFree(s)) return kFillRingFull;
  if (p.hasStamp && s->scan.pendingStamps < kStampTableEntries)
    s->scan.pending[s->scan.pendingStamps++] = {p.stamp, p.position, s->scan.written};
  NotePacket(c, {s->scan.written, p.end - p.payloadBytes, p.position});
  AppendToRing(s, p.payload, p.payloadBytes);
  s->filePosition = p.end;
  return kPieceAppended;
}

int AppendBlock(MdVideoSlot* s) {
  if (kEsBlockBytes > RingFree(s)) return kFillRingFull;
  const int64_t got = ReadRaw(s, s->filePosition, kEsBlockBytes);
  if (got < 0) return kReadError;
  if (got == 0) return kPieceAtEnd;
  s->filePosition += uint64_t(got);
  return kPieceAppended;
}

// A refill: the pictures already in the ring are counted, then the file is
// read on until a new picture start is in the ring. A decoder that needs
// more bytes gets at least one more read (`mustRead`).
int Refill(MdVideoSlot* s, bool mustRead) {
  ScanContext c = RefillContext(s);
  uint32_t counted = 0;
  ScanRing(s, &c, &counted);
  if (counted && !mustRead) return kFilled;
  std::optional<PacketWalk> walk;
  if (s->programStream) walk.emplace(&s->reader, s->readBlock, kReadBlockBytes, s->filePosition, kNoLimit, &s->packKind);
  for (;;) {
    const int r = walk ? AppendPacket(s, &*walk, &c) : AppendBlock(s);
    if (r == kPieceAtEnd) break;
    if (r != kPieceAppended) return r;
    ScanRing(s, &c, &counted);
    if (counted) return kFilled;
  }
  MarkEndOfData(s);
  c.atEnd = true;
  ScanRing(s, &c, &counted);
  return counted ? kFilled : kFillEndOfData;
}

}  // namespace

// Appends bytes to the ring behind the written ones (wrapping).
void AppendToRing(MdVideoSlot* s, const uint8_t* bytes, uint32_t count) {
  uint64_t at = s->scan.written;
  while (count > 0) {
    const uint32_t offset = uint32_t(at & kRingMask);
    const uint32_t piece = std::min(count, kRingBytes - offset);
    std::memcpy(s->context.ringBase + offset, bytes, piece);
    bytes += piece;
    count -= piece;
    at += piece;
  }
  s->scan.written = at;
  s->context.writeOffset = int32_t(at & kRingMask);
}

// The end of the data: a sequence end code behind the last picture tells
// the decoder that it is whole (a stream need not end with one).
void MarkEndOfData(MdVideoSlot* s) {
  static constexpr uint8_t kEndCode[4] = {0, 0, 1, kSequenceEndCode};
  if (!s->endOfData && RingFree(s) >= sizeof kEndCode) AppendToRing(s, kEndCode, sizeof kEndCode);
  s->endOfData = 1;
}

// Reads raw bytes at a position into the ring: the bytes read, 0 at the
// end, or -1 for a read error.
int64_t ReadRaw(MdVideoSlot* s, uint64_t position, uint32_t count) {
  uint32_t got = count;
  const int code = ReadAt(&s->reader, s->readBlock, &got, position);
  if (code == kReadError) return -1;
  if (code != kReadDone) return 0;
  AppendToRing(s, s->readBlock, got);
  return got;
}

int FillRingFor(MdVideoSlot* s, bool mustRead) {
  if (s->endOfData) return kFillEndOfData;
  if (s->context.ringSize != int32_t(kRingBytes)) return kFillBadRing;
  if (s->programStream && s->packKind != kPackMpeg1 && s->packKind != kPackMpeg2) return kFillUnsupported;
  const int r = Refill(s, mustRead);
  s->scanOffset = uint32_t(s->scan.scanned & kRingMask);
  return r;
}

int FillRing(MdVideoSlot* s) { return FillRingFor(s, false); }

}  // namespace md
