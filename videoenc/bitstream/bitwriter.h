// The encoder's bit writer: fields of 0 to 32 bits, most significant bit
// first, through a 64-bit accumulator; the stream position that rate control
// reads is (streamBase + byteCount) x 8 + fill.
//
// The writer is bounded: it never stores past the capacity given with
// SetBitWriterOutput. A store that does not fit stores nothing beyond the
// limit and sets `overflow`; counting goes on, so positions stay right, and
// the caller turns the overflow into its "output buffer too small" result.
#pragma once

#include <cstddef>
#include <cstdint>

namespace venc {

struct BitWriter {
  uint64_t accumulator = 0;    // held bits, left-aligned (oldest is bit 63)
  uint32_t fill = 0;           // bits held, 0..63 between operations
  uint32_t byteCount = 0;      // bytes stored since the caller last zeroed it
  uint8_t* output = nullptr;   // where the next stored bytes go
  uint32_t streamBase = 0;     // bytes of the earlier outputs of the sequence
  uint8_t* limit = nullptr;    // one past the last byte that may be stored
  bool overflow = false;       // a store was cut at the limit
};

// Output pointer and capacity in bytes; clears the overflow mark.
void SetBitWriterOutput(BitWriter& w, uint8_t* output, size_t capacity);
// Bytes that may still be stored.
size_t BitWriterRoom(const BitWriter& w);

void ResetBitWriter(BitWriter& w);                       // accumulator, fill, byte count = 0
void PutBits(BitWriter& w, uint32_t n, uint32_t value);  // low n bits of value, n = 0..32
void PutBit(BitWriter& w, uint16_t bit);                 // bit 0 of bit
void AlignBitWriter(BitWriter& w);                       // zero bits up to a byte boundary
void FlushBitWriter(BitWriter& w);                       // stores the held bits as whole bytes
void PutWord32(BitWriter& w, int width, uint32_t value); // 4 bytes straight out; fill must be 0
int32_t GetBitCount(const BitWriter& w);

}  // namespace venc
