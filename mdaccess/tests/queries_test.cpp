// The position queries and the I-picture calls through KxDecode.dll,
// against the tests' own walk of the files' packets and ffprobe's picture
// types in coding order.
#include <gtest/gtest.h>

#include <algorithm>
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

// A query on a file that a reader holds open leaves the reader reading; with
// every video slot taken a query fails.
TEST(Queries, WorkBesideReadersAndFailWithoutAFreeSlot) {
  const fs::path file = mdtest::Fixture("long_vob_cgop.vob");
  mdtest::MdApi api;
  const int32_t reader = api.videoBegin(file.c_str(), nullptr, 0);
  ASSERT_GE(reader, 0);
  void* picture = nullptr;
  ASSERT_EQ(api.video(reader, 40, &picture, 0), MD_READ_DONE);
  uint32_t frames = 0;
  uint64_t packet = 0, header = 0;
  EXPECT_EQ(api.keepcutInfo(file.c_str(), 20, 10, &frames, &packet, &header), MD_QUERY_ANSWERED);
  EXPECT_EQ(api.videoFrameInfo(file.c_str(), 33, &packet, &header), MD_QUERY_ANSWERED);
  for (int n = 41; n < 45; ++n) {
    ASSERT_EQ(api.video(reader, n, &picture, 0), MD_READ_DONE);
    EXPECT_EQ(mdtest::PatternNumber(mdtest::CopyPicture(picture)), n);
  }

  std::vector<int32_t> slots = {reader};
  for (int32_t s; (s = api.videoBegin(file.c_str(), nullptr, 0)) >= 0;) slots.push_back(s);
  EXPECT_EQ(slots.size(), size_t(kMdSlots));
  EXPECT_EQ(api.keepcutInfo(file.c_str(), 20, 10, &frames, &packet, &header), MD_QUERY_FAILED);
  EXPECT_EQ(api.videoFrameInfo(file.c_str(), 33, &packet, &header), MD_QUERY_FAILED);
  for (int32_t s : slots) api.videoEnd(s);
  EXPECT_EQ(api.keepcutInfo(file.c_str(), 20, 10, &frames, &packet, &header), MD_QUERY_ANSWERED);
  EXPECT_EQ(CopiesLeft(), std::vector<std::string>{});
}

// The frame holding a sample: its first sample, where its header lies and
// the packet it was found in, against the tests' own walk of the audio
// frames over the file's audio payload.
TEST(AudioQueries, SampleFramesAreTheOracles) {
  for (const char* name : {"long_mpeg.mpg", "dvd.mpg"}) {
    const fs::path file = mdtest::Fixture(name);
    const std::vector<mdtest::OracleAudioFrame> frames = mdtest::WalkAudioFrames(file, true);
    ASSERT_GT(frames.size(), 100u) << name;
    const std::vector<uint8_t> bytes = test::ReadFile(file);
    mdtest::MdApi api;
    // The last frame is left out: its positioning may reach the end of the
    // data before a whole frame's worth of bytes is buffered.
    const uint32_t last = uint32_t(frames.size() - 2) * 1152;
    for (uint32_t sample : {0u, 1u, 1151u, 1152u, 5000u, 44100u, 100000u, last / 2, last}) {
      uint64_t packet = 1, header = 1;
      uint32_t start = 1;
      ASSERT_EQ(api.audioSampleInfo(file.c_str(), sample, &packet, &header, &start), MD_QUERY_ANSWERED)
          << name << " " << sample;
      const size_t k = sample / 1152;
      EXPECT_EQ(start, k * 1152) << name << " " << sample;
      EXPECT_EQ(header, frames[k].header) << name << " " << sample;
      ASSERT_LE(packet, header) << name << " " << sample;
      EXPECT_TRUE(bytes[packet] == 0 && bytes[packet + 1] == 0 && bytes[packet + 2] == 1 && bytes[packet + 3] == 0xC0)
          << name << " " << sample;
      if (sample == 0) EXPECT_EQ(packet, frames[0].packet) << name;
    }
    uint64_t packet = 0, header = 0;
    uint32_t start = 0;
    // Far past the last stamp the time search finds no packet.
    EXPECT_EQ(api.audioSampleInfo(file.c_str(), last + 1152 * 200, &packet, &header, &start), MD_QUERY_FAILED)
        << name;
  }
  EXPECT_EQ(CopiesLeft(), std::vector<std::string>{});
}

// Picture types in display order, as ffprobe decodes them.
std::string DisplayOrderTypes(const fs::path& file) {
  std::string types;
  for (char c : test::Ffprobe({"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pict_type", "-of",
                               "csv=p=0", file.string()})
                    .out)
    if (c == 'I' || c == 'P' || c == 'B') types += c;
  return types;
}

class IPictures : public ::testing::TestWithParam<Stream> {};

// Each I-picture read from its packet (an elementary stream: from where its
// group begins) is the picture of its frame; the searches find the
// I-pictures around frames by the stream's order.
TEST_P(IPictures, ReadFromTheirPositionsAndFoundAroundFrames) {
  const fs::path file = mdtest::Fixture(GetParam().fixture);
  const bool programStream = file.extension() != ".m2v";
  const std::vector<mdtest::OraclePicture> pictures = mdtest::WalkPictures(file, programStream);
  const std::string display = DisplayOrderTypes(file);
  ASSERT_EQ(display.size(), pictures.size());
  std::vector<int> displayOfI, codingOfI;
  for (size_t i = 0; i < display.size(); ++i)
    if (display[i] == 'I') displayOfI.push_back(int(i));
  for (size_t i = 0; i < pictures.size(); ++i)
    if (pictures[i].type == 'I') codingOfI.push_back(int(i));
  ASSERT_EQ(displayOfI.size(), codingOfI.size());

  mdtest::MdApi api;
  BITMAPINFOHEADER header{};
  const int32_t slot = api.iBegin(file.c_str(), &header, 0);
  ASSERT_GE(slot, 0);
  EXPECT_EQ(header.biWidth, 208);
  EXPECT_EQ(header.biHeight, 144);
  for (size_t k = 0; k < codingOfI.size(); ++k) {
    const mdtest::OraclePicture& p = pictures[size_t(codingOfI[k])];
    const uint64_t at = programStream ? p.packet : p.header;
    void* picture = nullptr;
    ASSERT_EQ(api.iPicture(slot, uint32_t(at), uint32_t(at >> 32), &picture, 0), MD_READ_DONE) << k;
    EXPECT_EQ(mdtest::PatternNumber(mdtest::CopyPicture(picture)), displayOfI[k]) << "I-picture " << k;
  }
  void* picture = nullptr;
  const uint64_t size = fs::file_size(file);
  EXPECT_EQ(api.iPicture(slot, uint32_t(size), uint32_t(size >> 32), &picture, 0), MD_READ_END);

  // An elementary stream's frames are numbered from an estimate of the byte
  // rate beyond its first second and a half: exact only before that.
  std::vector<int32_t> frames = {0, 1, 5, 14, 15, 16};
  if (programStream) frames.insert(frames.end(), {40, 77, 200, 333});
  for (int32_t n : frames) {
    const auto before = std::find_if(codingOfI.rbegin(), codingOfI.rend(), [n](int i) { return i < n; });
    const auto after = std::find_if(codingOfI.begin(), codingOfI.end(), [n](int i) { return i >= n; });
    int32_t found = -2;
    ASSERT_EQ(api.iSearch(slot, n, &found, 1), MD_READ_DONE) << n;
    EXPECT_EQ(found, n == 0 ? 0 : *before) << n;
    ASSERT_EQ(api.iSearch(slot, n, &found, 0), MD_READ_DONE) << n;
    EXPECT_EQ(found, *after) << n;
  }
  // After the last I-picture there is none at or after a frame.
  int32_t found = 0;
  EXPECT_EQ(api.iSearch(slot, int32_t(pictures.size()) - 2, &found, 0), MD_READ_END);
  EXPECT_EQ(found, -1);
  // The searches close the decoder.
  EXPECT_EQ(api.iPicture(slot, 0, 0, &picture, 0), MD_READ_FAILED);
  api.iEnd(slot);
  EXPECT_EQ(CopiesLeft(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Streams, IPictures,
                         ::testing::Values(Stream{"long_mpeg.mpg"}, Stream{"long_vob_cgop.vob"},
                                           Stream{"long_es.m2v"}),
                         [](const auto& info) {
                           std::string n = info.param.fixture;
                           return n.substr(0, n.find('.'));
                         });

INSTANTIATE_TEST_SUITE_P(Streams, KeepcutPs,
                         ::testing::Values(Stream{"long_mpeg.mpg"}, Stream{"long_vob_cgop.vob"}),
                         [](const auto& info) {
                           std::string n = info.param.fixture;
                           return n.substr(0, n.find('.'));
                         });

}  // namespace
