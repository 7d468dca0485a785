/*
 * Drives the profile calls against INI files in a temporary folder and compares both the values
 * read and the exact bytes left on disk. Tests build a file through WritePrivateProfileStringA or
 * write its text directly, then read it through the fixture's Get, the integer call or ReadText.
 * They rely on a write being visible to the next read with no flush between them. The
 * write-failure hook and the current folder outlast a single call, so the tests that change them
 * put them back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "temp_folder.h"
#include "win32/win32.h"

namespace {

// Returns the bytes unchanged, so a comparison can tell \r\n from \n. A file that cannot be opened
// gives an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Profile : public ::testing::Test {
 protected:
  TempFolder dir;
  // Built from dir, which must stay declared above it because members are initialized in
  // declaration order.
  std::string ini = dir / "settings.ini";
  std::string Get(const char* section, const char* key, const char* def = "dflt", DWORD size = 256) {
    char buf[256];
    // With no zero byte left in the buffer, strlen agrees with n only if the call itself wrote the
    // terminator there. The size passed in must not exceed the 256 bytes of buf.
    memset(buf, 'x', sizeof buf);
    DWORD n = GetPrivateProfileStringA(section, key, def, buf, size, ini.c_str());
    EXPECT_EQ(n, strlen(buf));
    return std::string(buf, n);
  }
};

TEST_F(Profile, ValuesRoundTripWithoutRegardToCase) {
  ASSERT_TRUE(WritePrivateProfileStringA("MPEG Video Param", "BitRate", "6000000", ini.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("MPEG Video Param", "Width", "720", ini.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("MPEG Audio Param", "BitRate", "224", ini.c_str()));
  // Matches the first write despite the other case: the line is replaced in place and takes the
  // new spelling of the key, while the section header keeps its old one.
  ASSERT_TRUE(WritePrivateProfileStringA("mpeg video PARAM", "bitrate", "8000000", ini.c_str()));
  EXPECT_EQ(ReadText(ini),
            "[MPEG Video Param]\r\nbitrate=8000000\r\nWidth=720\r\n\r\n[MPEG Audio Param]\r\nBitRate=224\r\n");
  EXPECT_EQ(Get("MPEG VIDEO PARAM", "BITRATE"), "8000000");
  EXPECT_EQ(GetPrivateProfileIntA("MPEG Video Param", "Width", -1, ini.c_str()), 720u);
  EXPECT_EQ(GetPrivateProfileIntA("MPEG Audio Param", "BitRate", -1, ini.c_str()), 224u);
  EXPECT_EQ(GetPrivateProfileIntA("MPEG Audio Param", "Missing", -1, ini.c_str()), UINT(-1));
  EXPECT_EQ(Get("MPEG Audio Param", "Missing", "fallback  "), "fallback");  // default loses trailing blanks
  EXPECT_EQ(Get("None", "None", nullptr), "");
}

TEST_F(Profile, ReadsHandWrittenFiles) {
  std::ofstream(ini) << "; a comment\n[DEBUG]\n  dwLogMode = 2  \nquoted=\"  spaced  \"\nsingle='x'\nhalf=\"y\n"
                        "hex=0x1F\nneg=-5\ntext=12abc\nword=abc\n[Other]\nk=v\n";
  EXPECT_EQ(Get("debug", "DWLOGMODE"), "2");
  EXPECT_EQ(Get("DEBUG", "quoted"), "  spaced  ");
  EXPECT_EQ(Get("DEBUG", "single"), "x");
  // Quotes come off only as a matching pair, so a lone opening quote stays part of the value.
  EXPECT_EQ(Get("DEBUG", "half"), "\"y");
  struct IntCase {
    const char* key;
    UINT value;
  } ints[] = {{"dwLogMode", 2}, {"hex", 0x1F}, {"neg", UINT(-5)}, {"text", 12}, {"word", 0}, {"none", 77}};
  // The default 77 stands for a missing key only. A key that is there but has no leading number
  // gives 0, and 12abc gives 12.
  for (const auto& c : ints) EXPECT_EQ(GetPrivateProfileIntA("DEBUG", c.key, 77, ini.c_str()), c.value) << c.key;
  EXPECT_EQ(Get("Other", "k"), "v");
  // A file saved with a UTF-8 mark keeps it and its first section.
  std::ofstream(ini) << "\xEF\xBB\xBF[First]\nk=\xE6\x97\xA5\n";
  EXPECT_EQ(Get("First", "k"), "\xE6\x97\xA5");
  ASSERT_TRUE(WritePrivateProfileStringA("First", "n", "1", ini.c_str()));
  std::ifstream in(ini, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "\xEF\xBB\xBF[First]\nk=\xE6\x97\xA5\nn=1\n");
  EXPECT_EQ(Get("DEBUG", "k"), "dflt");  // keys belong to their section
}

TEST_F(Profile, ListsAndCutValues) {
  std::ofstream(ini) << "[A]\nk1=v\nk2=w\n[B]\n[C]\nx=1\n";
  char buf[64];
  DWORD n = GetPrivateProfileStringA(nullptr, nullptr, "", buf, sizeof buf, ini.c_str());
  // Each name ends in a zero byte and one more closes the list. The count leaves out that last
  // one: three names of one letter give n = 6, and n + 1 = 7 bytes are compared.
  EXPECT_EQ(std::string(buf, n + 1), std::string("A\0B\0C\0", 7));
  n = GetPrivateProfileStringA("a", nullptr, "", buf, sizeof buf, ini.c_str());
  EXPECT_EQ(std::string(buf, n + 1), std::string("k1\0k2\0", 7));
  // A cut list ends with two terminators and returns size - 2.
  n = GetPrivateProfileStringA("A", nullptr, "", buf, 5, ini.c_str());
  // The whole list needs 7 bytes. With 5, k2 is dropped and the rest of the buffer is zeroed,
  // which leaves k1 and its terminator as the 3 bytes counted.
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(std::string(buf, 5), std::string("k1\0\0\0", 5));
  // A cut value returns size - 1.
  EXPECT_EQ(Get("C", "x", "", 1), "");
  std::ofstream(ini) << "[A]\nlong=abcdefgh\n";
  EXPECT_EQ(Get("A", "long", "", 4), "abc");
  // A missing file gives the default or an empty list.
  ini = dir / "none.ini";
  EXPECT_EQ(Get("A", "long"), "dflt");
  n = GetPrivateProfileStringA(nullptr, nullptr, "", buf, sizeof buf, ini.c_str());
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(buf[0], '\0');
}

TEST_F(Profile, NullKeyOrValueDeletes) {
  std::ofstream(ini) << "[Keep]\na=1\n\n[Drop]\nb=2\nc=3\n\n[Last]\nd=4\n";
  // A mode that a newly created file would not get under a common umask, so a write that lost the
  // old mode would show below.
  chmod(ini.c_str(), 0600);
  ASSERT_TRUE(WritePrivateProfileStringA("Keep", "a", nullptr, ini.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("drop", nullptr, nullptr, ini.c_str()));
  // Deleting a key that is not there counts as success.
  ASSERT_TRUE(WritePrivateProfileStringA("Keep", "missing", nullptr, ini.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("Last", "e", "5", ini.c_str()));
  // The blank line after Drop went with its section, and the one after Keep stayed. The new key
  // follows the last line of its own section.
  EXPECT_EQ(ReadText(ini), "[Keep]\n\n[Last]\nd=4\ne=5\n");  // the file's own line ends stay
  struct stat st;
  ASSERT_EQ(stat(ini.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // and so does its mode
  EXPECT_EQ(Get("Drop", "b"), "dflt");
  EXPECT_FALSE(WritePrivateProfileStringA(nullptr, "k", "v", ini.c_str()));
  // The missing folder is not created for the file; the write fails instead.
  EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "v", (dir / "nodir/x.ini").c_str()));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
}

TEST_F(Profile, TheTestHookFailsTheChosenWritesAndKeepsTheFile) {
  std::ofstream(ini) << "[Video]\r\nBitRate=6000000\r\n";
  const std::string before = ReadText(ini);
  struct Case {
    const char* failSection;
    const char* failKey;
    const char* section;
    const char* key;
    const char* value;
    bool fails;
  } cases[] = {
      {"Video", "MaxBitRate", "VIDEO", "maxbitrate", "1", true},  // without regard to case
      {"Video", "MaxBitRate", "Video", "MaxBitRate", nullptr, true},  // a deletion too
      {"Video", "MaxBitRate", "Video", "BitRate", "1", false},
      {"Video", "MaxBitRate", "Audio", "MaxBitRate", "1", false},
      {"Video", nullptr, "Video", "Anything", "1", true},
      {"Video", nullptr, "Video", nullptr, nullptr, true},  // the section's deletion
      {nullptr, nullptr, "Video", "MaxBitRate", "1", false},  // cleared
  };
  // A null failKey makes all writes to the section fail, and a null failSection switches the hook
  // off.
  for (const Case& c : cases) {
    OrvFailProfileWrites(c.failSection, c.failKey);
    // Clears the error of the case before, so the code checked below must come from this write.
    SetLastError(0);
    BOOL ok = WritePrivateProfileStringA(c.section, c.key, c.value, ini.c_str());
    EXPECT_EQ(ok, c.fails ? FALSE : TRUE) << c.section << "/" << (c.key ? c.key : "(section)");
    if (c.fails) {
      EXPECT_EQ(GetLastError(), DWORD(ERROR_WRITE_FAULT));
      EXPECT_EQ(ReadText(ini), before);
    }
    std::ofstream(ini, std::ios::binary) << before;  // each case starts from the same file
  }
  // The hook would otherwise stay set for later tests in this process.
  OrvFailProfileWrites(nullptr, nullptr);
}

TEST_F(Profile, NamesWithoutFolderLieBesideTheCallingLibrary) {
  char exe[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, exe, MAX_PATH);
  std::string exeFolder(OrvPathFolder(std::string(exe, n)));
  // The copy puts the library in a folder other than the program's, so the place where the INI
  // file turns up shows which of the two was used. The calls must go through the library's own
  // exports, since the result depends on the caller.
  ASSERT_TRUE(CopyFileA((exeFolder + "OrvTestState.dll").c_str(), (dir / "Reader.dll").c_str(), FALSE));
  HMODULE h = LoadLibraryA((dir / "Reader.dll").c_str());
  ASSERT_NE(h, nullptr);
  auto write = reinterpret_cast<BOOL (*)(LPCSTR, LPCSTR, LPCSTR, LPCSTR)>(
      reinterpret_cast<void*>(GetProcAddress(h, "StateWriteProfile")));
  auto read = reinterpret_cast<DWORD (*)(LPCSTR, LPCSTR, LPSTR, DWORD, LPCSTR)>(
      reinterpret_cast<void*>(GetProcAddress(h, "StateReadProfile")));
  ASSERT_TRUE(write && read);
  ASSERT_TRUE(write("DEBUG", "Level", "3", "orvtest.ini"));
  EXPECT_EQ(ReadText(dir / "orvtest.ini"), "[DEBUG]\r\nLevel=3\r\n");
  char buf[16];
  EXPECT_EQ(read("DEBUG", "Level", buf, sizeof buf, "orvtest.ini"), 1u);
  EXPECT_STREQ(buf, "3");
  FreeLibrary(h);

  // ".\name" is the current folder.
  char cwd[MAX_PATH];
  // The current folder belongs to the whole process, so it is saved here and set back at the end.
  GetCurrentDirectoryA(MAX_PATH, cwd);
  ASSERT_TRUE(SetCurrentDirectoryA(dir.path().c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k", "here", ".\\local.ini"));
  EXPECT_EQ(ReadText(dir / "local.ini"), "[S]\r\nk=here\r\n");
  // The text "here" has no digits and gives 0; the default 9 would mean that the key was not
  // found.
  EXPECT_EQ(GetPrivateProfileIntA("S", "k", 9, "./local.ini"), 0u);
  ASSERT_TRUE(SetCurrentDirectoryA(cwd));
}

}  // namespace
