// Reads back what a BitWriter stored, and compares bit strings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bitstream/bitwriter.h"

namespace venc::testing {

// The stored bytes as a string of '0' and '1'.
inline std::string Bits(const uint8_t* data, size_t bytes) {
  std::string s;
  for (size_t i = 0; i < bytes; ++i)
    for (int b = 7; b >= 0; --b) s += ((data[i] >> b) & 1) ? '1' : '0';
  return s;
}

// A writer over its own buffer; Text() flushes a copy and returns every bit
// written (the flush's padding cut off).
struct CapturingWriter {
  std::vector<uint8_t> buffer = std::vector<uint8_t>(1 << 16, 0);
  BitWriter w;
  CapturingWriter() {
    SetBitWriterOutput(w, buffer.data(), buffer.size());
    ResetBitWriter(w);
  }
  std::string Text() const {
    BitWriter copy = w;
    FlushBitWriter(copy);
    std::string s = Bits(buffer.data(), copy.byteCount);
    return s.substr(0, static_cast<size_t>(w.byteCount) * 8 + w.fill);
  }
};

inline std::string BinaryOf(uint32_t value, int length) {
  std::string s;
  for (int b = length - 1; b >= 0; --b) s += ((value >> b) & 1) ? '1' : '0';
  return s;
}

// Reads fields MSB first from a bit string.
struct BitReader {
  std::string bits;
  size_t pos = 0;
  uint32_t Read(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v * 2 + (bits.at(pos++) == '1');
    return v;
  }
  void Align() { pos = (pos + 7) / 8 * 8; }
};

}  // namespace venc::testing
