// Device contexts and window surfaces, without a screen.
//
// A window's picture is its surface: 32-bit pixels of its client size,
// kept by the window layer, that drawing code writes and tests read.
// Device contexts carry no state: GetDC gives a handle that names the
// window, ReleaseDC takes it back, and colours are matched exactly.
#pragma once

#include "ui/windows.h"

#define CLR_INVALID 0xFFFFFFFFu

// A handle for a window (NULL: the screen), NULL for a handle that is no
// window. ReleaseDC answers 1 for such a handle, 0 for NULL.
ORV_UI HDC GetDC(HWND hWnd);
ORV_UI int ReleaseDC(HWND hWnd, HDC hDC);
// Every colour is available: the colour given (CLR_INVALID without a DC).
ORV_UI COLORREF GetNearestColor(HDC hdc, COLORREF color);

// A window's surface: rows top down, `width` pixels each, a pixel being
// the bytes blue, green, red and one unused (0x00RRGGBB read as a word).
struct OrvSurface {
  uint32_t* pixels;  // NULL when the client area is empty
  int width;
  int height;
};
// The surface of the window's client area. It is made black at first use
// and made again (black) whenever the client size has changed since; the
// pixels stay valid until then or until the window is destroyed, and are
// used on the window's thread. FALSE for a handle that is no window, or
// when memory for the surface runs out.
ORV_UI BOOL OrvGetWindowSurface(HWND hWnd, OrvSurface* surface);
