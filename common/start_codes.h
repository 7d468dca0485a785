// Start codes of MPEG video and system streams (00 00 01 xx) in bytes held
// in memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv {

// True when a start code with the given last byte begins at p[at] and lies
// wholly within the length.
inline bool StartCodeAt(const uint8_t* p, size_t at, size_t length, uint8_t code) {
  return at + 4 <= length && p[at] == 0 && p[at + 1] == 0 && p[at + 2] == 1 && p[at + 3] == code;
}

// The number of picture start codes (00 00 01 00) in a buffer, each with
// at least one byte after it.
uint32_t CountPictureStartCodes(const uint8_t* buffer, size_t length);

// The most zero bytes CountLeadingZeroBytes reports.
inline constexpr size_t kMaxLeadingZeroBytes = 20;

// The zero bytes at the start of a buffer (the stuffing before its first
// start code), at most kMaxLeadingZeroBytes and at most `bytes`.
size_t CountLeadingZeroBytes(const uint8_t* buffer, size_t bytes);

}  // namespace orv
