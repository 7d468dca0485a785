// The 33-bit time stamps of MPEG system and program streams (SCR bases,
// PTS and DTS) from their five bytes, marker bits passed over.
#pragma once

#include <cstdint>

namespace orv {

inline uint64_t ReadStamp33(const uint8_t* b) {
  return (uint64_t(b[0] & 0x0E) << 29) + (uint64_t((b[1] << 8 | b[2]) & 0xFFFE) << 14) + ((b[3] << 8 | b[4]) >> 1);
}

}  // namespace orv
