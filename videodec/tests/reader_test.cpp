// The bit reader over a caller's ring: wrap-around at any offset, tails of
// one to three bytes, the sequence end code at the end of the data.
#include <gtest/gtest.h>

#include <vector>

#include "videodec/src/decoder.h"

using namespace vdec;

namespace {

// A ring of `size` bytes plus the four bytes the reader may read past its end.
struct Ring {
  std::vector<uint8_t> bytes;
  VideoStreamContext ctx{};
  explicit Ring(int32_t size) : bytes(size_t(size) + 4, 0xEE) {
    ctx.ringBase = bytes.data();
    ctx.ringSize = size;
  }
  // Places `data` from `offset` on, wrapping at the ring size.
  void Put(int32_t offset, const std::vector<uint8_t>& data) {
    ctx.readOffset = offset;
    int32_t w = offset;
    for (uint8_t b : data) {
      bytes[size_t(w)] = b;
      if (++w == ctx.ringSize) w = 0;
    }
    ctx.writeOffset = w;
  }
};

std::vector<uint8_t> Counting(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + 1);
  return v;
}

// Reads bytes until NeedMoreData, then goes back to the state before the
// read that raised it (as the decoding calls do); returns what was read.
std::vector<uint8_t> ReadAll(BitReader& r) {
  std::vector<uint8_t> got;
  ReaderState before = r.Save();
  try {
    for (;;) {
      before = r.Save();
      got.push_back(uint8_t(r.Get(8)));
    }
  } catch (const DecodeError& e) {
    EXPECT_EQ(e.code, NeedMoreData);
    r.Restore(before);
  }
  return got;
}

struct WrapCase {
  int32_t ringSize;
  int32_t readOffset;
  size_t length;
};

class ReaderWrap : public ::testing::TestWithParam<WrapCase> {};

TEST_P(ReaderWrap, ReadsEveryByteOnceInOrderUntilFewerThan32BitsRemain) {
  const WrapCase c = GetParam();
  Ring ring(c.ringSize);
  const auto data = Counting(c.length);
  ring.Put(c.readOffset, data);
  BitReader r;
  r.Restart(&ring.ctx);
  std::vector<uint8_t> got = ReadAll(r);
  // The last 32 bits stay in the reader until more data or the end code come.
  ASSERT_EQ(got.size(), c.length - 4);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
}

INSTANTIATE_TEST_SUITE_P(Offsets, ReaderWrap,
                         ::testing::Values(WrapCase{64, 0, 40},     // no wrap
                                           WrapCase{64, 48, 40},    // wrap at a word boundary
                                           WrapCase{64, 50, 40},    // 14 bytes to the end
                                           WrapCase{64, 51, 40},    // 13
                                           WrapCase{64, 53, 40},    // 11
                                           WrapCase{37, 30, 30},    // odd ring size
                                           WrapCase{37, 35, 31},    // 2 bytes before the wrap
                                           WrapCase{64, 7, 13},     // 1-byte tail
                                           WrapCase{64, 7, 14},     // 2-byte tail
                                           WrapCase{64, 7, 15},     // 3-byte tail
                                           WrapCase{61, 59, 9}));   // tiny, wrapping

TEST(Reader, DataAddedAfterNeedMoreDataContinuesWhereTheReaderStopped) {
  Ring ring(64);
  const auto data = Counting(50);
  // First 21 bytes only, starting near the end of the ring.
  ring.Put(45, std::vector<uint8_t>(data.begin(), data.begin() + 21));
  BitReader r;
  r.Restart(&ring.ctx);
  std::vector<uint8_t> got = ReadAll(r);
  ASSERT_EQ(got.size(), 17u);
  r.Commit(&ring.ctx);
  // The caller adds the rest at writeOffset.
  int32_t w = ring.ctx.writeOffset;
  for (size_t i = 21; i < data.size(); ++i) {
    ring.bytes[size_t(w)] = data[i];
    if (++w == 64) w = 0;
  }
  ring.ctx.writeOffset = w;
  r.SetupWindow(&ring.ctx);
  std::vector<uint8_t> rest = ReadAll(r);
  got.insert(got.end(), rest.begin(), rest.end());
  ASSERT_EQ(got.size(), data.size() - 4);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
}

// A call that runs out of data in the middle of a search commits where the
// reader stands, holding fewer than 32 bits (none at all when the data end
// on the byte it took last). The next call peeks 32 bits at once: they must
// be the stream's, taken from the data added since.
TEST(Reader, APeekAfterTheReaderRanDryTakesTheBytesAddedSince) {
  struct Case {
    int32_t offset;
    size_t first;  // bytes there before the reader runs dry
  };
  const Case cases[] = {{0, 8}, {0, 9}, {0, 10}, {0, 11}, {57, 8}, {58, 9}, {59, 10}, {60, 11}, {62, 13}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << ", " << c.first << " bytes first");
    Ring ring(64);
    const auto data = Counting(40);
    ring.Put(c.offset, std::vector<uint8_t>(data.begin(), data.begin() + long(c.first)));
    BitReader r;
    r.Restart(&ring.ctx);
    size_t taken = 0;
    try {
      for (;;) {
        r.Skip(8);
        ++taken;
      }
    } catch (const DecodeError& e) {
      EXPECT_EQ(e.code, NeedMoreData);
      ++taken;  // the skip that ran dry has taken its byte
    }
    r.Commit(&ring.ctx);
    int32_t w = ring.ctx.writeOffset;
    for (size_t i = c.first; i < data.size(); ++i) {
      ring.bytes[size_t(w)] = data[i];
      if (++w == 64) w = 0;
    }
    ring.ctx.writeOffset = w;
    r.SetupWindow(&ring.ctx);
    const uint32_t want = uint32_t(data[taken]) << 24 | data[taken + 1] << 16 | data[taken + 2] << 8 | data[taken + 3];
    EXPECT_EQ(r.Peek(32), want);
    std::vector<uint8_t> rest = ReadAll(r);
    EXPECT_EQ(rest.size(), data.size() - 4 - taken);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), data.begin() + long(taken)));
  }
}

TEST(Reader, UnreadOffsetNamesTheFirstByteNotConsumed) {
  Ring ring(40);
  ring.Put(33, Counting(20));  // 33..39, then 0..12
  BitReader r;
  r.Restart(&ring.ctx);
  EXPECT_EQ(r.UnreadOffset(r.Save()), 33);
  r.Skip(8 * 9 + 3);
  EXPECT_EQ(r.UnreadOffset(r.Save()), 2);  // byte 9 of the data, partly read
}

TEST(Reader, SequenceEndCodeAtTheEndLetsTheParsersReachIt) {
  for (size_t lead : {0u, 1u, 2u, 3u, 5u, 9u}) {
    Ring ring(32);
    std::vector<uint8_t> data = Counting(lead);
    for (uint8_t b : {0x00, 0x00, 0x01, 0xB7}) data.push_back(b);
    ring.Put(27, data);
    BitReader r;
    r.Restart(&ring.ctx);
    r.FindStartCode();
    EXPECT_EQ(r.Get(32), 0x1B7u) << "lead " << lead;
    EXPECT_TRUE(r.EndCodeSeen());
  }
}

TEST(Reader, StartCodeSplitAcrossTwoAdditionsIsFound) {
  Ring ring(64);
  std::vector<uint8_t> data = {0x12, 0x34, 0x56, 0x78, 0x9A, 0x00, 0x00};
  ring.Put(60, data);
  BitReader r;
  r.Restart(&ring.ctx);
  EXPECT_THROW(r.FindStartCode(), DecodeError);
  r.Commit(&ring.ctx);
  int32_t w = ring.ctx.writeOffset;
  for (uint8_t b : {0x01, 0xB8, 0x00, 0x08, 0x00, 0x40, 0xFF, 0xFF}) {
    ring.bytes[size_t(w)] = b;
    w = (w + 1) % 64;
  }
  ring.ctx.writeOffset = w;
  r.SetupWindow(&ring.ctx);
  r.FindStartCode();
  EXPECT_EQ(r.Get(32), 0x1B8u);
}

}  // namespace
