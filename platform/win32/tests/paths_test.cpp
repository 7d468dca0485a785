/*
 * Runs the path helpers over tables of literal inputs and expected results, so a new case is one
 * more row. Normalizing drops the drive or share and turns backslashes into forward slashes; the
 * split helpers leave the text as it is and cut pieces out of it; joining gives a normalized
 * result.
 */
#include <gtest/gtest.h>

#include "win32/paths.h"

namespace {

struct NormalizeCase {
  const char* in;
  const char* out;
};

TEST(Paths, NormalizeTurnsWindowsPathsIntoPosixOnes) {
  const NormalizeCase cases[] = {
      {"a\\b\\c.prm", "a/b/c.prm"},
      {"C:\\work\\out.mpg", "/work/out.mpg"},
      {"c:/work/out.mpg", "/work/out.mpg"},
      {"C:out.mpg", "out.mpg"},
      {"C:", "."},
      {"\\\\server\\share\\dir\\f.mpg", "/dir/f.mpg"},
      {"\\\\server\\share", "/"},
      {"//tmp/x", "/tmp/x"},  // a POSIX path, not a UNC prefix
      {"/tmp//a\\\\b/", "/tmp/a/b/"},
      {".\\local.ini", "./local.ini"},
      {"..\\up\\f", "../up/f"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(OrvNormalizePath(c.in), c.out) << c.in;
}

struct SplitCase {
  const char* path;
  // Length of the drive or share part without the separator after it: \\srv\share gives 2+3+1+5 =
  // 11.
  size_t prefix;
  bool absolute;
  // A bare drive counts as a folder, though not as an absolute path: C:name.ini gives C: and
  // name.ini.
  bool hasFolder;
  const char* folder;
  const char* file;
  // Taken from the last dot of the file name; a leading dot starts none, so .hidden has no
  // extension.
  const char* ext;
};

TEST(Paths, SplitAcceptsBothSeparatorsAndPrefixes) {
  const SplitCase cases[] = {
      {"C:\\dir\\sub\\name.ext", 2, true, true, "C:\\dir\\sub\\", "name.ext", ".ext"},
      {"dir/sub\\name", 0, false, true, "dir/sub\\", "name", ""},
      {"name.tar.gz", 0, false, false, "", "name.tar.gz", ".gz"},
      {".hidden", 0, false, false, "", ".hidden", ""},
      {"C:name.ini", 2, false, true, "C:", "name.ini", ".ini"},
      {"\\\\srv\\share\\f.x", 11, true, true, "\\\\srv\\share\\", "f.x", ".x"},
      {"/abs/dir/", 0, true, true, "/abs/dir/", "", ""},
      {"dir.d/file", 0, false, true, "dir.d/", "file", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(OrvPathPrefixLength(c.path), c.prefix);
    EXPECT_EQ(OrvPathIsAbsolute(c.path), c.absolute);
    EXPECT_EQ(OrvPathHasFolder(c.path), c.hasFolder);
    EXPECT_EQ(OrvPathFolder(c.path), c.folder);
    EXPECT_EQ(OrvPathFileName(c.path), c.file);
    EXPECT_EQ(OrvPathExtension(c.path), c.ext);
  }
}

TEST(Paths, JoinWritesForwardSlashes) {
  EXPECT_EQ(OrvPathJoin("C:\\out\\", "a.mpg"), "/out/a.mpg");
  EXPECT_EQ(OrvPathJoin("dir", "sub\\a.mpg"), "dir/sub/a.mpg");
  EXPECT_EQ(OrvPathJoin("", "a.mpg"), "a.mpg");
  EXPECT_EQ(OrvPathJoin("dir", "/abs/a.mpg"), "/abs/a.mpg");
  EXPECT_EQ(OrvPathJoin("dir/", "x"), "dir/x");
}

}  // namespace
