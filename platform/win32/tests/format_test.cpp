// MulDiv, wsprintf and the lstr string routines.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "win32/win32.h"

namespace {

TEST(MulDiv, RoundsHalvesAwayFromZeroAndReportsOverflow) {
  struct Case {
    int a, b, c, expected;
  } cases[] = {
      {7, 1, 2, 4},
      {-7, 1, 2, -4},
      {7, -1, 2, -4},
      {-7, -1, -2, -4},
      {5, 1, 3, 2},     // 1.67
      {4, 1, 3, 1},     // 1.33
      {-5, 1, 3, -2},
      {1, 1, 0, -1},    // zero divisor
      {0, 5, 0, -1},
      {0, 12345, 7, 0},
      {INT_MAX, INT_MAX, INT_MAX, INT_MAX},
      {INT_MAX, 2, 1, -1},            // overflow
      {INT_MIN, 1, 1, INT_MIN},
      {INT_MIN, -1, 1, -1},           // 2^31 overflows
      {INT_MIN, INT_MIN, INT_MIN, INT_MIN},
      {65536, 65536, 4, 1073741824},  // 64-bit intermediate
      {3000000, 1000, 1, -1},         // 3e9 overflows
      {-3000000, 1000, 1, -1},
      {1000000, 3000, 2000, 1500000},
      {352, 1001, 30000, 12},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(MulDiv(k.a, k.b, k.c), k.expected) << k.a << "*" << k.b << "/" << k.c;
  }
}

// Passes its arguments on as a va_list, so they must match the format exactly. The buffer is
// larger than the 1024 bytes at which output stops, and the returned count must leave out the
// terminator.
std::string Format(const char* format, ...) {
  char buffer[1100];
  va_list args;
  va_start(args, format);
  int n = wvsprintfA(buffer, format, args);
  va_end(args);
  EXPECT_EQ(n, static_cast<int>(std::strlen(buffer)));
  return buffer;
}

TEST(Wsprintf, FormatsTheConversionsTheLibrariesUse) {
  const LONG negative = -42;
  const DWORD big = 0xDEADBEEF;
  EXPECT_EQ(Format("%d|%i|%u", -5, 17, 4000000000u), "-5|17|4000000000");
  EXPECT_EQ(Format("%ld|%lu|%lX|%lx", negative, big, big, big), "-42|3735928559|DEADBEEF|deadbeef");
  EXPECT_EQ(Format("%08lX|%8x|%-6d|", big >> 8, 255u, 12), "00DEADBE|      ff|12    |");
  // A minus sign overrides the zero flag, so "%-05d" pads with spaces on the right. A width never
  // shortens: 12345 keeps all its digits in "%3d".
  EXPECT_EQ(Format("%05d|%-05d|%3d", -12, -12, 12345), "-0012|-12  |12345");
  // A precision sets the least number of digits, and "#" adds no prefix to zero.
  EXPECT_EQ(Format("%.3d|%#x|%#X|%#x", 7, 255u, 255u, 0u), "007|0xff|0XFF|0");
  EXPECT_EQ(Format("%s|%10s|%-4s|%.2s", "abc", "right", "l", "cut"), "abc|     right|l   |cu");
  EXPECT_EQ(Format("%c%c|%3c|%%|100%%", 'o', 'k', 'x'), "ok|  x|%|100%");
  // The h modifier keeps the low 16 bits: 70000 - 65536 is 4464.
  EXPECT_EQ(Format("%hd|%hu", 70000, 70000), "4464|4464");
  EXPECT_EQ(Format("%I64d|%I64u", -5000000000LL, 5000000000ULL), "-5000000000|5000000000");
  EXPECT_EQ(Format("%s", static_cast<const char*>(nullptr)), "(null)");
  EXPECT_EQ(Format("%4d/%2d/%2d %2d:%02d:%02d:%03d\t", 2026, 1, 9, 7, 5, 3, 9), "2026/ 1/ 9  7:05:03:009\t");
  EXPECT_EQ(Format("%s%s%ld.tmp", "/tmp/", "ENC", LONG(12)), "/tmp/ENC12.tmp");
  EXPECT_EQ(Format("%s.%03d.%s", "movie", 7, "mpg"), "movie.007.mpg");
}

TEST(Wsprintf, OutputStopsAt1024Bytes) {
  std::string longText(2000, 'y');
  char buffer[1100];
  // The fill makes a write past the limit visible, since an untouched byte still holds 'z'.
  std::memset(buffer, 'z', sizeof(buffer));
  // Of 4000 characters 1023 are kept, and the terminator takes the last of the 1024 bytes.
  EXPECT_EQ(wsprintfA(buffer, "%s%s", longText.c_str(), longText.c_str()), 1023);
  EXPECT_EQ(std::strlen(buffer), 1023u);
  EXPECT_EQ(buffer[1024], 'z');  // nothing written past the limit
}

TEST(Lstr, StringRoutines) {
  char buffer[32];
  EXPECT_EQ(lstrcpy(buffer, "Qz1"), buffer);
  lstrcat(buffer, "Video");
  EXPECT_STREQ(buffer, "Qz1Video");
  EXPECT_EQ(lstrlen(buffer), 8);
  EXPECT_EQ(lstrlen(nullptr), 0);
  // The count includes the terminator, so 4 leaves room for three characters.
  lstrcpyn(buffer, "abcdef", 4);
  EXPECT_STREQ(buffer, "abc");
  struct Case {
    const char *a, *b;
    // Expected results with and without regard to case. They are compared as exact values, so the
    // routines must return -1, 0 or 1 and not just the right sign.
    int exact, folded;
  } cases[] = {
      {"abc", "abc", 0, 0}, {"ABC", "abc", -1, 0}, {"abc", "abd", -1, -1},
      {"b", "A", 1, 1},     {"ab", "abc", -1, -1}, {"", "", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lstrcmp(c.a, c.b), c.exact) << c.a << " " << c.b;
    EXPECT_EQ(lstrcmpi(c.a, c.b), c.folded) << c.a << " " << c.b;
  }
}

}  // namespace
