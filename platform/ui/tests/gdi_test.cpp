// Window surfaces and device contexts.
#include <gtest/gtest.h>

#include "ui/ui.h"

namespace {

// A parent window of the system's dialog class with a plain child.
struct ParentAndChild {
  ParentAndChild(int childWidth, int childHeight) {
    parent = CreateWindowExA(0, WC_DIALOG, "parent", WS_OVERLAPPED, 0, 0, 800, 600, nullptr, nullptr,
                             nullptr, nullptr);
    child = CreateWindowExA(0, "Static", "", WS_CHILD | WS_VISIBLE, 30, 40, childWidth, childHeight, parent,
                            nullptr, nullptr, nullptr);
  }
  ~ParentAndChild() {
    if (IsWindow(parent)) DestroyWindow(parent);
  }
  HWND parent, child;
};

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
  for (int i = 0; i < s.width * s.height; ++i) ASSERT_EQ(s.pixels[i], 0u) << i;
  s.pixels[319 + 239 * 320] = 0x00FF8000u;

  OrvSurface again{};
  ASSERT_TRUE(OrvGetWindowSurface(w.child, &again));
  EXPECT_EQ(again.pixels, s.pixels);
  EXPECT_EQ(again.pixels[319 + 239 * 320], 0x00FF8000u);

  // A new client size gives a new black surface of that size.
  ASSERT_TRUE(SetWindowPos(w.child, nullptr, 0, 0, 16, 8, SWP_NOMOVE | SWP_NOZORDER));
  ASSERT_TRUE(OrvGetWindowSurface(w.child, &again));
  EXPECT_EQ(again.width, 16);
  EXPECT_EQ(again.height, 8);
  for (int i = 0; i < 16 * 8; ++i) ASSERT_EQ(again.pixels[i], 0u) << i;

  // An empty client area has no pixels; a window that is gone has no surface.
  ASSERT_TRUE(SetWindowPos(w.child, nullptr, 0, 0, 0, 5, SWP_NOMOVE | SWP_NOZORDER));
  ASSERT_TRUE(OrvGetWindowSurface(w.child, &again));
  EXPECT_EQ(again.pixels, nullptr);
  EXPECT_EQ(again.width, 0);
  ASSERT_TRUE(DestroyWindow(w.child));
  EXPECT_FALSE(OrvGetWindowSurface(w.child, &again));
  EXPECT_FALSE(OrvGetWindowSurface(w.parent, nullptr));
}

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

}  // namespace
