/*
 * Patches a new frame count into the encoder's user data near the start of an MPEG video stream.
 * The file routine reads the first 65536 bytes, has the buffer routine find and change the block
 * in memory, and writes ten bytes back at the same offset. The layout follows from the number of
 * bytes between the signature and the next group start code, and from whether an extension start
 * code came before the block.
 */
#include "frame_count.h"

#include <cstring>
#include <vector>

#include "win32/win32.h"

namespace encfront {
namespace {

constexpr size_t kSignatureBytes = sizeof kEncoderSignature - 1;
constexpr size_t kSearchedBytes = 65536;
constexpr size_t kRewrittenBytes = 10;
constexpr BYTE kSequenceHeader = 0xB3, kUserData = 0xB2, kGroup = 0xB8, kExtension = 0xB5;

bool StartCodeAt(const BYTE* p, size_t at, size_t length, BYTE code) {
  return at + 4 <= length && p[at] == 0 && p[at + 1] == 0 && p[at + 2] == 1 && p[at + 3] == code;
}

}  // namespace

bool RewriteUserDataCount(BYTE* p, size_t length, size_t* blockOffset, DWORD frames) {
  size_t at = 0;
  while (at + 4 < length && !StartCodeAt(p, at, length, kSequenceHeader)) ++at;
  if (at + 4 >= length) return false;
  bool mpeg2 = false;
  size_t block = 0;
  for (at += 4; at + 4 <= length; ++at) {
    if (StartCodeAt(p, at, length, kExtension)) mpeg2 = true;
    // A group that starts before any user data means there is no block to patch.
    if (StartCodeAt(p, at, length, kGroup)) return false;
    if (StartCodeAt(p, at, length, kUserData)) {
      block = at;
      break;
    }
  }
  // Zero can mean "not found" because the scan starts at least four bytes into the buffer.
  if (!block) return false;
  const size_t data = block + 4 + kSignatureBytes;
  if (data > length || std::memcmp(p + block + 4, kEncoderSignature, kSignatureBytes) != 0) return false;
  size_t end = data;
  while (end + 4 <= length && !StartCodeAt(p, end, length, kGroup)) ++end;
  if (end + 4 > length) return false;
  size_t l = end - data;
  // The old count may itself look like a group start code: 440 is stored as 00 00 01 B8. The
  // search then stops at the count with l = 0, and the real group code four bytes on restores l to
  // 4.
  if (StartCodeAt(p, end + 4, length, kGroup)) l += 4;
  BYTE* b = p + data;
  if (!mpeg2 && l == 4) {
    b[0] = BYTE(frames >> 24), b[1] = BYTE(frames >> 16), b[2] = BYTE(frames >> 8), b[3] = BYTE(frames);
  } else if (mpeg2 && l == 7) {
    // 18 bits of bit rate kept, 32 bits of count, 14 bits cleared.
    if (data + 8 > length) return false;
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | b[i];
    // The eighth byte is the first byte of the group start code, which is zero, and the cleared
    // low bits keep it zero.
    v = (v & (uint64_t{0x3FFFF} << 46)) | (uint64_t{frames} << 14);
    for (int i = 7; i >= 0; --i, v >>= 8) b[i] = BYTE(v);
  } else if (l >= kRewrittenBytes) {
    // The 0xFF splits the count, so 440 becomes 00 00 FF 01 B8 and does not read as a group code.
    b[5] = BYTE(frames >> 24), b[6] = BYTE(frames >> 16), b[7] = 0xFF, b[8] = BYTE(frames >> 8), b[9] = BYTE(frames);
  } else {
    return false;
  }
  *blockOffset = block;
  return true;
}

bool RewriteFrameCount(const char* fileName, DWORD frames) {
  HANDLE file = CreateFileA(fileName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::vector<BYTE> buffer(kSearchedBytes, 0);
  DWORD read = 0;
  bool done = false;
  size_t block = 0;
  if (ReadFile(file, buffer.data(), DWORD(buffer.size()), &read, nullptr) &&
      RewriteUserDataCount(buffer.data(), read, &block, frames)) {
    const size_t at = block + 4 + kSignatureBytes;
    DWORD written = 0;
    // Ten bytes reach the furthest one a layout changes, b[9].
    done = SetFilePointer(file, LONG(at), nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
           WriteFile(file, buffer.data() + at, DWORD(kRewrittenBytes), &written, nullptr) &&
           written == kRewrittenBytes;
  }
  CloseHandle(file);
  return done;
}

}  // namespace encfront
