// The position queries and the I-picture calls through KxDecode.dll,
// against the tests' own walk of the files' packets and ffprobe's picture
// types in coding order.
#include <gtest/gtest.h>

#include <regex>

#include "md_api.h"
#include "stream_oracle.h"

namespace {

namespace test = orv::test;
namespace fs = std::filesystem;

// The library copies of slots left in the host folder (the build's bin/).
std::vector<std::string> CopiesLeft() {
  static const std::regex kCopy("Kx(Video|Disp)[0-9]+\\\\.dll");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(mdtest::ProgramFolder()))
    if (std::regex_match(entry.path().filename().string(), kCopy)) left.push_back(entry.path().filename());
  return left;
}

struct Stream {
  const char* fixture;
};

class KeepcutPs : public ::testing::TestWithParam<Stream> {};

// The picture types in coding order of the tests' walk, which are
// ffprobe's where it traces the headers (MPEG-2).
std::string CodingOrderTypes(const fs::path& file, const std::vector<mdtest::OraclePicture>& pictures) {
  std::string types;
  for (const auto& p : pictures) types += p.type;
  if (test::Probe(file, {.countFrames = false}).Video().codecName == "mpeg2video")
    EXPECT_EQ(types, test::PictureTypesCodingOrder(file));
  return types;
}

TEST_P(KeepcutPs, CutsAndPositionsAreTheOracles) {
  const fs::path file = mdtest::Fixture(GetParam().fixture);
  const std::vector<mdtest::OraclePicture> pictures = mdtest::WalkPictures(file, true);
  const std::string types = CodingOrderTypes(file, pictures);
  mdtest::MdApi api;
  const struct {
    int32_t first, count;
  } ranges[] = {{0, 1}, {0, 14}, {5, 10}, {14, 1}, {37, 3}, {100, 30}, {233, 17}, {301, 0}, {400, 40}};
  for (const auto& r : ranges) {
    const auto want = mdtest::KeepcutCut(types, uint32_t(r.first), uint32_t(r.count));
    ASSERT_TRUE(want) << r.first << "+" << r.count;
    uint32_t frames = 0;
    uint64_t packet = 0, header = 0;
    ASSERT_EQ(api.keepcutInfo(file.c_str(), r.first, r.count, &frames, &packet, &header), MD_QUERY_ANSWERED)
        << r.first << "+" << r.count;
    EXPECT_EQ(frames, want->frames) << r.first << "+" << r.count;
    EXPECT_EQ(packet, pictures[want->iPicture].packet) << r.first << "+" << r.count;
    EXPECT_EQ(header, pictures[want->iPicture].header) << r.first << "+" << r.count;
  }
  // A range in the last group: the probe lies beyond the end.
  uint32_t frames = 0;
  uint64_t packet = 0, header = 0;
  const int32_t last = int32_t(types.size()) - 1;
  EXPECT_EQ(api.keepcutInfo(file.c_str(), last - 4, 2, &frames, &packet, &header), MD_QUERY_END_OF_DATA);
  EXPECT_EQ(CopiesLeft(), std::vector<std::string>{});
}

TEST_P(KeepcutPs, FramePositionsAreTheOracles) {
  const fs::path file = mdtest::Fixture(GetParam().fixture);
  const std::vector<mdtest::OraclePicture> pictures = mdtest::WalkPictures(file, true);
  const std::vector<uint8_t> bytes = test::ReadFile(file);
  mdtest::MdApi api;
  for (int32_t frame : {0, 1, 2, 3, 14, 15, 16, 77, 150, 299, 300, int32_t(pictures.size()) - 1}) {
    uint64_t packet = 0, header = 0;
    ASSERT_EQ(api.videoFrameInfo(file.c_str(), frame, &packet, &header), MD_QUERY_ANSWERED) << frame;
    const mdtest::OraclePicture& p = pictures[size_t(frame)];
    EXPECT_EQ(packet, p.packet) << frame;
    ASSERT_GE(header, packet) << frame;
    ASSERT_LT(header + 4, bytes.size());
    const uint8_t code = bytes[header + 3];
    EXPECT_TRUE(bytes[header] == 0 && bytes[header + 1] == 0 && bytes[header + 2] == 1) << frame;
    EXPECT_TRUE(code == 0xB3 || code == 0xB8 || (code == 0 && header == p.code)) << frame << " " << int(code);
  }
  uint64_t packet = 0, header = 0;
  EXPECT_EQ(api.videoFrameInfo(file.c_str(), int32_t(pictures.size()) + 10, &packet, &header),
            MD_QUERY_END_OF_DATA);
  EXPECT_EQ(CopiesLeft(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Streams, KeepcutPs,
                         ::testing::Values(Stream{"long_mpeg.mpg"}, Stream{"long_vob_cgop.vob"}),
                         [](const auto& info) {
                           std::string n = info.param.fixture;
                           return n.substr(0, n.find('.'));
                         });

}  // namespace
