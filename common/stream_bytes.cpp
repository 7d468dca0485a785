/*
 * Counts leading zeros up to the first other byte or the cap.
 */
#include "common/stream_bytes.h"

namespace orv {

size_t CountLeadingZeroBytes(const uint8_t* buffer, size_t bytes) {
  size_t n = 0;
  while (n < bytes && n < kMaxLeadingZeroBytes && buffer[n] == 0) ++n;
  return n;
}

}  // namespace orv
