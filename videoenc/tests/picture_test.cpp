// Segment planning and the f_codes of the picture encoder.
#include <gtest/gtest.h>

#include <vector>

#include "encoder/picture.h"

namespace venc {
namespace {

TEST(MotionFCode, FollowsTheDistanceAndTheSearchRange) {
  const struct { DWORD v, range, f; } cases[] = {
      {0, 31, 2}, {1, 31, 3}, {2, 31, 4}, {3, 31, 4},  // MCSearchArea 31: distances 1 to 4
      {0, 15, 1}, {0, 16, 2}, {0, 63, 3}, {0, 64, 4},  {0, 128, 5},
      {64, 128, 5}, {127, 0, 5},  // never above 5
  };
  for (const auto& c : cases) EXPECT_EQ(MotionFCode(c.v, c.range), c.f) << c.v << " " << c.range;
}

// Type lists of a segment: which state chain codes it, or 6.
TEST(PlanSegmentPictures, ChoosesTheStatesOrRefuses) {
  const struct {
    const char* name;
    std::vector<DWORD> types;
    DWORD result;
    bool anchorChain;
    DWORD afterFirst;
  } cases[] = {
      {"one I", {kPictureI}, VENC_OK, false, 1},
      {"I B B P", {kPictureI, kPictureB, kPictureB, kPictureP}, VENC_OK, true, 3},
      {"P P", {kPictureP, kPictureP}, VENC_OK, true, 1},
      {"begins with B", {kPictureB, kPictureP}, VENC_BAD_PARAM, false, 0},
      {"ends with B", {kPictureI, kPictureB}, VENC_BAD_PARAM, false, 0},
      {"anchor among B", {kPictureI, kPictureB, kPictureP, kPictureB, kPictureP}, VENC_BAD_PARAM, false, 0},
  };
  for (const auto& c : cases) {
    std::vector<PictureTypeEntry> list;
    for (DWORD t : c.types) list.push_back({DWORD(list.size() + 1), t});
    SegmentRecord record{};
    record.frames = DWORD(list.size());
    record.types = list.data();
    for (DWORD i = 0; i < kMaxFrameStore; ++i) g.seq.identity[i] = i + 1;
    fnPictureStateFirst = nullptr;
    EXPECT_EQ(PlanSegmentPictures(nullptr, &record), c.result) << c.name;
    if (c.result != VENC_OK) continue;
    EXPECT_EQ(g_coding.anchorChain, c.anchorChain) << c.name;
    EXPECT_EQ(g_coding.afterFirst, c.afterFirst) << c.name;
    EXPECT_EQ(fnPictureStateFirst, c.anchorChain ? &StartSegmentFrame : &StartIntraOnlyFrame) << c.name;
  }
}

// Repeated frames: a B equal to the segment's first anchor gets code 1, one
// equal to the closing anchor code 2; a P equal to the first anchor, with
// every B equal to it as well, gets code 1.
TEST(PlanSegmentPictures, RepeatCodesFollowTheIdentities) {
  const struct {
    std::vector<DWORD> identity;
    std::vector<DWORD> repeat;
  } cases[] = {
      {{1, 2, 3, 4}, {0, 0, 0, 0}},
      {{1, 1, 4, 4}, {0, 1, 2, 0}},
      {{1, 1, 1, 1}, {0, 1, 1, 1}},
      {{1, 1, 3, 1}, {0, 1, 0, 0}},
  };
  std::vector<PictureTypeEntry> list = {{1, kPictureP}, {2, kPictureB}, {3, kPictureB}, {4, kPictureP}};
  for (const auto& c : cases) {
    SegmentRecord record{};
    record.frames = 4;
    record.types = list.data();
    for (size_t i = 0; i < c.identity.size(); ++i) g.seq.identity[i] = c.identity[i];
    ASSERT_EQ(PlanSegmentPictures(nullptr, &record), VENC_OK);
    EXPECT_EQ(std::vector<DWORD>(g_coding.repeat, g_coding.repeat + 4), c.repeat);
  }
}

}  // namespace
}  // namespace venc
