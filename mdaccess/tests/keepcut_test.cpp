// The Keepcut cut search of elementary streams and of picture-type
// windows, against the cut the tests find from ffprobe's picture types and
// their own walk of the file.
#include <gtest/gtest.h>

#include <memory>

#include "fixtures.h"
#include "mdaccess/mdaccess.h"
#include "mdaccess/src/keepcut.h"
#include "mdaccess/src/slots.h"
#include "stream_oracle.h"

namespace {

namespace test = orv::test;

// A picture-type window from types in coding order ("IBBP"), ended by -1.
std::vector<int32_t> Window(const std::string& types) {
  std::vector<int32_t> w;
  for (char t : types) w.push_back(t == 'I' ? md::kPictureI : t == 'P' ? md::kPictureP : md::kPictureB);
  w.push_back(md::kWindowEnd);
  return w;
}

TEST(KeepcutWindow, TheCutIsTheIBeforeTheFirstLaterAnchor) {
  struct Case {
    const char* types;
    uint32_t base, limit;
    bool found;
    uint32_t i, anchor;
  };
  const Case cases[] = {
      {"IBBPBBPBBIBBPBBP", 10, 15, true, 19, 22},  // the anchor after the second I
      {"IBBPBBPBBIBBPBBP", 10, 12, true, 10, 13},  // the first P lies beyond
      {"IBBPBBPBBIBBPBBP", 10, 13, true, 19, 22},  // the first P is not beyond
      {"IBBPBBPBBIBBPBBP", 10, 22, false, 0, 0},   // the window ends first
      {"IIIPP", 0, 1, true, 1, 2},                 // an I is an anchor too
      {"PBBIBBI", 5, 5, true, 8, 11},              // an I following an I
      {"BBPBBPBB", 0, 0, false, 0, 0},             // no I at all
  };
  for (const Case& c : cases) {
    const std::vector<int32_t> w = Window(c.types);
    uint32_t i = 0, anchor = 0;
    EXPECT_EQ(md::FindCutInWindow(w.data(), uint32_t(w.size()), c.base, c.limit, &i, &anchor), c.found)
        << c.types << " " << c.limit;
    if (c.found) {
      EXPECT_EQ(i, c.i) << c.types << " " << c.limit;
      EXPECT_EQ(anchor, c.anchor) << c.types << " " << c.limit;
    }
  }
  // 120 entries end the window without an end mark.
  std::vector<int32_t> full = Window(std::string(119, 'B') + "IBP");
  uint32_t i = 0, anchor = 0;
  EXPECT_FALSE(md::FindCutInWindow(full.data(), 120, 0, 0, &i, &anchor));
  EXPECT_TRUE(md::FindCutInWindow(full.data(), 122, 0, 0, &i, &anchor));
}

class KeepcutEs : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = mdtest::Fixture("long_es.m2v");
    ring_.assign(md::kRingBytes + md::kRingSlackBytes, 0);
    reader_ = std::make_unique<md::SegmentReader>();
    *reader_ = md::SegmentReader{};
    ASSERT_EQ(md::ResetReaderIfChanged(reader_.get(), file_.c_str(), mdtest::OpenForReading(file_)), 1);
  }
  void TearDown() override { md::CloseReader(reader_.get()); }
  int Find(uint32_t first, uint32_t count, md::KeepcutCut* cut, uint32_t* end) {
    return md::FindKeepcutCutEs(reader_.get(), ring_.data(), kBitRateValue, 25000, first, count, cut, end);
  }
  static constexpr uint32_t kBitRateValue = 7500;  // 3 Mbit/s
  mdtest::fs::path file_;
  std::vector<uint8_t> ring_;
  std::unique_ptr<md::SegmentReader> reader_;
};

// Within the first 1.5 s the scan starts at the file's start, so frames are
// counted exactly.
TEST_F(KeepcutEs, RangesNearTheStartCutAtTheOraclesIPicture) {
  const std::string types = test::PictureTypesCodingOrder(file_);
  const std::vector<mdtest::OraclePicture> pictures = mdtest::WalkPictures(file_, false);
  ASSERT_EQ(pictures.size(), types.size());
  for (auto [first, count] : {std::pair{0u, 1u}, {0u, 5u}, {3u, 10u}, {10u, 13u}, {14u, 1u}, {20u, 15u}}) {
    const auto want = mdtest::KeepcutCut(types, first, count);
    ASSERT_TRUE(want) << first << "+" << count;
    md::KeepcutCut cut{};
    uint32_t end = 0;
    ASSERT_EQ(Find(first, count, &cut, &end), MD_QUERY_ANSWERED) << first << "+" << count;
    EXPECT_EQ(cut.frames, want->frames) << first << "+" << count;
    EXPECT_EQ(cut.headerPosition, pictures[want->iPicture].header) << first << "+" << count;
    EXPECT_EQ(cut.packetPosition, cut.headerPosition);
    EXPECT_EQ(end, 0u);
  }
}

TEST_F(KeepcutEs, ARangeInTheLastGroupMeetsTheEnd) {
  md::KeepcutCut cut{};
  uint32_t end = 0;
  EXPECT_EQ(Find(30, 469, &cut, &end), MD_QUERY_END_OF_DATA);
  EXPECT_EQ(end, 1u);
}

}  // namespace
