// A child window of a given client size under a top-level window of its
// own, and its surface (ui/gdi.h): for tests that read what the display
// library drew. Include it only in programs that link orvui.
#pragma once

#include <gtest/gtest.h>

#include "ui/ui.h"

namespace orv::test {

struct ChildWindow {
  ChildWindow(int width, int height) {
    parent = CreateWindowExA(0, WC_DIALOG, "", WS_OVERLAPPED, 0, 0, width + 40, height + 40, nullptr, nullptr,
                             nullptr, nullptr);
    child = CreateWindowExA(0, "Static", "", WS_CHILD | WS_VISIBLE, 5, 5, width, height, parent, nullptr, nullptr,
                            nullptr);
  }
  ~ChildWindow() {
    if (IsWindow(parent)) DestroyWindow(parent);
  }
  ChildWindow(const ChildWindow&) = delete;
  ChildWindow& operator=(const ChildWindow&) = delete;

  OrvSurface Surface() const {
    OrvSurface s{};
    EXPECT_TRUE(OrvGetWindowSurface(child, &s));
    return s;
  }
  HWND parent, child;
};

}  // namespace orv::test
