// What a bit writer has written so far, as a string of '0' and '1': the
// stored bytes, then the bits still held.
#pragma once

#include <cstdint>
#include <string>

#include "bitstream/bitwriter.h"

namespace rtvenctest {

inline std::string BitString(const venc::BitWriter& w, const uint8_t* start) {
  std::string s;
  for (uint32_t i = 0; i < w.byteCount; ++i)
    for (int b = 7; b >= 0; --b) s += char('0' + (start[i] >> b & 1));
  for (uint32_t i = 0; i < w.fill; ++i) s += char('0' + (w.accumulator >> (63 - i) & 1));
  return s;
}

}  // namespace rtvenctest
