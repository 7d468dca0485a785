// The bit writer's edge cases and its bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "bitstream/bitwriter.h"
#include "bit_reader.h"

using namespace venc;
using venc::testing::Bits;

namespace {

// One row of the edge-case table: prepare sets the fill that matters, act does the step under
// test, and the remaining fields are the writer's state afterwards.
struct Case {
  const char* name;
  std::function<void(BitWriter&)> prepare;  // brings the writer to its start state
  std::function<void(BitWriter&)> act;
  uint32_t storedBytes;        // byte count after act
  uint32_t fill;               // fill after act
  std::string storedBits;      // the bytes stored, as bits (prefix checked)
  // Held bits sit at the top of the 64-bit word with zeros below them: the five bits 10101 read as
  // 0xA8 in the highest byte.
  uint64_t accumulator;        // held bits after act
};

// Leaves 40 bits held and none stored, so 32 more cross the 64-bit boundary: 8 bytes go out and
// the last 8 bits, 0xA5, stay behind.
void Bits40(BitWriter& w) { PutBits(w, 20, 0xABCDE); PutBits(w, 20, 0x12345); }

}  // namespace

TEST(BitWriter, EdgeCases) {
  const Case cases[] = {
      {"n = 0 changes nothing", [](BitWriter& w) { PutBits(w, 5, 0x15); },
       [](BitWriter& w) { PutBits(w, 0, 0xFFFFFFFF); }, 0, 5, "", 0xA800000000000000ull},
      {"32 bits at fill 40", Bits40, [](BitWriter& w) { PutBits(w, 32, 0xF0F0F0A5); }, 8, 8,
       venc::testing::BinaryOf(0xABCDE, 20) + venc::testing::BinaryOf(0x12345, 20) + venc::testing::BinaryOf(0xF0F0F0, 24),
       0xA500000000000000ull},
      {"exactly 64 bits", [](BitWriter& w) { PutBits(w, 32, 0x01234567); },
       [](BitWriter& w) { PutBits(w, 32, 0x89ABCDEF); }, 8, 0,
       venc::testing::BinaryOf(0x01234567, 32) + venc::testing::BinaryOf(0x89ABCDEF, 32), 0},
      {"PutBit(2) appends 0", [](BitWriter&) {}, [](BitWriter& w) { PutBit(w, 2); PutBit(w, 3); }, 0, 2, "",
       0x4000000000000000ull},
      {"3 bits of 0xFF are 111", [](BitWriter&) {}, [](BitWriter& w) { PutBits(w, 3, 0xFF); }, 0, 3, "",
       0xE000000000000000ull},
      {"align at fill 16 appends nothing", [](BitWriter& w) { PutBits(w, 16, 0xFFFF); }, AlignBitWriter, 0, 16,
       "", 0xFFFF000000000000ull},
      {"align at fill 61 stores 8 bytes", [](BitWriter& w) { PutBits(w, 32, 0xFFFFFFFF); PutBits(w, 29, 0x1FFFFFFF); },
       AlignBitWriter, 8, 0, std::string(61, '1') + "000", 0},
      {"flush at fill 0 counts nothing", [](BitWriter&) {}, FlushBitWriter, 0, 0, "", 0},
      {"flush at fill 9 counts 2 bytes", [](BitWriter& w) { PutBits(w, 9, 0x1FF); }, FlushBitWriter, 2, 0,
       "1111111110000000", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fill value 0xEE makes a stray store visible; a zeroed buffer would hide padding written
    // too far.
    std::vector<uint8_t> buf(64, 0xEE);
    BitWriter w;
    SetBitWriterOutput(w, buf.data(), buf.size());
    ResetBitWriter(w);
    c.prepare(w);
    uint32_t before = w.byteCount;
    c.act(w);
    EXPECT_EQ(w.byteCount, c.storedBytes);
    EXPECT_EQ(w.fill, c.fill);
    EXPECT_EQ(w.accumulator, c.accumulator);
    EXPECT_EQ(w.output, buf.data() + c.storedBytes);
    // An empty storedBits compares nothing here; such rows rest on the byte count, the fill and
    // the accumulator.
    EXPECT_EQ(Bits(buf.data(), w.byteCount).substr(0, c.storedBits.size()), c.storedBits);
    // Nothing lands behind the counted bytes.
    for (size_t i = w.byteCount; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xEE) << "byte " << i;
    (void)before;
  }
}

TEST(BitWriter, BitCountIncludesStreamBase) {
  std::vector<uint8_t> buf(64);
  BitWriter w;
  SetBitWriterOutput(w, buf.data(), buf.size());
  w.streamBase = 1000;
  // These 13 bits are there for the reset to drop: the count afterwards is exactly 1000 x 8, so
  // the reset discards held bits but keeps streamBase.
  PutBits(w, 13, 1);
  ResetBitWriter(w);
  EXPECT_EQ(GetBitCount(w), 8000);
  PutBits(w, 32, 0);
  PutBits(w, 32, 0);
  PutBits(w, 3, 0);
  // Of the 67 bits, 64 are stored as 8 bytes and 3 are still held; the count takes in both.
  EXPECT_EQ(GetBitCount(w), 8000 + 67);
}

// Unlike PutBits, which holds bits until 64 are gathered, the word is in the buffer and counted at
// once, without a flush.
TEST(BitWriter, PutWord32StoresBigEndianAtTheOutput) {
  std::vector<uint8_t> buf(8, 0);
  BitWriter w;
  SetBitWriterOutput(w, buf.data(), buf.size());
  PutWord32(w, 32, 0x000001B7);
  EXPECT_EQ(w.byteCount, 4u);
  EXPECT_EQ(Bits(buf.data(), 4), venc::testing::BinaryOf(0x000001B7, 32));
}

TEST(BitWriter, NeverStoresPastItsCapacity) {
  // A 64-bit group and a flush into a 5-byte buffer: 5 bytes stored, the
  // overflow marked, counting unchanged, the guard bytes behind untouched.
  std::vector<uint8_t> buf(16, 0xEE);
  BitWriter w;
  // The writer is told of 5 bytes although the buffer has 16, so the other 11 serve as guards.
  SetBitWriterOutput(w, buf.data(), 5);
  PutBits(w, 32, 0x11223344);
  PutBits(w, 32, 0x55667788);
  EXPECT_TRUE(w.overflow);
  EXPECT_EQ(BitWriterResult(w), 13);
  // The count runs on past the capacity: 8 bytes counted, 5 stored.
  EXPECT_EQ(w.byteCount, 8u);
  EXPECT_EQ(GetBitCount(w), 64);
  const uint8_t expect[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
  EXPECT_TRUE(std::equal(expect, expect + 5, buf.begin()));
  // After the overflow, held bits, a flush and a direct word must all leave the guard bytes alone.
  PutBits(w, 12, 0xABC);
  FlushBitWriter(w);
  PutWord32(w, 32, 0x000001B7);
  for (size_t i = 5; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xEE);
  // A new output clears the mark.
  SetBitWriterOutput(w, buf.data(), 16);
  EXPECT_FALSE(w.overflow);
  EXPECT_EQ(BitWriterResult(w), 0);
  EXPECT_EQ(BitWriterRoom(w), 16u);
}

namespace {

// Fields of 1..32 bits, from a fixed pseudo-random sequence, totalling n bits.
std::vector<std::pair<uint32_t, uint32_t>> FieldsOf(uint32_t n, uint32_t seed) {
  std::vector<std::pair<uint32_t, uint32_t>> fields;
  uint32_t x = seed * 2654435761u + 1;
  while (n > 0) {
    x = x * 1664525u + 1013904223u;
    // The top five bits of x give 0..31, hence widths of 1..32. The minimum trims the last field
    // so that the widths add up to exactly n, and a width of at least 1 ends the loop.
    const uint32_t width = std::min(n, 1 + (x >> 27));
    // The value is not cut to its width, so PutBits also has to ignore the bits above it.
    fields.push_back({width, x * 2246822519u});
    n -= width;
  }
  return fields;
}

void PutFields(BitWriter& w, const std::vector<std::pair<uint32_t, uint32_t>>& fields) {
  for (const auto& f : fields) PutBits(w, f.first, f.second);
}

}  // namespace

TEST(BitWriter, AppendedBitsAreTheFieldsPutDirectly) {
  // Another writer's bits after every fill of the accumulator, against the
  // same fields put through the writer itself, with room for everything
  // and with the output cut short inside the appended bits.
  for (uint32_t before : {0u, 1u, 7u, 8u, 38u, 63u, 64u, 100u}) {
    // 3 bits exist only in the source's accumulator, 64 only in its stored bytes, and 517 in both:
    // 64 bytes and 5 held bits.
    for (uint32_t length : {0u, 3u, 64u, 70u, 200u, 517u}) {
      // With 100 bits before and 200 appended, the short capacity is 200 / 8 = 25 bytes, while
      // four full groups need 32.
      for (size_t capacity : {size_t{128}, size_t{(before + length / 2) / 8}}) {
        SCOPED_TRACE(::testing::Message() << before << " bits, then " << length << ", room " << capacity);
        const auto head = FieldsOf(before, 1);
        const auto tail = FieldsOf(length, 2);
        std::vector<uint8_t> sourceBytes(128), direct(160, 0xEE), appended(160, 0xEE);
        BitWriter source;
        SetBitWriterOutput(source, sourceBytes.data(), sourceBytes.size());
        // The source is not flushed, since padding would add bits that the direct writer never
        // gets.
        PutFields(source, tail);
        BitWriter a, b;
        SetBitWriterOutput(a, direct.data(), capacity);
        SetBitWriterOutput(b, appended.data(), capacity);
        PutFields(a, head);
        PutFields(b, head);
        PutFields(a, tail);
        // The start of the source's bytes is passed separately because its output pointer has
        // moved on with the stored bytes.
        AppendWrittenBits(b, sourceBytes.data(), source);
        EXPECT_EQ(b.byteCount, a.byteCount);
        EXPECT_EQ(b.fill, a.fill);
        EXPECT_EQ(b.accumulator, a.accumulator);
        EXPECT_EQ(b.overflow, a.overflow);
        EXPECT_EQ(b.output, appended.data() + a.byteCount);
        // Comparing all 160 bytes also covers those behind the capacity.
        EXPECT_EQ(appended, direct);
      }
    }
  }
}
