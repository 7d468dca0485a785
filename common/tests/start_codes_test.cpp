/*
 * Checks that the count of leading zero bytes ends at the first other byte, at the end of the data
 * or at twenty: 21 and 40 zeros both give 20.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/start_codes.h"

namespace {

TEST(CountLeadingZeroBytes, StopsAtTheFirstOtherByteTheEndOrTwenty) {
  struct Case {
    std::vector<uint8_t> bytes;
    size_t expected;
  };
  const Case cases[] = {
      {{}, 0},
      {{1, 0, 0}, 0},
      {{0, 0, 0, 1, 0xBA}, 3},
      {std::vector<uint8_t>(5, 0), 5},
      {std::vector<uint8_t>(21, 0), 20},
      {std::vector<uint8_t>(40, 0), 20},
  };
  for (const Case& c : cases)
    EXPECT_EQ(orv::CountLeadingZeroBytes(c.bytes.data(), c.bytes.size()), c.expected) << c.bytes.size();
}

}  // namespace
