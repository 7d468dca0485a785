// The SegmentReader over divided sets cut by the split tool from a program
// stream made by ffmpeg: byte-identical reads across every part boundary,
// missing and empty parts, names without extension or with a part number,
// and the file's identity.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "fixtures.h"
#include "mdaccess/src/segment_reader.h"
#include "mdaccess/src/packet_search.h"
#include "win32/handles.h"

namespace {

namespace test = orv::test;
using mdtest::Fixture;
using mdtest::Split;

class Reader {
 public:
  // A reader as a slot holds it, on a file opened as a begin call opens it.
  explicit Reader(const test::fs::path& path) : path_(path.string()), r_(std::make_unique<md::SegmentReader>()) {
    *r_ = md::SegmentReader{};
    handle_ = mdtest::OpenForReading(path);
    reset_ = md::ResetReaderIfChanged(r_.get(), path_.c_str(), handle_);
  }
  ~Reader() { md::CloseReader(r_.get()); }
  md::SegmentReader& r() { return *r_; }
  int reset() const { return reset_; }
  int Reset() { return md::ResetReaderIfChanged(r_.get(), path_.c_str(), handle_); }

  // ReadAt's answer and the bytes read.
  int Read(uint64_t position, uint32_t count, std::vector<uint8_t>* bytes) {
    bytes->assign(count, 0);
    const int code = md::ReadAt(r_.get(), bytes->data(), &count, position);
    bytes->resize(count);
    return code;
  }

 private:
  std::string path_;
  std::unique_ptr<md::SegmentReader> r_;
  HANDLE handle_;
  int reset_;
};

std::vector<uint8_t> Slice(const std::vector<uint8_t>& data, uint64_t at, uint64_t count) {
  const uint64_t end = std::min<uint64_t>(data.size(), at + count);
  return std::vector<uint8_t>(data.begin() + at, data.begin() + end);
}

// Parts of odd sizes, one of them empty, up to part 003: every boundary
// read one byte before, on and after it gives the original's bytes, as
// does the whole set read block by block.
TEST(SegmentReader, ADividedSetReadsLikeTheOriginalAtEveryBoundary) {
  test::TempDir dir;
  const auto original = test::ReadFile(Fixture("dvd.mpg"));
  Split(Fixture("dvd.mpg"), dir / "clip.mpg", {100001, 0, 333333});
  ASSERT_TRUE(test::fs::exists(dir / "clip.003.mpg"));
  Reader reader(dir / "clip.mpg");
  ASSERT_EQ(reader.reset(), 1);
  EXPECT_EQ(md::TotalSize(&reader.r()), original.size());

  std::vector<uint8_t> bytes;
  for (uint64_t boundary : {uint64_t{100001}, uint64_t{433334}})
    for (int64_t d : {-1, 0, 1}) {
      const uint64_t at = boundary + d;
      ASSERT_EQ(reader.Read(at, 4096, &bytes), md::kReadDone) << at;
      EXPECT_EQ(bytes, Slice(original, at, 4096)) << at;
    }
  std::vector<uint8_t> whole;
  for (uint64_t at = 0; reader.Read(at, md::kReadBlockBytes, &bytes) == md::kReadDone; at += bytes.size())
    whole.insert(whole.end(), bytes.begin(), bytes.end());
  EXPECT_TRUE(whole == original);
  ASSERT_EQ(reader.Read(original.size() - 100, 4096, &bytes), md::kReadDone);
  EXPECT_EQ(bytes.size(), 100u);
  EXPECT_EQ(reader.Read(original.size(), 4096, &bytes), md::kReadEndOfData);
  EXPECT_TRUE(bytes.empty());
}

// A missing part ends the data where it would begin.
TEST(SegmentReader, AMissingPartEndsTheData) {
  test::TempDir dir;
  const auto original = test::ReadFile(Fixture("dvd.mpg"));
  Split(Fixture("dvd.mpg"), dir / "clip.mpg", {100001, 0, 333333});
  test::fs::remove(dir / "clip.002.mpg");
  Reader reader(dir / "clip.mpg");
  EXPECT_EQ(md::TotalSize(&reader.r()), 100001u);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(reader.Read(99990, 100, &bytes), md::kReadDone);
  EXPECT_EQ(bytes, Slice(original, 99990, 11));
  EXPECT_EQ(reader.Read(100001, 100, &bytes), md::kReadEndOfData);
  EXPECT_EQ(reader.Read(500000, 100, &bytes), md::kReadEndOfData);
}

// 100 bytes asked 10 before the end of part 0: all 100, and part 1 open.
TEST(SegmentReader, AReadAcrossAPartEndLeavesTheNextPartOpen) {
  test::TempDir dir;
  const auto original = test::ReadFile(Fixture("vob.vob"));
  Split(Fixture("vob.vob"), dir / "clip.vob", {5000});
  Reader reader(dir / "clip.vob");
  std::vector<uint8_t> bytes;
  ASSERT_EQ(reader.Read(4990, 100, &bytes), md::kReadDone);
  EXPECT_EQ(bytes, Slice(original, 4990, 100));
  EXPECT_EQ(reader.r().partNumber, 1u);
  EXPECT_STREQ(reader.r().partPath, (dir / "clip.001.vob").c_str());
  EXPECT_EQ(reader.r().partOffset, 90u);
}

struct NameCase {
  const char* first;   // the name given
  const char* split;   // where the split tool put part 0
  std::vector<uint64_t> sizes;
  uint64_t total;      // bytes the reader sees
};

// A name without extension has the parts clip.001, ...; a name that is a
// numbered part itself is read alone; a file without parts is itself.
TEST(SegmentReader, NamesWithoutExtensionAndNumberedParts) {
  test::TempDir dir;
  const auto original = test::ReadFile(Fixture("es.m2v"));
  const NameCase cases[] = {
      {"clip", "clip", {3000, 4000}, original.size()},
      {"set.001.m2v", "set.m2v", {1000, 2000}, 2000},
      {"alone.m2v", "alone.m2v", {}, original.size()},
  };
  for (const NameCase& c : cases) {
    std::vector<uint64_t> sizes = c.sizes;
    if (sizes.empty()) test::fs::copy_file(Fixture("es.m2v"), dir / c.split);
    else Split(Fixture("es.m2v"), dir / c.split, sizes);
    Reader reader(dir / c.first);
    EXPECT_EQ(md::TotalSize(&reader.r()), c.total) << c.first;
    std::vector<uint8_t> bytes;
    const uint64_t from = std::string(c.first) == "set.001.m2v" ? 1000 : 0;
    ASSERT_EQ(reader.Read(c.total - 10, 100, &bytes), md::kReadDone) << c.first;
    EXPECT_EQ(bytes, Slice(original, from + c.total - 10, 10)) << c.first;
    EXPECT_EQ(reader.Read(c.total, 1, &bytes), md::kReadEndOfData) << c.first;
  }
  EXPECT_TRUE(test::fs::exists(dir / "clip.001"));
}

// Replacing the file at its path, within the same second, makes the next
// positioning call forget what the reader knew, and read the new file,
// also when the reader stood in another part.
TEST(SegmentReader, AReplacedFileResetsTheReadersFacts) {
  test::TempDir dir;
  Split(Fixture("vob.vob"), dir / "clip.vob", {5000});
  Reader reader(dir / "clip.vob");
  EXPECT_EQ(reader.Reset(), 0);
  md::SegmentReader& r = reader.r();
  r.totalSize = md::TotalSize(&r);
  r.startStamp = 3600;
  r.endStamp = 7200;
  std::vector<uint8_t> bytes;
  ASSERT_EQ(reader.Read(6000, 100, &bytes), md::kReadDone);
  ASSERT_EQ(r.partNumber, 1u);

  const std::vector<uint8_t> replacement(3000, 0x42);
  test::WriteFile(dir / "next", replacement);
  test::fs::rename(dir / "next", dir / "clip.vob");
  EXPECT_EQ(reader.Reset(), 1);
  EXPECT_EQ(r.totalSize, 0u);
  EXPECT_EQ(r.startStamp, 0u);
  EXPECT_EQ(r.endStamp, 0u);
  EXPECT_EQ(r.parts[1].size, 0u);
  ASSERT_EQ(reader.Read(0, 100, &bytes), md::kReadDone);
  EXPECT_EQ(bytes, std::vector<uint8_t>(100, 0x42));
  EXPECT_EQ(md::TotalSize(&r), 3000u + test::fs::file_size(dir / "clip.001.vob"));
  EXPECT_EQ(reader.Reset(), 0);
}

// A file whose status cannot be read has the key 00000000 and resets its
// reader at every call.
TEST(SegmentReader, AnUnreadableFileResetsEveryTime) {
  test::TempDir dir;
  const std::string missing = (dir / "gone.mpg").string();
  char key[md::kIdentityChars];
  EXPECT_FALSE(md::MakeFileIdentity(missing.c_str(), key));
  EXPECT_EQ(std::string(key), missing + "00000000");
  Reader reader(dir / "gone.mpg");
  EXPECT_EQ(reader.reset(), 1);
  EXPECT_EQ(reader.Reset(), 1);
  std::vector<uint8_t> bytes;
  EXPECT_EQ(reader.Read(0, 10, &bytes), md::kReadEndOfData);

  test::WriteFile(dir / "here.mpg", std::vector<uint8_t>(10, 1));
  ASSERT_TRUE(md::MakeFileIdentity((dir / "here.mpg").c_str(), key));
  const std::string k(key);
  EXPECT_EQ(k.substr(0, k.size() - 8), (dir / "here.mpg").string());
  EXPECT_EQ(k.find_first_not_of("0123456789ABCDEF", k.size() - 8), std::string::npos);
}

// A name must fit every buffer it is copied into, with the part number of
// every part name: longer ones are refused and change nothing.
TEST(SegmentReader, NamesTooLongForTheBuffersAreRefused) {
  test::TempDir dir;
  const std::string folder = dir.path().string() + "/";
  const auto named = [&](size_t length) { return folder + std::string(length - folder.size() - 4, 'n') + ".mpg"; };
  EXPECT_TRUE(md::SegmentNameFits(named(255).c_str()));
  EXPECT_FALSE(md::SegmentNameFits(named(256).c_str()));
  EXPECT_FALSE(md::SegmentNameFits(nullptr));
  const std::string tooLong = named(1000);
  auto r = std::make_unique<md::SegmentReader>();
  *r = md::SegmentReader{};
  EXPECT_EQ(md::ResetReaderIfChanged(r.get(), tooLong.c_str(), nullptr), -1);
  EXPECT_EQ(r->identity[0], 0);
  EXPECT_EQ(r->partPath[0], 0);
}

}  // namespace
