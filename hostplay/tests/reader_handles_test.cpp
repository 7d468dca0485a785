// The set of issued reader handles: only what was issued and not ended is
// valid, whatever a pointer's record holds.
#include <gtest/gtest.h>

#include "hostplay/src/reader_handles.h"

namespace {

TEST(ReaderHandles, OnlyIssuedHandlesNotYetEndedAreValid) {
  HoxMpegReader* a = hostplay::IssueReader(3);
  HoxMpegReader* b = hostplay::IssueReader(3);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->tag, kHoxMpegReaderTag);
  EXPECT_EQ(a->slot, 3);
  EXPECT_TRUE(hostplay::IsIssued(a));
  EXPECT_TRUE(hostplay::IsIssued(b));

  HoxMpegReader forged = *a;  // the right tag and slot at another address
  EXPECT_FALSE(hostplay::IsIssued(&forged));
  EXPECT_FALSE(hostplay::IsIssued(nullptr));
  hostplay::EndReader(&forged);  // not ours: left alone
  EXPECT_EQ(forged.tag, kHoxMpegReaderTag);

  hostplay::EndReader(a);
  EXPECT_FALSE(hostplay::IsIssued(a));
  hostplay::EndReader(a);  // ended twice: nothing
  EXPECT_TRUE(hostplay::IsIssued(b));
  hostplay::EndReader(b);
  EXPECT_FALSE(hostplay::IsIssued(b));
  hostplay::EndReader(nullptr);
}

}  // namespace
