// Device contexts without state, and the windows' pixel surfaces.
#include <algorithm>
#include <new>

#include "ui_internal.h"

namespace {

// The handle GetDC gives for the screen.
HDC const kScreenDc = reinterpret_cast<HDC>(uintptr_t(0x5C4EE));

}  // namespace

HDC GetDC(HWND hWnd) {
  if (!hWnd) return kScreenDc;
  if (!IsWindow(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return reinterpret_cast<HDC>(hWnd);
}

int ReleaseDC(HWND, HDC hDC) { return hDC ? 1 : 0; }

COLORREF GetNearestColor(HDC hdc, COLORREF color) { return hdc ? color : CLR_INVALID; }

BOOL OrvGetWindowSurface(HWND hWnd, OrvSurface* surface) {
  using namespace orv::ui;
  std::lock_guard<std::mutex> g(Lock());
  Window* w = FindLocked(hWnd);
  if (!w || !surface) {
    SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const int width = std::max(0, int(w->rect.right - w->rect.left));
  const int height = std::max(0, int(w->rect.bottom - w->rect.top));
  if (width != w->surfaceWidth || height != w->surfaceHeight) {
    try {
      std::vector<uint32_t>(size_t(width) * size_t(height), 0).swap(w->surface);
    } catch (const std::bad_alloc&) {
      std::vector<uint32_t>().swap(w->surface);
      w->surfaceWidth = w->surfaceHeight = 0;
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
    w->surfaceWidth = width;
    w->surfaceHeight = height;
  }
  *surface = OrvSurface{w->surface.empty() ? nullptr : w->surface.data(), width, height};
  return TRUE;
}
