// The search for a stream's last picture, which a read past the end makes
// when the frame cannot be positioned: what it found is kept in the slot
// and used again for later frames past the end, until the set's size
// changes. The file reads of each search are counted through the
// platform's ReadFile.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

#include "fixtures.h"
#include "mdaccess/src/video_position.h"

namespace {

int gReads = 0;

}  // namespace

// Every ReadFile of the file access, counted on the way to the platform's.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
  using Platform = BOOL (*)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
  static const auto next = reinterpret_cast<Platform>(dlsym(RTLD_NEXT, "_Z8ReadFilePvS_jPjP11_OVERLAPPED"));
  if (!next) std::abort();
  ++gReads;
  return next(hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped);
}

namespace {

namespace test = orv::test;
namespace fs = std::filesystem;

constexpr int kFrames = 100;  // mpeg.mpg's pictures

// A video reader on a copy of mpeg.mpg, its slot reached directly.
class Reader {
 public:
  Reader() : path_(dir_ / "clip.mpg") {
    fs::copy_file(mdtest::Fixture("mpeg.mpg"), path_);
    BITMAPINFOHEADER header{};
    number_ = md::BeginVideoReader(path_.c_str(), &header);
    bytes_ = size_t(header.biWidth) * size_t(header.biHeight) * 4;
  }
  ~Reader() { md::EndVideoReader(number_); }
  md::MdVideoSlot* slot() { return md::VideoSlotInUse(number_); }
  const fs::path& path() const { return path_; }

  struct Search {
    int result;
    int reads;
    std::vector<uint8_t> picture;
  };
  // ShowLastPicture for a seek target, as a read of the frame before it
  // makes it; the file reads it made and the picture it drew.
  Search Last(int32_t target) {
    const int before = gReads;
    const int result = md::ShowLastPicture(target, slot());
    Search out{result, gReads - before, {}};
    const uint8_t* pixels = slot()->frameBuffer + sizeof(BITMAPINFOHEADER);
    if (result) out.picture.assign(pixels, pixels + bytes_);
    return out;
  }

 private:
  test::TempDir dir_{"lastpicture"};
  fs::path path_;
  int32_t number_ = -1;
  size_t bytes_ = 0;
};

}  // namespace

namespace {

// A frame far past the end: the first search positions about seventeen
// frames by halving, each reading the file; a later one decodes on from the
// frame it found and draws the same last picture without them. Once the
// file grows (bytes appended in place: the same file to the reader), the
// search is made again.
TEST(LastPicture, AFramePastTheEndIsSearchedOncePerSetSize) {
  Reader reader;
  ASSERT_NE(reader.slot(), nullptr);
  const int32_t target = kFrames + 100000 + 1;
  constexpr int kHalvings = 17;  // 2^17 > target
  const Reader::Search first = reader.Last(target);
  ASSERT_EQ(first.result, 1);
  const Reader::Search again = reader.Last(target);
  EXPECT_EQ(again.result, 1);
  EXPECT_TRUE(again.picture == first.picture);
  EXPECT_GE(first.reads, again.reads + kHalvings);
  // Another frame past the end is answered from the same search.
  const Reader::Search further = reader.Last(target + 5000);
  EXPECT_EQ(further.result, 1);
  EXPECT_TRUE(further.picture == first.picture);
  EXPECT_EQ(further.reads, again.reads);

  {
    std::ofstream grow(reader.path(), std::ios::binary | std::ios::app);
    const std::vector<char> zeros(2048, 0);
    grow.write(zeros.data(), std::streamsize(zeros.size()));
  }
  const Reader::Search grown = reader.Last(target);
  EXPECT_EQ(grown.result, 1);
  EXPECT_TRUE(grown.picture == first.picture);
  EXPECT_GE(grown.reads, again.reads + kHalvings);
}

// A frame the stream does not end before gives no last picture (the
// decoding from the last frame below it that can be positioned reaches
// it): asked again, the answer comes without reading the file. A frame
// above it is decoded to again.
TEST(LastPicture, AFrameTheStreamReachesFailsAgainWithoutReading) {
  Reader reader;
  ASSERT_NE(reader.slot(), nullptr);
  const int32_t target = kFrames / 2;
  const Reader::Search first = reader.Last(target);
  EXPECT_EQ(first.result, 0);
  EXPECT_GT(first.reads, 0);
  const Reader::Search again = reader.Last(target);
  EXPECT_EQ(again.result, 0);
  EXPECT_EQ(again.reads, 0);
  const Reader::Search later = reader.Last(target + 10);
  EXPECT_EQ(later.result, 0);
  EXPECT_GT(later.reads, 0);
  // And past the end, the last picture.
  EXPECT_EQ(reader.Last(kFrames + 50).result, 1);
}

}  // namespace
