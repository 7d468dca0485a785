// The set of issued reader handles: only what was issued for a kind of
// reader and not ended is valid, whatever a pointer's record holds.
#include <gtest/gtest.h>

#include "hostplay/src/reader_handles.h"

namespace {

using hostplay::ReaderKind;

TEST(ReaderHandles, OnlyIssuedHandlesOfTheKindNotYetEndedAreValid) {
  HoxMpegReader* a = hostplay::IssueReader(ReaderKind::kVideo, 3);
  HoxMpegReader* b = hostplay::IssueReader(ReaderKind::kAudio, 3);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->tag, kHoxMpegReaderTag);
  EXPECT_EQ(a->slot, 3);
  EXPECT_TRUE(hostplay::IsIssued(a, ReaderKind::kVideo));
  EXPECT_TRUE(hostplay::IsIssued(b, ReaderKind::kAudio));
  EXPECT_FALSE(hostplay::IsIssued(a, ReaderKind::kAudio));
  EXPECT_FALSE(hostplay::IsIssued(b, ReaderKind::kVideo));

  HoxMpegReader forged = *a;  // the right tag and slot at another address
  EXPECT_FALSE(hostplay::IsIssued(&forged, ReaderKind::kVideo));
  EXPECT_FALSE(hostplay::IsIssued(nullptr, ReaderKind::kVideo));
  hostplay::EndReader(&forged, ReaderKind::kVideo);  // not ours: left alone
  EXPECT_EQ(forged.tag, kHoxMpegReaderTag);
  hostplay::EndReader(b, ReaderKind::kVideo);  // not a video reader: left alone
  EXPECT_TRUE(hostplay::IsIssued(b, ReaderKind::kAudio));

  hostplay::EndReader(a, ReaderKind::kVideo);
  EXPECT_FALSE(hostplay::IsIssued(a, ReaderKind::kVideo));
  hostplay::EndReader(a, ReaderKind::kVideo);  // ended twice: nothing
  hostplay::EndReader(b, ReaderKind::kAudio);
  EXPECT_FALSE(hostplay::IsIssued(b, ReaderKind::kAudio));
  hostplay::EndReader(nullptr, ReaderKind::kAudio);
}

}  // namespace
