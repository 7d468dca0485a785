/*
 * Builds an MPEG-1 P picture that shows its reference again, one slice to each macroblock row.
 * WriteSkipPicture gathers the bits in a local Bits, most significant first, then copies the whole
 * bytes to the caller's buffer and fills with zeros towards the requested size. No state outlives
 * a call.
 */
#include "skip_picture.h"

#include <algorithm>
#include <vector>

namespace qz3video {

namespace {

// macroblock_address_increment 1 to 33 as (code, length).
constexpr uint8_t kIncrementCode[33][2] = {
    {1, 1},  {3, 3},  {2, 3},  {3, 4},  {2, 4},  {3, 5},  {2, 5},  {7, 7},  {6, 7},
    {11, 8}, {10, 8}, {9, 8},  {8, 8},  {7, 8},  {6, 8},  {23, 10}, {22, 10}, {21, 10},
    {20, 10}, {19, 10}, {18, 10}, {35, 11}, {34, 11}, {33, 11}, {32, 11}, {31, 11}, {30, 11},
    {29, 11}, {28, 11}, {27, 11}, {26, 11}, {25, 11}, {24, 11}};
constexpr uint32_t kIncrementEscape = 0x008;  // 0000 0001 000, adds 33
constexpr int kEscapeLength = 11;
constexpr uint32_t kForwardNotCoded = 1;      // macroblock_type 001 in P pictures
constexpr int kForwardNotCodedLength = 3;
constexpr uint32_t kPictureTypeP = 2;
constexpr uint32_t kSliceQuantiser = 8;

struct Bits {
  std::vector<uint8_t> bytes;
  uint32_t acc = 0;
  int used = 0;
  void Put(uint32_t value, int length) {
    for (int i = length - 1; i >= 0; --i) {
      acc = acc << 1 | ((value >> i) & 1);
      if (++used == 8) {
        bytes.push_back(uint8_t(acc));
        acc = 0;
        used = 0;
      }
    }
  }
  // Start codes must begin on a byte boundary, so zero bits fill up a partly used byte.
  void Align() {
    while (used) Put(0, 1);
  }
  void StartCode(uint32_t code) {
    Align();
    Put(0x000001, 24);
    Put(code, 8);
  }
};

// The increment must be at least 1, as it indexes the table less one. 44 becomes one escape and
// then 11, the code 10 in 8 bits; 33 needs no escape.
void PutIncrement(Bits& b, uint32_t increment) {
  while (increment > 33) {
    b.Put(kIncrementEscape, kEscapeLength);
    increment -= 33;
  }
  b.Put(kIncrementCode[increment - 1][0], kIncrementCode[increment - 1][1]);
}

// A forward-predicted macroblock with a zero vector and no coefficients.
void PutRepeatedMacroblock(Bits& b, uint32_t increment) {
  PutIncrement(b, increment);
  b.Put(kForwardNotCoded, kForwardNotCodedLength);
  b.Put(1, 1);  // motion_horizontal_forward_code 0
  b.Put(1, 1);  // motion_vertical_forward_code 0
}

}  // namespace

size_t WriteSkipPicture(const SkipPictureRequest& r, uint8_t* out, size_t capacity) {
  const uint32_t columns = (r.width + 15) / 16;
  const uint32_t rows = (r.height + 15) / 16;
  // The row number plus one is the slice start code, which MPEG-1 ends at 175 (0xAF).
  if (columns == 0 || rows == 0 || rows > 175) return 0;
  Bits b;
  b.StartCode(0x00);
  b.Put(r.temporalReference & 0x3FF, 10);
  b.Put(kPictureTypeP, 3);
  b.Put(r.vbvDelay & 0xFFFF, 16);
  b.Put(0, 1);  // full_pel_forward_vector
  b.Put(1, 3);  // forward_f_code
  b.Put(0, 1);  // extra_bit_picture
  for (uint32_t row = 0; row < rows; ++row) {
    b.StartCode(row + 1);
    b.Put(kSliceQuantiser, 5);
    b.Put(0, 1);  // extra_bit_slice
    PutRepeatedMacroblock(b, 1);
    // MPEG-1 wants a slice's first and last macroblocks coded; the increment skips those between,
    // which a P picture copies from its reference. A single column has its only macroblock
    // already.
    if (columns > 1) PutRepeatedMacroblock(b, columns - 1);
  }
  b.Align();
  // The requested size is a minimum: a longer picture is not cut.
  const size_t size = std::max(b.bytes.size(), r.requestedSize);
  if (size > capacity) {
    if (b.bytes.size() > capacity) return 0;
    // Stuffed only as far as the capacity allows.
    std::copy(b.bytes.begin(), b.bytes.end(), out);
    std::fill(out + b.bytes.size(), out + capacity, uint8_t{0});
    return capacity;
  }
  std::copy(b.bytes.begin(), b.bytes.end(), out);
  std::fill(out + b.bytes.size(), out + size, uint8_t{0});
  return size;
}

}  // namespace qz3video
