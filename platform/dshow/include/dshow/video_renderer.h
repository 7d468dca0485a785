// The platform's video renderer: shows RGB32 and YUY2 pictures
// (MEDIATYPE_Video, FORMAT_VideoInfo) against the graph's clock, in the
// window that owns its video window.
//
// Types: RGB32 is 32-bit BI_RGB, bottom-up for a positive biHeight and
// top-down for a negative one; YUY2 (Y0 U Y1 V, 16 bits, an even width) is
// top-down whatever the sign of biHeight, as packed YUV pictures are, and
// is converted with BT.601 limited range: with c = Y - 16, d = U - 128 and
// e = V - 128, R = (76309c + 104597e + 32768) >> 16, G = (76309c - 25675d
// - 53279e + 32768) >> 16, B = (76309c + 132201d + 32768) >> 16, each cut
// to 0..255. Rows are ((width x bits + 31) / 32) x 4 bytes apart; a sample
// shorter than its picture is refused (E_INVALIDARG). rcSource and
// rcTarget are not looked at: the whole bitmap is shown. A sample may
// bring a new type of these (attached with SetMediaType), which holds from
// that sample on.
//
// Timing: each sample is due at its start time on the stream clock (the
// clock's time less the start of the last Run); a sample without times is
// shown as it comes, and without a clock every sample is. When the
// renderer comes to a sample later than one frame period (the type's
// AvgTimePerFrame, else the sample's own stop - start; with neither, never)
// the sample is dropped; otherwise it is shown. For each sample shown or
// dropped a quality message goes to the upstream pin's IQualityControl:
// Late = the clock's time then less the due time (0: on time), TimeStamp
// = the sample's start, Type Famine when late and Flood when not, and
// Proportion 1000 when not late, else 1000 x period / (period + Late) (at
// least 1; 1000 without a period). At most three samples wait in the
// renderer; past that Receive waits for room (or a stop or flush).
//
// While paused the first sample after a stop or a flush is shown at once
// (not counted as shown: it waits for its time and is shown again once
// running) and held; nothing else moves until Run. After the end of the
// stream the renderer posts EC_COMPLETE (S_OK, its IBaseFilter) once the
// clock reaches the last sample's stop time (its start when it had no
// stop); a flush or stop forgets the end.
//
// The video window (IVideoWindow, which the graph forwards): the owner is
// the window whose surface (ui/gdi.h) the pictures are drawn into, at the
// window position (relative to the owner's client area; by default 0, 0
// and the connection's picture size), scaled by nearest neighbour and cut
// to the surface, while the window is visible. It starts hidden; with
// AutoShow on (the default) it becomes visible when the renderer leaves
// stopped. Showing it, moving it or giving it an owner draws the last
// picture again. The style (WS_CLIPSIBLINGS | WS_CLIPCHILDREN |
// WS_OVERLAPPEDWINDOW at first; WS_DISABLED, WS_HSCROLL, WS_VSCROLL,
// WS_MAXIMIZE and WS_MINIMIZE are refused) and the message drain are kept
// and answered. Every call answers VFW_E_NOT_CONNECTED while the input pin
// is not connected.
//
// What it showed is recorded and read back through IOrvShownVideo.
// Loading the dshow library puts the renderer in the class table under
// CLSID_OrvVideoRenderer; the graph adds one to render a video pin that no
// filter in it takes.
#pragma once

#include "dshow/dshow.h"

// {3B8E21C6-5D17-4A60-8F2E-71C9D04A6B10}
inline constexpr CLSID CLSID_OrvVideoRenderer = {0x3B8E21C6, 0x5D17, 0x4A60, {0x8F, 0x2E, 0x71, 0xC9, 0xD0, 0x4A, 0x6B, 0x10}};
// {3B8E21C7-5D17-4A60-8F2E-71C9D04A6B10}
inline constexpr IID IID_IOrvShownVideo = {0x3B8E21C7, 0x5D17, 0x4A60, {0x8F, 0x2E, 0x71, 0xC9, 0xD0, 0x4A, 0x6B, 0x10}};

// One sample as it was shown.
typedef struct {
  REFERENCE_TIME start, stop;  // its stream times (both 0 without times; stop = start + 1 with a start alone)
  BOOL timed;                  // whether it had times
  REFERENCE_TIME due;          // the clock's time it was due at (the Run's start + start)
  REFERENCE_TIME shownAt;      // the clock's time when it was shown (0 without a clock)
  LONG width, height;          // its picture's size
} ORV_SHOWN_PICTURE;

// What the renderer showed since it was made (or since Forget).
struct IOrvShownVideo : IUnknown {
  STDMETHOD_(ULONG, PictureCount)() PURE;
  STDMETHOD(GetPicture)(ULONG index, ORV_SHOWN_PICTURE* picture) PURE;
  // Waits until count pictures have been shown: S_OK, or S_FALSE when the
  // time runs out first.
  STDMETHOD(WaitPictures)(ULONG count, DWORD msTimeout) PURE;
  // The samples dropped for coming too late.
  STDMETHOD_(ULONG, DropCount)() PURE;
  // The last picture drawn (also one shown while paused) as RGB32 rows,
  // top down, each pixel 0x00RRGGBB: its size, and up to `capacity`
  // pixels of it copied. S_FALSE and a size of 0 x 0 before the first.
  STDMETHOD(GetLastPicture)(DWORD* pixels, ULONG capacity, LONG* width, LONG* height) PURE;
  // How many EC_COMPLETEs the renderer posted, and the clock's time at the
  // last one.
  STDMETHOD(GetCompletions)(ULONG* count, REFERENCE_TIME* lastAt) PURE;
  // Forgets the pictures, drops and completions (not the last picture).
  STDMETHOD(Forget)() PURE;

 protected:
  ~IOrvShownVideo() = default;
};
