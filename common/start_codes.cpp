/*
 * Scans buffers for picture start codes and leading zero bytes.
 */
#include "common/start_codes.h"

namespace orv {

uint32_t CountPictureStartCodes(const uint8_t* p, size_t length) {
  if (!p) return 0;
  uint32_t count = 0;
  // The bound is strict: 00 00 01 00 alone has length 4 and counts 0.
  for (size_t at = 0; at + 4 < length; ++at)
    if (p[at] == 0 && p[at + 1] == 0 && p[at + 2] == 1 && p[at + 3] == 0) ++count;
  return count;
}

size_t CountLeadingZeroBytes(const uint8_t* buffer, size_t bytes) {
  size_t n = 0;
  while (n < bytes && n < kMaxLeadingZeroBytes && buffer[n] == 0) ++n;
  return n;
}

}  // namespace orv
