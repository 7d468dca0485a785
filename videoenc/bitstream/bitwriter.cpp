#include "bitstream/bitwriter.h"

#include <cstring>

namespace venc {

namespace {

// Stores n bytes of `bytes` at the output pointer, never past the limit, and
// advances the pointer and the byte count by n whatever fitted.
void StoreBytes(BitWriter& w, const uint8_t* bytes, uint32_t n) {
  size_t room = BitWriterRoom(w);
  size_t k = n <= room ? n : room;
  if (k < n) w.overflow = true;
  if (k > 0) std::memcpy(w.output, bytes, k);
  w.output += n;
  w.byteCount += n;
}

void StoreAccumulator(BitWriter& w, uint64_t acc, uint32_t n) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(acc >> (56 - 8 * i));
  StoreBytes(w, bytes, n);
}

}  // namespace

void SetBitWriterOutput(BitWriter& w, uint8_t* output, size_t capacity) {
  w.output = output;
  w.limit = output + capacity;
  w.overflow = false;
}

size_t BitWriterRoom(const BitWriter& w) {
  if (w.limit == nullptr || w.output == nullptr) return 0;
  uintptr_t out = reinterpret_cast<uintptr_t>(w.output);
  uintptr_t lim = reinterpret_cast<uintptr_t>(w.limit);
  return out < lim ? lim - out : 0;
}

void ResetBitWriter(BitWriter& w) {
  w.accumulator = 0;
  w.fill = 0;
  w.byteCount = 0;
}

void StoreFullAccumulator(BitWriter& w, uint64_t bits) {
  if (BitWriterRoom(w) < 8) return StoreAccumulator(w, bits, 8);
  // Most significant byte first: one byte-swapped 8-byte store.
  const uint64_t bytes = __builtin_bswap64(bits);
  std::memcpy(w.output, &bytes, 8);
  w.output += 8;
  w.byteCount += 8;
}

void AppendWrittenBits(BitWriter& w, const uint8_t* bytes, const BitWriter& from) {
  uint32_t i = 0;
  // Whole 64-bit words: each completes the accumulator once.
  for (; i + 8 <= from.byteCount; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    word = __builtin_bswap64(word);
    const uint32_t fill = w.fill;
    StoreFullAccumulator(w, fill == 0 ? word : (w.accumulator | (word >> fill)));
    w.accumulator = fill == 0 ? 0 : word << (64 - fill);
  }
  for (; i < from.byteCount; ++i) PutBits(w, 8, bytes[i]);
  uint64_t held = from.accumulator;
  uint32_t n = from.fill;
  if (n > 32) {
    PutBits(w, 32, static_cast<uint32_t>(held >> 32));
    held <<= 32;
    n -= 32;
  }
  if (n > 0) PutBits(w, n, static_cast<uint32_t>(held >> (64 - n)));
}

void PutBit(BitWriter& w, uint16_t bit) { PutBits(w, 1, bit & 1u); }

void AlignBitWriter(BitWriter& w) {
  uint32_t r = w.fill & 7u;
  if (r != 0) PutBits(w, 8 - r, 0);
}

void FlushBitWriter(BitWriter& w) {
  uint32_t k = (w.fill + 7) / 8;
  // Only the counted bytes are stored: nothing lands behind the output.
  if (k > 0) StoreAccumulator(w, w.accumulator, k);
  w.accumulator = 0;
  w.fill = 0;
}

void PutWord32(BitWriter& w, int /*width*/, uint32_t value) {
  uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                      static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  StoreBytes(w, bytes, 4);
}

int32_t GetBitCount(const BitWriter& w) {
  return static_cast<int32_t>((w.streamBase + w.byteCount) * 8u + w.fill);
}

}  // namespace venc
