// KxDisp.dll: the outside display library of KxDecode, here a stand-in over
// the display library's conversions (linked in, so that each loaded copy
// stands alone). KxDecode loads a private copy per video slot and binds
// these entry points by name.
//
// Contract:
// - dvDispDrawToMem converts the shown picture (the decoder's output-mode-0
//   planes: luma and interleaved chroma, rows of the width rounded up to 16)
//   with the display library's RGB32 rows into the pixel area after the
//   frame buffer's BITMAPINFOHEADER, as a bottom-up picture: rows of exactly
//   width x 4 bytes, the first picture row last, nothing written past
//   width x height x 4 bytes. It answers 0, or nonzero (nothing drawn) for a
//   null planes record or plane, a null frame buffer, a size it was not
//   prepared for by dvDispDrawToMemIni, or a size of 0.
// - dvDispDrawToMemIni prepares the row buffer of a width (0, or nonzero
//   for a bad size or no memory); dvDispDrawToMemFini releases it and may be
//   called twice, or without Ini. The argument 1280 is not used.
// - The window entry points draw into the window's surface (ui/gdi.h).
//   dvDispInit prepares one window of this copy for pictures of the given
//   width and height (nonzero for no window or a bad size); dvDispDraw and
//   dvDispShow draw the shown picture over the whole client area,
//   dvDispShowRect into the rectangle {left, top, right, bottom}, each
//   scaled by nearest neighbour and cut at the surface's edges; dvDispHide
//   makes the surface black; dvDispFini ends the window's drawing. A
//   drawing call answers nonzero, drawing nothing, for a window other than
//   the prepared one, or a null planes record, plane or rectangle.
#pragma once

#include <cstdint>

#include "display/display.h"
#include "win32/types.h"

// The picture size given to dvDispInit, by value.
struct KxDispSize {
  uint32_t roundedWidth;   // rounded up to 16
  uint32_t roundedHeight;  // rounded up to 16
  uint32_t width;
  uint32_t height;
};

enum : int32_t { KXDISP_OK = 0, KXDISP_FAILED = 1 };

ORV_API int32_t WINAPI dvDispDrawToMem(DvPlanes* planes, void* frameBuffer, int32_t unused, int32_t width,
                                       int32_t height);
ORV_API int32_t WINAPI dvDispDrawToMemIni(int32_t unused, int32_t width, int32_t height);
ORV_API int32_t WINAPI dvDispDrawToMemFini();
ORV_API int32_t WINAPI dvDispInit(HWND window, KxDispSize size, int32_t unused1, int32_t unused2,
                                  uint32_t colourKey);
ORV_API int32_t WINAPI dvDispFini(HWND window);
ORV_API int32_t WINAPI dvDispDraw(HWND window, DvPlanes* planes);
ORV_API int32_t WINAPI dvDispShow(HWND window, DvPlanes* planes);
ORV_API int32_t WINAPI dvDispShowRect(HWND window, int32_t unused, const RECT* rect, DvPlanes* planes);
ORV_API int32_t WINAPI dvDispHide(HWND window);

typedef int32_t(WINAPI* PFN_dvDispDrawToMem)(DvPlanes*, void*, int32_t, int32_t, int32_t);
typedef int32_t(WINAPI* PFN_dvDispDrawToMemIni)(int32_t, int32_t, int32_t);
typedef int32_t(WINAPI* PFN_dvDispDrawToMemFini)();
typedef int32_t(WINAPI* PFN_dvDispInit)(HWND, KxDispSize, int32_t, int32_t, uint32_t);
typedef int32_t(WINAPI* PFN_dvDispFini)(HWND);
typedef int32_t(WINAPI* PFN_dvDispDraw)(HWND, DvPlanes*);
typedef int32_t(WINAPI* PFN_dvDispShow)(HWND, DvPlanes*);
typedef int32_t(WINAPI* PFN_dvDispShowRect)(HWND, int32_t, const RECT*, DvPlanes*);
typedef int32_t(WINAPI* PFN_dvDispHide)(HWND);
