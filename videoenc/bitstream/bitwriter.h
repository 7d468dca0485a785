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
inline void PutBits(BitWriter& w, uint32_t n, uint32_t value);  // low n bits of value, n = 0..32
void PutBit(BitWriter& w, uint16_t bit);                 // bit 0 of bit
void AlignBitWriter(BitWriter& w);                       // zero bits up to a byte boundary
void FlushBitWriter(BitWriter& w);                       // stores the held bits as whole bytes
void PutWord32(BitWriter& w, int width, uint32_t value); // 4 bytes straight out; fill must be 0
int32_t GetBitCount(const BitWriter& w);

// The result of a picture written through the writer: 13 (the output buffer
// is too small) when a store was cut at the limit, else 0.
inline int32_t BitWriterResult(const BitWriter& w) { return w.overflow ? 13 : 0; }

// Stores the 64 complete bits of a full accumulator (never past the limit).
void StoreFullAccumulator(BitWriter& w, uint64_t bits);

// Puts what another writer wrote from its start (its byteCount bytes at
// bytes, then its fill held bits) after w's bits, as the same fields put
// through w would: the same bytes at the same positions, cut at the same limit.
void AppendWrittenBits(BitWriter& w, const uint8_t* bytes, const BitWriter& from);

inline void PutBits(BitWriter& w, uint32_t n, uint32_t value) {
  if (n == 0) return;
  if (n > 32) n = 32;
  uint64_t v = n == 32 ? value : (value & ((1u << n) - 1u));
  uint32_t total = w.fill + n;
  if (total < 64) {
    w.accumulator |= v << (64 - total);
    w.fill = total;
    return;
  }
  // 64 complete bits: the held ones and the top (64 - fill) bits of v.
  uint32_t rest = total - 64;
  StoreFullAccumulator(w, w.accumulator | (v >> rest));
  w.fill = rest;
  w.accumulator = rest == 0 ? 0 : (v << (64 - rest));
}

}  // namespace venc
