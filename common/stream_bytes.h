// Small counts over coded stream bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv {

// The most zero bytes CountLeadingZeroBytes reports.
inline constexpr size_t kMaxLeadingZeroBytes = 20;

// The zero bytes at the start of the buffer, at most kMaxLeadingZeroBytes
// (and at most `bytes`).
size_t CountLeadingZeroBytes(const uint8_t* buffer, size_t bytes);

}  // namespace orv
