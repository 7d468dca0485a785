#include "session/frame_count.h"

#include <vector>

#include "common/start_codes.h"
#include "filetools/file_analysis.h"
#include "mpeg_headers.h"
#include "pack_walk.h"
#include "win32/files.h"
#include "win32/handles.h"

namespace encfront {
namespace {

using namespace mpegparse;

constexpr size_t kSearchedBytes = 65536;
constexpr size_t kRewrittenBytes = 10;
constexpr size_t kMpeg1CountBytes = 4, kMpeg2CountBytes = 7;

// The payload of the first video packet that holds a rewritable block,
// rewritten: true with the block's offset in the buffer.
bool RewriteInPackets(BYTE* p, size_t length, size_t* blockOffset, DWORD frames) {
  PackWalker walker(p, length, kWalkReserve);
  if (!walker.Start(true)) return false;
  WalkItem item;
  for (WalkEvent e; (e = walker.Next(&item)) == kWalkPack || e == kWalkPacket;) {
    if (e != kWalkPacket || item.code < kFirstVideoCode || item.code > kLastVideoCode) continue;
    const size_t payload = item.at + item.packet.payload;
    size_t block = 0;
    if (RewriteUserDataCount(p + payload, item.packet.bytes - item.packet.payload, &block, frames)) {
      *blockOffset = payload + block;
      return true;
    }
  }
  return false;
}

// The block after the buffer's first sequence header.
bool FindCountBlock(const BYTE* p, size_t length, UserDataBlock* u) {
  size_t at = 0;
  while (at + 4 < length && !orv::StartCodeAt(p, at, length, kSequenceHeaderCode)) ++at;
  if (at + 4 >= length) return false;
  return FindUserDataBlock(p, length, at + 4, u);
}

// The end of the bytes a rewrite depends on: the block from its start code
// to the end of the GOP start code that ends its data.
size_t CountBlockEnd(const UserDataBlock& u) { return u.data + u.length + 4; }

// Writes the count in the layout that the block's length gives: false when
// that length carries no count.
bool WriteCount(BYTE* p, size_t length, const UserDataBlock& u, DWORD frames) {
  BYTE* b = p + u.data;
  if (!u.mpeg2 && u.length == kMpeg1CountBytes) {
    b[0] = BYTE(frames >> 24), b[1] = BYTE(frames >> 16), b[2] = BYTE(frames >> 8), b[3] = BYTE(frames);
  } else if (u.mpeg2 && u.length == kMpeg2CountBytes) {
    // 18 bits of bit rate kept, 32 bits of count, 14 bits cleared (into
    // the first byte of the start code after the block).
    if (u.data + 8 > length) return false;
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | b[i];
    v = (v & (uint64_t{0x3FFFF} << 46)) | (uint64_t{frames} << 14);
    for (int i = 7; i >= 0; --i, v >>= 8) b[i] = BYTE(v);
  } else if (u.length >= kRewrittenBytes) {
    b[5] = BYTE(frames >> 24), b[6] = BYTE(frames >> 16), b[7] = 0xFF, b[8] = BYTE(frames >> 8), b[9] = BYTE(frames);
  } else {
    return false;
  }
  return true;
}

// True when bytes [from, to) of the buffer lie in the payload of a single
// video packet of the packs that start in it. A block measured across a
// packet header would count that header as data, and its count would be
// written over the header.
bool InOneVideoPayload(const BYTE* p, size_t length, size_t from, size_t to) {
  PackWalker walker(p, length, 0);
  if (!walker.Start(true)) return false;
  WalkItem item;
  for (WalkEvent e; (e = walker.Next(&item)) == kWalkPack || e == kWalkPacket;) {
    if (e != kWalkPacket || item.at + item.packet.bytes <= from) continue;
    const bool video = item.code >= kFirstVideoCode && item.code <= kLastVideoCode && item.packetHeaderValid;
    return video && item.at + item.packet.payload <= from && to <= item.at + item.packet.bytes;
  }
  return false;
}

// A stream without audio: the block after the first sequence header of the
// buffer, packets or not; in a program or system stream it must lie in one
// video packet.
bool RewriteWithoutAudio(BYTE* p, size_t length, bool system, size_t* blockOffset, DWORD frames) {
  UserDataBlock u;
  if (!FindCountBlock(p, length, &u)) return false;
  if (system && !InOneVideoPayload(p, length, u.start, CountBlockEnd(u))) return false;
  if (!WriteCount(p, length, u, frames)) return false;
  *blockOffset = u.start;
  return true;
}

}  // namespace

bool RewriteUserDataCount(BYTE* p, size_t length, size_t* blockOffset, DWORD frames) {
  UserDataBlock u;
  if (!FindCountBlock(p, length, &u) || !WriteCount(p, length, u, frames)) return false;
  *blockOffset = u.start;
  return true;
}

DWORD ChangeTotalFramesEntry(const char* fileName, DWORD frames) {
  Analysis a;
  DWORD r = AnalyzeMpegFile(fileName, false, &a);
  if (r) return r;
  if (a.info.frameRate1000 < 1 || a.info.videoBitRate == 0) return FILE_TOOL_NOT_MPEG;
  const HANDLE file = OpenToolFile(fileName, true, &r);
  if (file == INVALID_HANDLE_VALUE) return r;
  const FileCloser closer{file};
  std::vector<BYTE> buffer;
  if (!MakeBuffer(buffer, kSearchedBytes)) return FILE_TOOL_NO_MEMORY;
  DWORD got = 0;
  if (!ReadAt(file, 0, buffer.data(), DWORD(kSearchedBytes), &got)) return FILE_TOOL_READ_FAILED;
  size_t block = 0;
  const bool rewritten =
      a.info.audioBitRate < 1
          ? RewriteWithoutAudio(buffer.data(), got, (a.kind & KIND_SYSTEM) != 0, &block, frames)
          : RewriteInPackets(buffer.data(), got, &block, frames);
  if (!rewritten) return FILE_TOOL_NOT_MPEG;
  // The rewritten bytes, never past the end of what the file holds.
  const size_t at = block + 4 + kSignatureBytes;
  const DWORD count = DWORD(at >= got ? 0 : got - at < kRewrittenBytes ? got - at : kRewrittenBytes);
  LARGE_INTEGER position;
  position.QuadPart = LONGLONG(at);
  if (!SetFilePointerEx(file, position, nullptr, FILE_BEGIN)) return FILE_TOOL_READ_FAILED;
  DWORD written = 0;
  if (!WriteFile(file, buffer.data() + at, count, &written, nullptr) || written != count) return FILE_TOOL_WRITE_FAILED;
  return FILE_TOOL_OK;
}

bool RewriteFrameCount(const char* fileName, DWORD frames) { return ChangeTotalFramesEntry(fileName, frames) == 0; }

}  // namespace encfront
