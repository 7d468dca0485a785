/*
 * Searches a client's program stream bytes for time stamps, packet payload sizes and GOP time
 * codes. The stamp and payload searches go through one scanner, which steps from packet to packet
 * and reads each header by the kind of the last pack met. Backward searches run the forward ones
 * over growing windows that end at the region's end and take the last hit. The pack kind passes
 * from call to call through the caller's `kind`, so a scan that begins between two packs can still
 * read the packets ahead of the next pack header.
 */
#include "session/stream_search.h"

#include <cmath>

#include "encfront/file_tools.h"
#include "mpeg_headers.h"
#include "pack_walk.h"

namespace encfront {

using namespace mpegparse;

namespace {

// An MPEG-2 packet needs 9 bytes up to its optional fields and 5 for the stamp, so the scanner's
// fixed-offset reads stay inside the buffer.
constexpr DWORD kPtsScanMinimum = 14;  // a packet start with its time stamp
constexpr DWORD kGopScanMinimum = 9;   // a GOP start code with its time code
constexpr DWORD kBackwardStep = 10240;
constexpr int kMinPtsSearches = 7, kMaxPtsSearches = 8;
constexpr uint32_t kPackStartCode = 0x100 | kPackCode;

bool Prefix(const BYTE* b) { return b[0] == 0 && b[1] == 0 && b[2] == 1; }

// One packet of the stream the scan met, with its header's size.
struct StreamPacket {
  DWORD at;
  DWORD bytes;     // length field + 6
  DWORD header;    // bytes before the payload; 0 when unknown
  bool hasPts;
  uint64_t pts;
};

// Scans for packets of a stream, the pack kind following the packs met;
// `visit` returns false to stop.
template <class Visit>
void ScanPackets(const BYTE* p, DWORD length, DWORD streamCode, DWORD* kind, Visit visit) {
  DWORD i = 0;
  // A packet's length may carry the scan past the end.
  while (i < length && length - i >= kPtsScanMinimum) {
    if (!Prefix(p + i)) {
      ++i;
      continue;
    }
    const uint32_t code = 0x100u | p[i + 3];
    if (code == kPackStartCode) {
      *kind = PackKindOf(p + i);
      i += 4;
      continue;
    }
    // Without a known pack kind the header layout is undecided, so packets are passed over until a
    // pack header or the caller supplies one.
    if (code != streamCode || (*kind != kPackMpeg1 && *kind != kPackMpeg2)) {
      i += 4;
      continue;
    }
    StreamPacket s{i, kPacketHeadBytes + (DWORD(p[i + 4]) << 8 | p[i + 5]), 0, false, 0};
    // The length field may promise more than the buffer holds; the MPEG-1 header reader gets only
    // the bytes present.
    const DWORD inBuffer = length - i < s.bytes ? length - i : s.bytes;
    if (*kind == kPackMpeg2) {
      // Byte 8 holds the length of the optional header fields that follow the 9 fixed bytes.
      s.header = 9 + p[i + 8];
      if (p[i + 7] & 0x80) {
        s.hasPts = true;
        s.pts = ReadStamp(p + i + 9);
      }
    } else {
      size_t payload = 0;
      if (ReadMpeg1PacketFields(p + i, inBuffer, &payload, &s.hasPts, &s.pts)) s.header = DWORD(payload);
    }
    if (!visit(s)) return;
    i += s.bytes;
  }
}

// Searches windows that end at the region's end, growing by 10240 bytes at
// the most, up to the whole region: `search` (window, length, out offset)
// answers whether it found; the offset is returned from the region's start.
template <class Search>
bool SearchBackward(const BYTE* end, DWORD length, uint64_t* position, Search search) {
  if (!end || length == 0) return false;
  const DWORD step = length < kBackwardStep ? length : kBackwardStep;
  // For 25000 bytes the windows are 10240, 20480 and 25000. Each rescans the later bytes too, so a
  // packet cut by one window's start is whole in a larger one. A hit at 100 in the second window
  // is position 25000 - 20480 + 100 = 4620.
  for (DWORD w = step;;) {
    uint64_t at = 0;
    if (search(end - w, w, &at)) {
      *position = length - w + at;
      return true;
    }
    if (w >= length) return false;
    w = length - w < step ? length : w + step;
  }
}

}  // namespace

// Any mode but SEARCH_FIRST lets each later stamp overwrite the one before, which leaves the last.
// The position is that of the packet's start code, and `kind` is updated even when nothing is
// found.
DWORD PtsForward(const BYTE* p, DWORD length, DWORD streamCode, uint64_t* pts, uint64_t* position, DWORD mode,
                 DWORD* kind) {
  if (!p) return FILE_TOOL_NOT_FOUND;
  DWORD localKind = kind ? *kind : 0;
  bool found = false;
  ScanPackets(p, length, streamCode, &localKind, [&](const StreamPacket& s) {
    if (!s.hasPts) return true;
    found = true;
    if (pts) *pts = s.pts;
    if (position) *position = s.at;
    return mode != SEARCH_FIRST;
  });
  if (kind) *kind = localKind;
  return found ? FILE_TOOL_OK : FILE_TOOL_NOT_FOUND;
}

// Stamps follow coding order, so the first need not be the smallest: up to 7 successive stamps are
// compared, and 9000, 3000, 6000 gives 3000.
DWORD MinPtsForward(const BYTE* p, DWORD length, DWORD streamCode, uint64_t* pts, uint64_t* position, DWORD* kind) {
  uint64_t best = 0, bestAt = 0;
  const DWORD first = PtsForward(p, length, streamCode, &best, &bestAt, SEARCH_FIRST, kind);
  if (first) return first;
  uint64_t at = bestAt;
  for (int n = 1; n < kMinPtsSearches; ++n) {
    // Resuming past the start code keeps the same packet from being found again; `rel` then counts
    // from here.
    const uint64_t from = at + 4;
    if (from >= length) break;
    uint64_t stamp = 0, rel = 0;
    if (PtsForward(p + from, DWORD(length - from), streamCode, &stamp, &rel, SEARCH_FIRST, kind)) break;
    at = from + rel;
    if (stamp < best) best = stamp, bestAt = at;
  }
  if (pts) *pts = best;
  if (position) *position = bestAt;
  return FILE_TOOL_OK;
}

DWORD PtsBackward(const BYTE* end, DWORD length, DWORD streamCode, uint64_t* pts, uint64_t* position, DWORD* kind) {
  uint64_t stamp = 0, at = 0;
  const bool found = SearchBackward(end, length, &at, [&](const BYTE* w, DWORD n, uint64_t* offset) {
    return PtsForward(w, n, streamCode, &stamp, offset, SEARCH_LAST, kind) == FILE_TOOL_OK;
  });
  if (!found) return FILE_TOOL_NOT_FOUND;
  if (pts) *pts = stamp;
  if (position) *position = at;
  return FILE_TOOL_OK;
}

// Compares up to 8 stamps from the end backward. Each round's region ends where the last found
// packet starts but keeps its beginning, so positions need no adjustment.
DWORD MaxPtsBackward(const BYTE* end, DWORD length, DWORD streamCode, uint64_t* pts, uint64_t* position,
                     DWORD* kind) {
  uint64_t best = 0, bestAt = 0;
  const DWORD first = PtsBackward(end, length, streamCode, &best, &bestAt, kind);
  if (first) return first;
  uint64_t at = bestAt;
  const BYTE* start = end - length;
  for (int n = 1; n < kMaxPtsSearches && at > 0; ++n) {
    uint64_t stamp = 0, found = 0;
    if (PtsBackward(start + at, DWORD(at), streamCode, &stamp, &found, kind)) break;
    at = found;
    if (stamp > best) best = stamp, bestAt = at;
  }
  // A largest stamp of 0 is answered as not found.
  if (best == 0) return FILE_TOOL_NOT_FOUND;
  if (pts) *pts = best;
  if (position) *position = bestAt;
  return FILE_TOOL_OK;
}

// Adds up the payload of every matching packet in the buffer, while the position is that of the
// first one.
DWORD LastPackDataSize(const BYTE* p, DWORD length, DWORD streamCode, uint64_t* position, DWORD* bytes,
                       DWORD* kind) {
  if (!p) return FILE_TOOL_NOT_FOUND;
  DWORD localKind = kind ? *kind : 0;
  bool found = false;
  uint64_t firstAt = 0;
  DWORD total = 0;
  ScanPackets(p, length, streamCode, &localKind, [&](const StreamPacket& s) {
    if (!found) firstAt = s.at;
    found = true;
    // An unknown or oversized header counts as no payload. Another 6 bytes come off each payload:
    // a 2028-byte packet with a 14-byte header adds 2014 - 6 = 2008.
    const DWORD payload = s.header && s.header < s.bytes ? s.bytes - s.header : 0;
    total += payload > kPacketHeadBytes ? payload - kPacketHeadBytes : 0;
    return true;
  });
  if (kind) *kind = localKind;
  if (!found) return FILE_TOOL_NOT_FOUND;
  if (position) *position = firstAt;
  if (bytes) *bytes = total;
  return FILE_TOOL_OK;
}

DWORD GopTimeCodeForward(const BYTE* p, DWORD length, DWORD* timeCode, uint64_t* position, DWORD mode) {
  if (!p) return FILE_TOOL_NOT_FOUND;
  bool found = false;
  for (DWORD i = 0; i < length && length - i >= kGopScanMinimum; ++i) {
    if (!Prefix(p + i) || p[i + 3] != kGroupCode) continue;
    found = true;
    // The time code is the top 25 of these 32 bits, so the shift drops the 7 bits after it.
    if (timeCode) *timeCode = (DWORD(p[i + 4]) << 24 | DWORD(p[i + 5]) << 16 | DWORD(p[i + 6]) << 8 | p[i + 7]) >> 7;
    if (position) *position = i;
    if (mode == SEARCH_FIRST) break;
  }
  return found ? FILE_TOOL_OK : FILE_TOOL_NOT_FOUND;
}

DWORD GopTimeCodeBackward(const BYTE* end, DWORD length, DWORD* timeCode, uint64_t* position) {
  DWORD code = 0;
  uint64_t at = 0;
  const bool found = SearchBackward(end, length, &at, [&](const BYTE* w, DWORD n, uint64_t* offset) {
    return GopTimeCodeForward(w, n, &code, offset, SEARCH_LAST) == FILE_TOOL_OK;
  });
  if (!found) return FILE_TOOL_NOT_FOUND;
  if (timeCode) *timeCode = code;
  if (position) *position = at;
  return FILE_TOOL_OK;
}

// At 29.97, one minute and 5 pictures without the drop-frame flag gives 60 x 30 + 5 = 1805; with
// it, trunc(1798.2) + 5 = 1803.
double TimeCodePictures(DWORD tc, double f) {
  // A time code without the drop-frame flag counts whole seconds of the
  // nominal rate.
  if (!(tc >> 24 & 1)) f = std::round(f);
  // Bit 12, between seconds and minutes, is the marker bit and is skipped.
  const DWORD pictures = tc & 0x3F, seconds = tc >> 6 & 0x3F, minutes = tc >> 13 & 0x3F, hours = tc >> 19 & 0x1F;
  return std::trunc(((hours * 60.0 + minutes) * 60.0 + seconds) * f) + pictures;
}

}  // namespace encfront
