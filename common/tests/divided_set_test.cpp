/*
 * Tests divided sets on real files in a temporary folder: opening, extending, seeking and reading,
 * with the failure results of each step. The parts hold bytes computed from their offset and a
 * salt, so a value read back shows whether the right part and offset were reached. Each set keeps
 * a current position that reads and seeks move, so the order of the calls within a test matters.
 */
#include "common/divided_set.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>

#include <string>
#include <vector>

#include "peers.h"

namespace {

namespace fs = std::filesystem;
using orv::test::TempDir;

// A part of `size` bytes whose byte i is (i + salt) & 0xFF.
void WritePart(const fs::path& file, size_t size, int salt) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i + size_t(salt));
  orv::test::WriteFile(file, bytes);
}

// Three parts starting at 0, 1000 and 1500, 1800 bytes in all. The salt equals the part number, so
// equal offsets in different parts hold different bytes.
struct ClipSet {
  TempDir dir{"divided"};
  ClipSet() {
    WritePart(dir / "clip.mpg", 1000, 0);
    WritePart(dir / "clip.001.mpg", 500, 1);
    WritePart(dir / "clip.002.mpg", 300, 2);
  }
  std::string Name(const char* n) const { return (dir / n).string(); }
};

// Expects success even when fewer than count bytes are left; the vector shrinks to what was read,
// so callers see a short read by its size.
std::vector<uint8_t> ReadAll(orv::DividedSet* set, DWORD count) {
  std::vector<uint8_t> out(count);
  DWORD got = 0;
  EXPECT_EQ(orv::DividedSetRead(set, out.data(), count, &got), 1);
  out.resize(got);
  return out;
}

TEST(DividedSet, OpensTheNumberedPartsThatFollowTheFirst) {
  ClipSet c;
  // Starts at a value other than 0 to show that a successful open clears it.
  DWORD error = 99;
  orv::DividedSet* set = orv::OpenDividedSet(c.Name("clip.mpg").c_str(), orv::kNoSizeLimit, &error);
  ASSERT_NE(set, orv::DividedSetFailed());
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(set->partCount, 3);
  EXPECT_EQ(set->firstPart, 0);
  EXPECT_EQ(orv::DividedSetSize(set), 1800u);
  EXPECT_EQ(set->parts[2].start, 1500u);
  EXPECT_EQ(orv::DividedSetPartAt(set, 999), 0u);
  EXPECT_EQ(orv::DividedSetPartAt(set, 1000), 1u);
  // A position beyond the 1800 bytes belongs to the last part.
  EXPECT_EQ(orv::DividedSetPartAt(set, 5000), 2u);
  // A read across the end of part 0 goes on at the start of part 1.
  EXPECT_EQ(orv::DividedSetSeek(set, 990, orv::kSetFromStart), 990u);
  const std::vector<uint8_t> got = ReadAll(set, 20);
  ASSERT_EQ(got.size(), 20u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(got[size_t(i)], uint8_t(990 + i));
  // Part 1 has salt 1, so its byte i is i + 1.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(got[size_t(10 + i)], uint8_t(i + 1));
  // From the current position, and from the last byte.
  EXPECT_EQ(orv::DividedSetSeek(set, 100, orv::kSetFromCurrent), 1110u);
  // The read of 20 ended at 1010, and 100 more gives 1110: offset 110 of part 1, whose value is
  // 111.
  EXPECT_EQ(ReadAll(set, 1)[0], uint8_t(110 + 1));
  EXPECT_EQ(orv::DividedSetSeek(set, 0, orv::kSetFromLastByte), 1799u);
  // 1799 is offset 299 of part 2, so one byte is left: 301 & 0xFF = 45.
  EXPECT_EQ(ReadAll(set, 10), std::vector<uint8_t>{uint8_t(299 + 2)});  // short at the end: success
  // A move to before the start stops at 0.
  EXPECT_EQ(orv::DividedSetSeek(set, -5000, orv::kSetFromCurrent), 0u);
  EXPECT_EQ(orv::CloseDividedSet(set), 1);
}

// Parts 0 and 1 lie in the same folder but are not joined, while firstName still gives the name of
// the set's first file.
TEST(DividedSet, ANumberedNameIsASetOfThatPartAlone) {
  ClipSet c;
  DWORD error = 0;
  orv::DividedSet* set = orv::OpenDividedSet(c.Name("clip.002.mpg").c_str(), orv::kNoSizeLimit, &error);
  ASSERT_NE(set, orv::DividedSetFailed());
  EXPECT_EQ(set->partCount, 1);
  EXPECT_EQ(set->firstPart, 2);
  EXPECT_EQ(std::string(set->firstName), c.Name("clip.mpg"));
  EXPECT_EQ(orv::DividedSetSize(set), 300u);
  orv::CloseDividedSet(set);
}

TEST(DividedSet, SizeLimitAndExtension) {
  ClipSet c;
  DWORD error = 0;
  orv::DividedSet* set = orv::OpenDividedSet(c.Name("clip.mpg").c_str(), 1, &error);
  ASSERT_NE(set, orv::DividedSetFailed());
  // Part 0 alone, with 1000 bytes, already passes the limit of 1, so no further part is opened.
  EXPECT_EQ(set->partCount, 1);
  // The new parts count against the limit on their own: part 1 reaches 400.
  set = orv::ExtendDividedSet(set, 400, &error);
  ASSERT_NE(set, orv::DividedSetFailed());
  EXPECT_EQ(set->partCount, 2);
  EXPECT_EQ(orv::DividedSetSize(set), 1500u);
  // Extending returns the set to use from then on, so the result replaces the old pointer.
  set = orv::ExtendDividedSet(set, orv::kNoSizeLimit, &error);
  EXPECT_EQ(set->partCount, 3);
  EXPECT_EQ(set->parts[2].start, 1500u);
  // Nothing after the last part: the set stays as it was.
  EXPECT_EQ(orv::ExtendDividedSet(set, orv::kNoSizeLimit, &error), orv::DividedSetFailed());
  // The failed result was only compared, not stored in set, which still points to the open set
  // used and closed below.
  EXPECT_EQ(error, DWORD(orv::kSetCannotOpen));
  EXPECT_EQ(set->partCount, 3);
  orv::CloseDividedSet(set);
}

TEST(DividedSet, OpenFailuresAndNoSet) {
  TempDir dir("divided");
  DWORD error = 0;
  EXPECT_EQ(orv::OpenDividedSet((dir / "none.mpg").c_str(), orv::kNoSizeLimit, &error), orv::DividedSetFailed());
  EXPECT_EQ(error, DWORD(orv::kSetCannotOpen));
  // Eight digits are one more than SplitPartName takes as a part number, so they stay in the base.
  WritePart(dir / "clip.12345678.mpg", 10, 0);
  orv::DividedSet* set = orv::OpenDividedSet((dir / "clip.12345678.mpg").c_str(), orv::kNoSizeLimit, &error);
  ASSERT_NE(set, orv::DividedSetFailed());
  EXPECT_EQ(std::string(set->base), (dir / "clip.12345678").string());
  EXPECT_EQ(set->partCount, 1);
  orv::CloseDividedSet(set);
  // Without a set, closing succeeds, size and seek give 0, and the part lookup gives all bits set.
  EXPECT_EQ(orv::CloseDividedSet(nullptr), 1);
  EXPECT_EQ(orv::DividedSetSize(nullptr), 0u);
  EXPECT_EQ(orv::DividedSetPartAt(nullptr, 0), 0xFFFFFFFFu);
  EXPECT_EQ(orv::DividedSetSeek(nullptr, 5, 0), 0u);
  // Starts at 7 to show that the failed call writes 0.
  uint64_t size = 7;
  EXPECT_EQ(orv::FileSize64((dir / "none.mpg").c_str(), &size), 0);
  EXPECT_EQ(size, 0u);
}

// A sparse first part of 5 GiB: positions past 4 GiB, also reached from
// the current position, land on the right bytes.
TEST(DividedSet, SeeksAndReadsAcrossASparsePartLargerThan4GiB) {
  TempDir dir("divided");
  const uint64_t big = (uint64_t{5} << 30) + 7;
  const fs::path first = dir / "big.mpg";
  {
    const int fd = ::open(first.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const uint8_t mark[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    ASSERT_EQ(::pwrite(fd, mark, 4, off_t((uint64_t{1} << 32) + 16)), 4);
    // Extends the file without writing data, so every byte outside the mark reads as zero.
    ASSERT_EQ(::ftruncate(fd, off_t(big)), 0);
    ::close(fd);
  }
  WritePart(dir / "big.001.mpg", 64, 0);
  uint64_t size = 0;
  EXPECT_EQ(orv::FileSize64(first.c_str(), &size), 1);
  EXPECT_EQ(size, big);
  DWORD error = 0;
  orv::DividedSet* set = orv::OpenDividedSet(first.c_str(), orv::kNoSizeLimit, &error);
  ASSERT_NE(set, orv::DividedSetFailed());
  EXPECT_EQ(orv::DividedSetSize(set), big + 64);
  EXPECT_EQ(orv::DividedSetSeek(set, int64_t(uint64_t{1} << 32), orv::kSetFromStart), uint64_t{1} << 32);
  EXPECT_EQ(orv::DividedSetSeek(set, 16, orv::kSetFromCurrent), (uint64_t{1} << 32) + 16);
  // A position cut to 32 bits would land at offset 16, where the bytes are zero, and miss the
  // mark.
  EXPECT_EQ(ReadAll(set, 4), (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
  EXPECT_EQ(orv::DividedSetSeek(set, int64_t(big - 2), orv::kSetFromStart), big - 2);
  // The first two zeros end part 0; the 0 and 1 after them are the first bytes of part 1, written
  // with salt 0.
  EXPECT_EQ(ReadAll(set, 4), (std::vector<uint8_t>{0, 0, 0, 1}));
  // A move of 0 reports the position: big - 2 plus the 4 bytes read.
  EXPECT_EQ(orv::DividedSetSeek(set, 0, orv::kSetFromCurrent), big + 2);
  orv::CloseDividedSet(set);
}

}  // namespace
