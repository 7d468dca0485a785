/*
 * Checks how a path is split into base, extension, folder and part number, and how such a name is
 * put together again. Both directions are tested against tables of fixed names, then a formatted
 * name is split to show that the pieces survive.
 */
#include "common/part_name.h"

#include <gtest/gtest.h>

namespace {

struct SplitCase {
  const char* path;
  // The expected return value, 1 when a part number was found. It alone tells part 0 of
  // clip.000.mpg from a name without a number.
  int numbered;
  const char* base;
  const char* extension;
  const char* directory;
  long part;
};

TEST(PartName, SplitsBaseExtensionFolderAndPartNumber) {
  // A part is two to seven digits between two dots of the file name; anything else stays in the
  // base.
  const SplitCase cases[] = {
      {"C:\\clips\\clip.mpg", 0, "C:\\clips\\clip", "mpg", "C:\\clips", 0},
      {"/clips/clip.002.mpg", 1, "/clips/clip", "mpg", "/clips", 2},
      {"clip.01.mpg", 1, "clip", "mpg", "", 1},
      {"clip.1234567.mpg", 1, "clip", "mpg", "", 1234567},
      {"clip.12345678.mpg", 0, "clip.12345678", "mpg", "", 0},  // eight digits: no part
      {"clip.1.mpg", 0, "clip.1", "mpg", "", 0},                // one digit: no part
      {"clip.0a1.mpg", 0, "clip.0a1", "mpg", "", 0},
      {"clip.000.mpg", 1, "clip", "mpg", "", 0},
      {"/a/clip", 0, "/a/clip", "", "/a", 0},
      {"/a.b/clip", 0, "/a.b/clip", "", "/a.b", 0},           // a folder's dot is no extension
      {"/a.001/clip.mpg", 0, "/a.001/clip", "mpg", "/a.001", 0},
      {"/a/.hidden", 0, "/a/.hidden", "", "/a", 0},           // a leading dot alone
      {"/a/.001.mpg", 1, "/a/", "mpg", "/a", 1},
      {"clip.001", 0, "clip", "001", "", 0},                  // the part of a name without extension
      {"clip..mpg", 0, "clip.", "mpg", "", 0},
  };
  for (const SplitCase& c : cases) {
    // The fillers show that each output is written, even when its result is empty or 0.
    std::string base = "x", extension = "x", directory = "x";
    long part = -1;
    EXPECT_EQ(orv::SplitPartName(c.path, &base, &extension, &directory, &part), c.numbered) << c.path;
    EXPECT_EQ(base, c.base) << c.path;
    EXPECT_EQ(extension, c.extension) << c.path;
    EXPECT_EQ(directory, c.directory) << c.path;
    EXPECT_EQ(part, c.part) << c.path;
  }
  // Each output is optional; a null pointer is passed over.
  EXPECT_EQ(orv::SplitPartName("clip.05.mpg", nullptr, nullptr, nullptr, nullptr), 1);
}

TEST(PartName, FormatsPartsWithAndWithoutExtension) {
  EXPECT_EQ(orv::FormatPartName("/a/clip", "mpg", 0), "/a/clip.mpg");
  EXPECT_EQ(orv::FormatPartName("/a/clip", "mpg", 1), "/a/clip.001.mpg");
  // Three digits are a minimum width, so larger numbers are not cut.
  EXPECT_EQ(orv::FormatPartName("/a/clip", "mpg", 1000), "/a/clip.1000.mpg");
  EXPECT_EQ(orv::FormatPartName("/a/clip", "", 0), "/a/clip");
  EXPECT_EQ(orv::FormatPartName("/a/clip", "", 1), "/a/clip.001");
  EXPECT_EQ(orv::FormatPartName("clip", "m2v", 42, 5), "clip.00042.m2v");
  // Splitting a formatted part gives back its pieces.
  std::string base, extension;
  // The round trip needs an extension: /a/clip.001, formatted without one, would split with 001 as
  // its extension.
  long part = 0;
  EXPECT_EQ(orv::SplitPartName(orv::FormatPartName("/x/y", "vob", 17), &base, &extension, nullptr, &part), 1);
  EXPECT_EQ(base, "/x/y");
  EXPECT_EQ(extension, "vob");
  EXPECT_EQ(part, 17);
}

}  // namespace
