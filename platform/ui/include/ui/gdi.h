// Device contexts, window surfaces and the screen's facts, without a
// screen.
//
// A window's picture is its surface: 32-bit pixels of its client size,
// kept by the window layer, that drawing code writes and tests read.
// Device contexts carry no state: GetDC gives a handle that names the
// window, ReleaseDC takes it back, and colours are matched exactly.
//
// The screen is a made-up one, the same for every device context: 1024 x
// 768 pixels of 32 bits in one plane, with a fixed system palette (below)
// that GetSystemPaletteEntries answers at every depth. Tests set another
// depth or palette with the hooks at the end.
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

// Draws a 32-bit BI_RGB bitmap (DIB_RGB_COLORS, SRCCOPY only) into the
// surface of the window the device context names, the source rectangle
// scaled to the destination one by nearest neighbour and cut to the
// surface. The bitmap's rows are bottom-up for a positive biHeight (ySrc
// then counts from the bottom row, as the rows lie in memory), top-down for
// a negative one. The surface is written under the window layer's lock, so
// any thread may draw. Answers the source's scan lines, or 0 when nothing
// could be drawn: no window (the screen has no surface), another format,
// an empty or mirrored rectangle, or a source rectangle outside the bitmap.
#define DIB_RGB_COLORS 0
#define SRCCOPY 0x00CC0020u
ORV_UI int StretchDIBits(HDC hdc, int xDest, int yDest, int DestWidth, int DestHeight, int xSrc, int ySrc,
                         int SrcWidth, int SrcHeight, const void* lpBits, const BITMAPINFO* lpbmi, UINT iUsage,
                         DWORD rop);

// ---------------------------------------------------------------------
// The screen's facts.
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define NUMCOLORS 24
#define RASTERCAPS 38
#define SIZEPALETTE 104
#define NUMRESERVED 106
#define RC_PALETTE 0x0100

// Of any device context (0 for a null one): HORZRES 1024, VERTRES 768,
// BITSPIXEL the depth (32 unless a test set another), PLANES 1; at 8 bits
// and below the screen is a palette device: RASTERCAPS has RC_PALETTE,
// SIZEPALETTE is 256, NUMRESERVED and NUMCOLORS 20 (the static colours);
// above 8 bits RASTERCAPS is 0, SIZEPALETTE and NUMRESERVED 0 and
// NUMCOLORS -1. Any other index answers 0.
ORV_UI int GetDeviceCaps(HDC hdc, int index);

typedef struct tagPALETTEENTRY {
  BYTE peRed;
  BYTE peGreen;
  BYTE peBlue;
  BYTE peFlags;
} PALETTEENTRY, *LPPALETTEENTRY;

// Entries start to start + count - 1 of the 256-entry system palette
// (those past 255 are not written); the number written. A null `entries`
// asks for the palette's size (256); a null device context answers 0.
//
// The system palette is fixed: entries 0-15 and 240-255 hold the twenty
// static colours of a palette screen (0-9: black, dark red, dark green,
// olive, navy, purple, teal, silver, 192,220,192 and 166,202,240;
// 246-255: 255,251,240, 160,160,164, gray 128, red, green, yellow, blue,
// magenta, cyan and white) and, to make up sixteen at each end, grays
// (10-15: 16, 32, 48, 64, 80, 96; 240-245: 112, 144, 176, 208, 224, 240);
// entries 16-239 are black. Every flags byte is 0.
ORV_UI UINT GetSystemPaletteEntries(HDC hdc, UINT start, UINT count, LPPALETTEENTRY entries);

// Test hooks. The screen's depth: 1, 4, 8, 16, 24 or 32 (FALSE for any
// other); 0 restores 32.
ORV_UI BOOL OrvSetScreenBitsPerPixel(int bits);
// The whole system palette from 256 entries; NULL restores the fixed one.
ORV_UI void OrvSetSystemPalette(const PALETTEENTRY* entries);
