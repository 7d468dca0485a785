// The cross-family rate change: run tables, repeated and dropped frames,
// state carried across calls.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "ratechange.h"
#include "resources.h"

using namespace orv::audioenc;

namespace {

// One stored table and the figures it must meet: runs is the difference of the two rates over 100
// and sum the lower rate over 100, so 48000 to 44100 has 39 runs that add up to 441. bytes exceeds
// runs where the resource ends in zeros.
struct TableCase {
  const char* name;
  uint32_t from, to, runs, low, high, sum, bytes;
};

TEST(RateChange, StoredTablesAreTheEvenSpreadOfTheirPair) {
  const TableCase cases[] = {
      {"DACHANGE32", 32000, 44100, 121, 2, 3, 320, 123}, {"DACHANGE48", 48000, 44100, 39, 11, 12, 441, 41},
      {"A41TO48CONV", 44100, 48000, 39, 11, 12, 441, 39}, {"A32TO48CONV", 32000, 48000, 160, 2, 2, 320, 160},
      {"A41TO32CONV", 44100, 32000, 121, 2, 3, 320, 121}, {"A48TO32CONV", 48000, 32000, 160, 2, 2, 320, 160},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t runs[400];
    ASSERT_EQ(EvenSpreadRuns(c.from, c.to, runs), c.runs);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < c.runs; ++i) {
      EXPECT_GE(runs[i], c.low) << i;
      EXPECT_LE(runs[i], c.high) << i;
      sum += runs[i];
    }
    EXPECT_EQ(sum, c.sum);
    uint32_t size = 0;
    const unsigned char* stored = LockBinResource(c.name, &size);
    ASSERT_NE(stored, nullptr);
    ASSERT_EQ(size, c.bytes);
    EXPECT_EQ(0, std::memcmp(stored, runs, c.runs));
    // DACHANGE32 holds 123 bytes for 121 runs and DACHANGE48 41 for 39, so two trailing bytes are
    // checked there; for the other four tables the loop does not run.
    for (uint32_t i = c.runs; i < size; ++i) EXPECT_EQ(stored[i], 0);
  }
}

// Mono frames numbered 0, 1, 2, ... so that the output shows which input
// each output frame is.
std::vector<int16_t> Numbered(size_t n, int16_t from = 0) {
  std::vector<int16_t> v(n);
  std::iota(v.begin(), v.end(), from);
  return v;
}

std::vector<int16_t> Convert(RateChanger* rc, const std::vector<int16_t>& in) {
  // Room in samples: the steepest rise, 32000 to 48000, gives 1.5 times the input, and the 8 extra
  // cover calls of a frame or two.
  std::vector<int16_t> out(in.size() * 2 + 8);
  auto* dst = reinterpret_cast<uint8_t*>(out.data());
  auto* src = reinterpret_cast<const uint8_t*>(in.data());
  // Sizes are in bytes over all channels. rc carries the position in the runs, so the next call on
  // the same rc continues the stream.
  size_t bytes = rc->repeat ? RepeatRuns(rc, dst, src, in.size() * 2) : DropRuns(rc, dst, src, in.size() * 2);
  out.resize(bytes / 2);
  return out;
}

TEST(RateChange, Every320FramesAt32kHzGive441) {
  RateChanger rc;
  RateChangeSetup(&rc, 32000, 1, 44100);
  ASSERT_TRUE(rc.repeat);
  // The 121 runs span exactly 320 input frames and each adds one repeat, 320 + 121 = 441, so each
  // call starts at the head of the table again.
  for (int k = 0; k < 4; ++k) {
    auto out = Convert(&rc, Numbered(320, static_cast<int16_t>(320 * k)));
    ASSERT_EQ(out.size(), 441u) << k;
    EXPECT_EQ(out.front(), 320 * k);
    EXPECT_EQ(out.back(), 320 * k + 319);
  }
}

TEST(RateChange, DropsFrom48kHzFollowTheRunTable) {
  RateChanger rc;
  RateChangeSetup(&rc, 48000, 1, 44100);
  ASSERT_FALSE(rc.repeat);
  auto out = Convert(&rc, Numbered(480));
  ASSERT_EQ(out.size(), 441u);
  std::vector<int> dropped;
  size_t j = 0;
  for (int i = 0; i < 480; ++i) {
    // The output numbers rise strictly, so one index is enough: an input number that is not the
    // next output was dropped.
    if (j < out.size() && out[j] == i) ++j;
    else dropped.push_back(i);
  }
  ASSERT_EQ(dropped.size(), 39u);
  // Runs of 11, 12, 11, 11, 12 and 11 kept frames, each followed by one drop: 0 to 10 stay and 11
  // goes, 12 to 23 stay and 24 goes.
  const int first[] = {11, 24, 36, 48, 61, 73};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(dropped[i], first[i]);
  for (size_t i = 1; i < dropped.size(); ++i) {
    int gap = dropped[i] - dropped[i - 1];
    EXPECT_TRUE(gap == 12 || gap == 13) << i;
  }
}

// The state carries over: any split of the input gives the same output as
// one call, also when a run ends on the last frame of a call.
TEST(RateChange, SplitCallsGiveTheSameFrames) {
  struct Case {
    uint32_t from, to, channels;
  };
  const Case cases[] = {{32000, 44100, 1}, {48000, 44100, 2}, {44100, 48000, 1}, {44100, 32000, 2},
                        {32000, 48000, 1}, {48000, 32000, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << "->" << c.to);
    auto in = Numbered(2000 * c.channels);
    RateChanger whole, split;
    RateChangeSetup(&whole, c.from, c.channels, c.to);
    RateChangeSetup(&split, c.from, c.channels, c.to);
    auto expect = Convert(&whole, in);
    std::vector<int16_t> got;
    size_t at = 0;
    const size_t sizes[] = {1, 2, 3, 11, 12, 13, 97, 320, 441};
    for (size_t k = 0; at < in.size(); ++k) {
      // Sizes count frames; scaling by the channels keeps a stereo frame whole within one call,
      // and the minimum trims the last call to what is left.
      size_t n = std::min(sizes[k % 9] * c.channels, in.size() - at);
      auto part = Convert(&split, std::vector<int16_t>(in.begin() + at, in.begin() + at + n));
      got.insert(got.end(), part.begin(), part.end());
      at += n;
    }
    EXPECT_EQ(got, expect);
    const double ratio = static_cast<double>(expect.size()) / in.size();
    EXPECT_NEAR(ratio, static_cast<double>(c.to) / c.from, 0.01);
  }
}

}  // namespace
