// The common file dialogs, answered by the test hook.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "ui_test_support.h"

namespace {

// Each case sets what the hook answers and the flags and buffer size of the call, then checks the
// result, the error code and, on success, the name and its offsets. Refused names give FALSE with
// error 0, just like a cancel; only the small buffer reports an error.
TEST(FileDialogs, TheHookChoosesOrCancels) {
  // mkdtemp writes the final name over the X's, so this has to be an array that can be changed.
  char folder[] = "/tmp/orvui.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string existing = std::string(folder) + "/CLIP.M2P";
  std::ofstream(existing) << "x";
  struct Case {
    const char* what;
    std::optional<std::string> answer;
    DWORD flags;
    DWORD bufferSize;
    BOOL result;
    DWORD error;
    // Positions in the full path, checked only on success. "C:\work\name" has its name at 8 and,
    // lacking an extension, gives 12, the position of the closing zero.
    WORD offset, extension;
  } cases[] = {
      {"cancel", std::nullopt, 0, 260, FALSE, 0, 0, 0},
      {"a file that exists", existing, OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST, 260, TRUE, 0,
       WORD(strlen(folder) + 1), WORD(existing.size() - 3)},
      {"a missing file that must exist", std::string(folder) + "/none.mpg", OFN_FILEMUSTEXIST, 260, FALSE, 0, 0, 0},
      {"a new file in a missing folder", std::string(folder) + "/no/x.prm", OFN_PATHMUSTEXIST, 260, FALSE, 0, 0, 0},
      {"a new file", std::string("a.prm"), 0, 260, TRUE, 0, 0, 2},
      {"a name without extension", std::string("C:\\work\\name"), 0, 260, TRUE, 0, 8, 12},
      {"a buffer too small", existing, 0, 8, FALSE, FNERR_BUFFERTOOSMALL, 0, 0},
  };
  for (const Case& c : cases) {
    // Set only inside the hook, so it also proves that the hook was asked in the cases that fail.
    bool sawSave = false;
    OrvSetFileDialogHook([&](OPENFILENAMEA* ofn, bool save) {
      // The comparison stops at the first zero, so it sees just the first description of the
      // filter list.
      EXPECT_STREQ(ofn->lpstrFilter, "Parameter File(*.prm)");
      sawSave = save;
      return c.answer;
    });
    char file[260] = "";
    char title[64] = "";
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    // The list ends with two zeros: the one written here and the one that closes the literal.
    ofn.lpstrFilter = "Parameter File(*.prm)\0*.PRM\0All Files(*.*)\0*.*\0";
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = c.bufferSize;
    ofn.lpstrFileTitle = title;
    ofn.nMaxFileTitle = sizeof title;
    ofn.Flags = c.flags;
    testing::internal::CaptureStderr();
    EXPECT_EQ(GetSaveFileNameA(&ofn), c.result) << c.what;
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(sawSave) << c.what;
    EXPECT_EQ(CommDlgExtendedError(), c.error) << c.what;
    if (c.result) {
      EXPECT_EQ(std::string(file), *c.answer) << c.what;
      EXPECT_EQ(ofn.nFileOffset, c.offset) << c.what;
      EXPECT_EQ(ofn.nFileExtension, c.extension) << c.what;
      EXPECT_EQ(std::string(title), c.answer->substr(c.offset)) << c.what;
    }
  }
  // The last hook holds references to locals of the loop, so it must not stay set after it.
  OrvSetFileDialogHook(nullptr);
  char file[16] = "";
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof file;
  EXPECT_FALSE(GetOpenFileNameA(&ofn)) << "no hook: cancelled";
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  // A wrong structure size also returns FALSE; the error code is what tells it from a cancel.
  ofn.lStructSize = 12;
  EXPECT_FALSE(GetOpenFileNameA(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), DWORD(CDERR_STRUCTSIZE));
  // The file goes first, since rmdir removes only an empty folder.
  std::remove(existing.c_str());
  rmdir(folder);
}

}  // namespace
