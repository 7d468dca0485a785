// Window surfaces and device contexts.
#include <gtest/gtest.h>

#include <cstring>

#include "ui/ui.h"

namespace {

// A parent window of the system's dialog class with a plain child.
struct ParentAndChild {
  // The parent has to be made first, since the child is created inside it. The child has no border
  // or caption, so its client area is as large as the size given here.
  ParentAndChild(int childWidth, int childHeight) {
    parent = CreateWindowExA(0, WC_DIALOG, "parent", WS_OVERLAPPED, 0, 0, 800, 600, nullptr, nullptr,
                             nullptr, nullptr);
    child = CreateWindowExA(0, "Static", "", WS_CHILD | WS_VISIBLE, 30, 40, childWidth, childHeight, parent,
                            nullptr, nullptr, nullptr);
  }
  ~ParentAndChild() {
    // A test may have destroyed the parent already. Destroying it takes the child along, so the
    // child needs no call of its own.
    if (IsWindow(parent)) DestroyWindow(parent);
  }
  HWND parent, child;
};

// Takes one child through the life of its surface: black at first, kept between calls, replaced on
// a new size, without pixels when empty, and gone with the window.
TEST(Surfaces, AChildsSurfaceHasItsClientSizeAndKeepsWhatIsDrawn) {
  ParentAndChild w(320, 240);
  ASSERT_NE(w.child, nullptr);
  EXPECT_EQ(GetParent(w.child), w.parent);
  RECT client{};
  ASSERT_TRUE(GetClientRect(w.child, &client));
  EXPECT_EQ(client.right, 320);
  EXPECT_EQ(client.bottom, 240);

  OrvSurface s{};
  ASSERT_TRUE(OrvGetWindowSurface(w.child, &s));
  ASSERT_NE(s.pixels, nullptr);
  EXPECT_EQ(s.width, 320);
  EXPECT_EQ(s.height, 240);
  // ASSERT stops at the first wrong pixel; EXPECT could report 76800 failures.
  for (int i = 0; i < s.width * s.height; ++i) ASSERT_EQ(s.pixels[i], 0u) << i;
  // Rows follow one another without padding, so pixel (x, y) is at x + y * width. This is the last
  // one, 76799, which shows that the whole area can be written.
  s.pixels[319 + 239 * 320] = 0x00FF8000u;

  OrvSurface again{};
  ASSERT_TRUE(OrvGetWindowSurface(w.child, &again));
  // The same address shows that the surface belongs to the window and is not a copy made for the
  // caller.
  EXPECT_EQ(again.pixels, s.pixels);
  EXPECT_EQ(again.pixels[319 + 239 * 320], 0x00FF8000u);

  // A new client size gives a new black surface of that size.
  ASSERT_TRUE(SetWindowPos(w.child, nullptr, 0, 0, 16, 8, SWP_NOMOVE | SWP_NOZORDER));
  // From here on the pixels are read through the new answer, as a pointer fetched before a change
  // of size no longer describes the window's surface.
  ASSERT_TRUE(OrvGetWindowSurface(w.child, &again));
  EXPECT_EQ(again.width, 16);
  EXPECT_EQ(again.height, 8);
  for (int i = 0; i < 16 * 8; ++i) ASSERT_EQ(again.pixels[i], 0u) << i;

  // An empty client area has no pixels; a window that is gone has no surface.
  ASSERT_TRUE(SetWindowPos(w.child, nullptr, 0, 0, 0, 5, SWP_NOMOVE | SWP_NOZORDER));
  // The call succeeds even though there is nothing to draw on, so a caller has to check the pixel
  // pointer as well as the result.
  ASSERT_TRUE(OrvGetWindowSurface(w.child, &again));
  EXPECT_EQ(again.pixels, nullptr);
  EXPECT_EQ(again.width, 0);
  ASSERT_TRUE(DestroyWindow(w.child));
  EXPECT_FALSE(OrvGetWindowSurface(w.child, &again));
  // The parent still exists here, so it is the null output pointer that is refused.
  EXPECT_FALSE(OrvGetWindowSurface(w.parent, nullptr));
}

// Colours come back unchanged, without rounding to a palette. A null context gives CLR_INVALID,
// while a null window given to GetDC means the screen.
TEST(DeviceContexts, HandlesComeForWindowsAndColoursMatchExactly) {
  ParentAndChild w(10, 10);
  HDC dc = GetDC(w.child);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(GetNearestColor(dc, 0x00FF00FF), 0x00FF00FFu);
  EXPECT_EQ(GetNearestColor(dc, 0x00123456), 0x00123456u);
  EXPECT_EQ(ReleaseDC(w.child, dc), 1);
  EXPECT_NE(GetDC(nullptr), nullptr);  // the screen
  EXPECT_EQ(GetNearestColor(nullptr, 0x00FF00FF), CLR_INVALID);
  ASSERT_TRUE(DestroyWindow(w.child));
  EXPECT_EQ(GetDC(w.child), nullptr);
  EXPECT_EQ(ReleaseDC(w.child, nullptr), 0);
}

// A 32-bit BI_RGB header for a w x h bitmap (negative h: top-down).
BITMAPINFO Rgb32Info(int w, int h) {
  // Starts zeroed, so the image size and the colour counts stay 0, which BI_RGB allows at 32 bits.
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

// The three drawings go to one 8 x 6 surface in turn, so later checks also show what earlier
// drawings left in place.
TEST(StretchDIBits, ScalesByNearestNeighbourIntoTheRectangleAndCutsToTheSurface) {
  ParentAndChild w(8, 6);
  HDC dc = GetDC(w.child);
  // A 2 x 2 picture as shown: A B over C D (rows in memory top-down).
  const uint32_t A = 0x00112233, B = 0x00445566, C = 0x00778899, D = 0x00AABBCC;
  const uint32_t topDown[4] = {A, B, C, D};
  const BITMAPINFO info = Rgb32Info(2, -2);
  // Doubled into 4 x 4 at (1, 1).
  EXPECT_EQ(StretchDIBits(dc, 1, 1, 4, 4, 0, 0, 2, 2, topDown, &info, DIB_RGB_COLORS, SRCCOPY), 2);
  OrvSurface s{};
  ASSERT_TRUE(OrvGetWindowSurface(w.child, &s));
  const uint32_t expected[6][8] = {
      {0, 0, 0, 0, 0, 0, 0, 0}, {0, A, A, B, B, 0, 0, 0}, {0, A, A, B, B, 0, 0, 0},
      {0, C, C, D, D, 0, 0, 0}, {0, C, C, D, D, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(s.pixels[y * 8 + x], expected[y][x]) << x << "," << y;

  // The same picture bottom-up (C D first in memory) at (6, 4), 4 x 4:
  // what falls outside the 8 x 6 surface is cut off.
  const uint32_t bottomUp[4] = {C, D, A, B};
  const BITMAPINFO up = Rgb32Info(2, 2);
  // Of the 4 x 4 target, columns 6 and 7 and rows 4 and 5 lie on the surface. That is its top left
  // quarter, which is A throughout. The answer is still 2, as cutting does not lower it.
  EXPECT_EQ(StretchDIBits(dc, 6, 4, 4, 4, 0, 0, 2, 2, bottomUp, &up, DIB_RGB_COLORS, SRCCOPY), 2);
  EXPECT_EQ(s.pixels[4 * 8 + 6], A);
  EXPECT_EQ(s.pixels[4 * 8 + 7], A);
  EXPECT_EQ(s.pixels[5 * 8 + 7], A);
  EXPECT_EQ(s.pixels[3 * 8 + 4], D);  // the first picture is untouched

  // Shrunk: a 4 x 1 row into 2 x 1 takes the pixels at 0 and 2; the
  // unused top byte is not carried over.
  const uint32_t row[4] = {0xFF000001, 0x00000002, 0x00000003, 0x00000004};
  const BITMAPINFO wide = Rgb32Info(4, 1);
  // Destination column x reads source column x * 4 / 2, so 0 and 1 take the values 1 and 3, and
  // 0xFF000001 is stored as 1.
  EXPECT_EQ(StretchDIBits(dc, 0, 0, 2, 1, 0, 0, 4, 1, row, &wide, DIB_RGB_COLORS, SRCCOPY), 1);
  EXPECT_EQ(s.pixels[0], 1u);
  EXPECT_EQ(s.pixels[1], 3u);
  ReleaseDC(w.child, dc);
}

// Source row 1 with a height of 2 picks the values 2 and 3 for either direction of the bitmap; the
// sign of its height decides which of them is on top.
TEST(StretchDIBits, APartOfTheSourceCountsItsRowsAsTheyLieInMemory) {
  ParentAndChild w(2, 2);
  HDC dc = GetDC(w.child);
  // A 1 x 4 column, values 1 to 4 in memory order.
  const uint32_t column[4] = {1, 2, 3, 4};
  OrvSurface s{};
  // Bottom-up: rows 1 and 2 of memory; the higher one is shown on top.
  const BITMAPINFO up = Rgb32Info(1, 4);
  EXPECT_EQ(StretchDIBits(dc, 0, 0, 1, 2, 0, 1, 1, 2, column, &up, DIB_RGB_COLORS, SRCCOPY), 2);
  ASSERT_TRUE(OrvGetWindowSurface(w.child, &s));
  EXPECT_EQ(s.pixels[0], 3u);
  // The surface is 2 wide, so index 2 is the first pixel of the second row.
  EXPECT_EQ(s.pixels[2], 2u);
  // Top-down: the same rows, the lower one on top.
  const BITMAPINFO down = Rgb32Info(1, -4);
  // Drawn into column 1, beside the first result, which stays in column 0.
  EXPECT_EQ(StretchDIBits(dc, 1, 0, 1, 2, 0, 1, 1, 2, column, &down, DIB_RGB_COLORS, SRCCOPY), 2);
  EXPECT_EQ(s.pixels[1], 2u);
  EXPECT_EQ(s.pixels[3], 3u);
  ReleaseDC(w.child, dc);
}

// Each row spoils one thing in a call that would otherwise draw. A refusal must return 0 and leave
// the surface as it was.
TEST(StretchDIBits, RefusesWhatItCannotDraw) {
  ParentAndChild w(4, 4);
  HDC dc = GetDC(w.child);
  const uint32_t pixels[4] = {7, 7, 7, 7};
  struct Case {
    const char* what;
    HDC dc;
    // The heights are fixed at 2 in the call below. A source from column 1 with width 2 would end
    // at column 3 of a bitmap 2 wide, so it is refused.
    int destWidth, srcX, srcWidth;
    // A plain function pointer is enough, because none of the lambdas captures anything.
    void (*change)(BITMAPINFO*);
    UINT usage;
    DWORD rop;
  };
  const auto none = [](BITMAPINFO*) {};
  const Case cases[] = {
      {"the screen", GetDC(nullptr), 2, 0, 2, none, DIB_RGB_COLORS, SRCCOPY},
      {"no device context", nullptr, 2, 0, 2, none, DIB_RGB_COLORS, SRCCOPY},
      {"24 bits", dc, 2, 0, 2, [](BITMAPINFO* i) { i->bmiHeader.biBitCount = 24; }, DIB_RGB_COLORS, SRCCOPY},
      {"bit fields", dc, 2, 0, 2, [](BITMAPINFO* i) { i->bmiHeader.biCompression = BI_BITFIELDS; }, DIB_RGB_COLORS,
       SRCCOPY},
      {"no width", dc, 2, 0, 2, [](BITMAPINFO* i) { i->bmiHeader.biWidth = 0; }, DIB_RGB_COLORS, SRCCOPY},
      {"another raster operation", dc, 2, 0, 2, none, DIB_RGB_COLORS, 0x00EE0086},
      {"palette indices", dc, 2, 0, 2, none, 1, SRCCOPY},
      {"a mirrored destination", dc, -2, 0, 2, none, DIB_RGB_COLORS, SRCCOPY},
      {"a source past the bitmap", dc, 2, 1, 2, none, DIB_RGB_COLORS, SRCCOPY},
      {"an empty source", dc, 2, 0, 0, none, DIB_RGB_COLORS, SRCCOPY},
  };
  for (const Case& c : cases) {
    // Built anew for each row, since the change would otherwise carry over into the rows after it.
    BITMAPINFO info = Rgb32Info(2, 2);
    c.change(&info);
    EXPECT_EQ(StretchDIBits(c.dc, 0, 0, c.destWidth, 2, c.srcX, 0, c.srcWidth, 2, pixels, &info, c.usage, c.rop), 0)
        << c.what;
  }
  OrvSurface s{};
  ASSERT_TRUE(OrvGetWindowSurface(w.child, &s));
  // The source pixels are all 7, so a partly drawn picture would show up among these zeros.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(s.pixels[i], 0u) << i;
  ReleaseDC(w.child, dc);
}

TEST(ScreenFacts, A32BitScreenByDefaultAndTheDepthATestSets) {
  // Fetched once and used through all the changes of depth below: the handle answers for the depth
  // in force at the time of the question.
  HDC screen = GetDC(nullptr);
  EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 32);
  EXPECT_EQ(GetDeviceCaps(screen, PLANES), 1);
  EXPECT_EQ(GetDeviceCaps(screen, HORZRES), 1024);
  EXPECT_EQ(GetDeviceCaps(screen, VERTRES), 768);
  // -1 stands for more colours than can be counted, as on a screen deeper than 8 bits.
  EXPECT_EQ(GetDeviceCaps(screen, NUMCOLORS), -1);
  EXPECT_EQ(GetDeviceCaps(screen, RASTERCAPS) & RC_PALETTE, 0);
  EXPECT_EQ(GetDeviceCaps(screen, SIZEPALETTE), 0);
  EXPECT_EQ(GetDeviceCaps(nullptr, BITSPIXEL), 0);

  // An 8-bit screen is a palette device; a window's context says the same.
  ASSERT_TRUE(OrvSetScreenBitsPerPixel(8));
  ParentAndChild w(4, 4);
  for (HDC dc : {screen, GetDC(w.child)}) {
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 8);
    // The count of colours is that of the reserved entries, 20, and not the palette's size, 256.
    EXPECT_EQ(GetDeviceCaps(dc, NUMCOLORS), 20);
    EXPECT_EQ(GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE, RC_PALETTE);
    EXPECT_EQ(GetDeviceCaps(dc, SIZEPALETTE), 256);
    EXPECT_EQ(GetDeviceCaps(dc, NUMRESERVED), 20);
  }
  ASSERT_TRUE(OrvSetScreenBitsPerPixel(16));
  EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 16);
  // A depth that is not supported is refused and leaves the 16 set before it in force.
  EXPECT_FALSE(OrvSetScreenBitsPerPixel(15));
  EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 16);
  // 0 is no depth but restores the default, which gives later tests their 32 bits again.
  ASSERT_TRUE(OrvSetScreenBitsPerPixel(0));
  EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 32);
}

TEST(ScreenFacts, TheSystemPaletteIsFixedAtBothEndsUntilATestSetsAnother) {
  HDC screen = GetDC(nullptr);
  // With no buffer and a count of 0, the call just answers the size of the palette.
  EXPECT_EQ(GetSystemPaletteEntries(screen, 0, 0, nullptr), 256u);
  PALETTEENTRY all[256];
  // Filled with a value that no entry should have, so that one left unwritten is noticed, for
  // instance by its flags not being 0.
  std::memset(all, 0xEE, sizeof all);
  ASSERT_EQ(GetSystemPaletteEntries(screen, 0, 256, all), 256u);
  struct Entry {
    int index;
    BYTE r, g, b;
  };
  // Samples of both coloured ends, 0 to 15 and 240 to 255, with 16 and 239 as the edges of the
  // black middle.
  const Entry expected[] = {
      {0, 0, 0, 0},        {1, 128, 0, 0},       {7, 192, 192, 192}, {8, 192, 220, 192}, {9, 166, 202, 240},
      {10, 16, 16, 16},    {15, 96, 96, 96},     {16, 0, 0, 0},      {239, 0, 0, 0},     {240, 112, 112, 112},
      {245, 240, 240, 240}, {246, 255, 251, 240}, {247, 160, 160, 164}, {248, 128, 128, 128}, {249, 255, 0, 0},
      {252, 0, 0, 255},    {255, 255, 255, 255},
  };
  for (const Entry& e : expected) {
    EXPECT_EQ(all[e.index].peRed, e.r) << e.index;
    EXPECT_EQ(all[e.index].peGreen, e.g) << e.index;
    EXPECT_EQ(all[e.index].peBlue, e.b) << e.index;
  }
  for (const PALETTEENTRY& e : all) EXPECT_EQ(e.peFlags, 0);
  // Thirty-two distinct colours at the ends.
  for (int i = 0; i < 256; ++i)
    for (int j = i + 1; j < 256; ++j) {
      // The middle entries are left out because they repeat black; what remains is 16 + 16 = 32
      // entries compared pairwise.
      if ((i >= 16 && i < 240) || (j >= 16 && j < 240)) continue;
      EXPECT_FALSE(all[i].peRed == all[j].peRed && all[i].peGreen == all[j].peGreen && all[i].peBlue == all[j].peBlue)
          << i << " and " << j;
    }

  // The last sixteen from 240; a range past the end is cut; a null context answers nothing.
  PALETTEENTRY last[20];
  // 20 are asked for, but 256 - 240 = 16 exist, so the last four places of the buffer are not
  // counted.
  EXPECT_EQ(GetSystemPaletteEntries(screen, 240, 20, last), 16u);
  EXPECT_EQ(std::memcmp(last, all + 240, 16 * sizeof(PALETTEENTRY)), 0);
  EXPECT_EQ(GetSystemPaletteEntries(screen, 256, 1, last), 0u);
  EXPECT_EQ(GetSystemPaletteEntries(nullptr, 0, 1, last), 0u);

  PALETTEENTRY mine[256];
  // Red and green change with the index, so no two entries are alike and a shifted copy would fail
  // the comparison.
  for (int i = 0; i < 256; ++i) mine[i] = {BYTE(i), BYTE(255 - i), 7, 0};
  OrvSetSystemPalette(mine);
  PALETTEENTRY got[256];
  ASSERT_EQ(GetSystemPaletteEntries(screen, 0, 256, got), 256u);
  EXPECT_EQ(std::memcmp(got, mine, sizeof mine), 0);
  // Null brings the default palette back, which the last comparison proves and later tests depend
  // on.
  OrvSetSystemPalette(nullptr);
  ASSERT_EQ(GetSystemPaletteEntries(screen, 0, 256, got), 256u);
  EXPECT_EQ(std::memcmp(got, all, sizeof all), 0);
}

}  // namespace
