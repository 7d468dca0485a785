// Windows of a host program's own classes: extra bytes, the class's life,
// the message pump, and cursors.
#include <gtest/gtest.h>

#include <vector>

#include "ui/ui.h"

namespace {

std::vector<std::pair<UINT, WPARAM>> g_heard;

// Logs user messages; the first one of a chain posts the next to itself.
LRESULT CALLBACK ChainProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg >= WM_USER && msg < WM_USER + 100) {
    g_heard.emplace_back(msg, w);
    if (msg == WM_USER + 1) PostMessageA(h, WM_USER + 2, w + 1, 0);
    return 0;
  }
  return DefWindowProcA(h, msg, w, l);
}

WNDCLASSA ChainClass(const char* name, int extra) {
  WNDCLASSA c{};
  c.style = CS_OWNDC;
  c.lpfnWndProc = ChainProc;
  c.cbWndExtra = extra;
  c.lpszClassName = name;
  return c;
}

HWND TopLevel() {
  return CreateWindowExA(0, WC_DIALOG, "", WS_OVERLAPPED, 0, 0, 320, 200, nullptr, nullptr, nullptr, nullptr);
}

TEST(HostWindows, ExtraBytesLiveWithTheWindowAndTheClassOutlivesItsWindows) {
  const WNDCLASSA c = ChainClass("HOSTTESTWND1", int(sizeof(void*)));
  ASSERT_NE(RegisterClassA(&c), 0);
  EXPECT_EQ(RegisterClassA(&c), 0);  // the name is taken
  HWND parent = TopLevel();
  HWND child = CreateWindowExA(0, "HOSTTESTWND1", "", WS_CHILD | WS_VISIBLE, 0, 0, 320, 200, parent, nullptr,
                               nullptr, nullptr);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(GetParent(child), parent);

  // The extra bytes start at zero, keep a pointer, and end where the class says.
  EXPECT_EQ(GetWindowLongPtrA(child, 0), 0);
  int block = 7;
  SetWindowLongPtrA(child, 0, reinterpret_cast<LONG_PTR>(&block));
  EXPECT_EQ(GetWindowLongPtrA(child, 0), reinterpret_cast<LONG_PTR>(&block));
  SetLastError(0);
  EXPECT_EQ(GetWindowLongPtrA(child, int(sizeof(void*))), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_INDEX));

  // Resized without moving: the client rectangle follows.
  EXPECT_TRUE(SetWindowPos(child, nullptr, 50, 50, 176, 144, SWP_NOMOVE | SWP_NOZORDER | SWP_NOREDRAW));
  RECT r;
  ASSERT_TRUE(GetClientRect(child, &r));
  EXPECT_EQ(r.right, 176);
  EXPECT_EQ(r.bottom, 144);
  ASSERT_TRUE(GetWindowRect(child, &r));
  EXPECT_EQ(r.left, 0);
  EXPECT_TRUE(InvalidateRect(child, nullptr, FALSE));

  // A class with windows stays; once they are gone it goes, and the name is free.
  EXPECT_FALSE(UnregisterClassA("HOSTTESTWND1", nullptr));
  EXPECT_TRUE(DestroyWindow(child));
  EXPECT_FALSE(IsWindow(child));
  EXPECT_TRUE(UnregisterClassA("HOSTTESTWND1", nullptr));
  EXPECT_FALSE(UnregisterClassA("HOSTTESTWND1", nullptr));
  EXPECT_EQ(CreateWindowExA(0, "HOSTTESTWND1", "", WS_CHILD, 0, 0, 1, 1, parent, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_NE(RegisterClassA(&c), 0);
  EXPECT_TRUE(UnregisterClassA("HOSTTESTWND1", nullptr));
  DestroyWindow(parent);
}

TEST(HostWindows, ThePumpDispatchesWhatWaitsAndWhatThatPosts) {
  const WNDCLASSA c = ChainClass("HOSTTESTWND2", 0);
  ASSERT_NE(RegisterClassA(&c), 0);
  HWND parent = TopLevel();
  HWND a = CreateWindowExA(0, "HOSTTESTWND2", "", WS_CHILD, 0, 0, 10, 10, parent, nullptr, nullptr, nullptr);
  HWND b = CreateWindowExA(0, "HOSTTESTWND2", "", WS_CHILD, 0, 0, 10, 10, parent, nullptr, nullptr, nullptr);
  g_heard.clear();

  // A window filter leaves the other window's messages waiting.
  PostMessageA(a, WM_USER + 1, 10, 0);
  PostMessageA(b, WM_USER + 3, 30, 0);
  EXPECT_EQ(OrvPumpMessages(a), 2);
  EXPECT_EQ(g_heard, (std::vector<std::pair<UINT, WPARAM>>{{WM_USER + 1, 10}, {WM_USER + 2, 11}}));
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.hwnd, b);

  // Without a filter everything goes, up to a quit, which stays.
  g_heard.clear();
  PostQuitMessage(4);
  EXPECT_EQ(OrvPumpMessages(nullptr), 1);
  EXPECT_EQ(g_heard, (std::vector<std::pair<UINT, WPARAM>>{{WM_USER + 3, 30}}));
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, UINT(WM_QUIT));
  EXPECT_EQ(msg.wParam, 4u);
  EXPECT_EQ(OrvPumpMessages(nullptr), 0);

  DestroyWindow(parent);
  EXPECT_TRUE(UnregisterClassA("HOSTTESTWND2", nullptr));
}

TEST(HostWindows, SystemCursorsLoadAndTheLastOneSetIsKept) {
  const HCURSOR wait = LoadCursorA(nullptr, IDC_WAIT);
  const HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
  ASSERT_NE(wait, nullptr);
  ASSERT_NE(arrow, nullptr);
  EXPECT_NE(wait, arrow);
  EXPECT_EQ(LoadCursorA(nullptr, IDC_WAIT), wait);
  EXPECT_EQ(LoadCursorA(nullptr, MAKEINTRESOURCEA(4)), nullptr);
  EXPECT_EQ(LoadCursorA(reinterpret_cast<HINSTANCE>(0x1000), IDC_WAIT), nullptr);

  const HCURSOR before = SetCursor(wait);
  EXPECT_EQ(GetCursor(), wait);
  EXPECT_EQ(SetCursor(arrow), wait);
  SetCursor(before);
}

}  // namespace
