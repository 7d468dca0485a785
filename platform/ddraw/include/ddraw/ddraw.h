// DirectDraw, the first interface versions: what an overlay probe needs.
// Records keep their field order; pointer fields are pointer-sized, so a
// caller sets every size word from sizeof.
//
// There is no display here: DirectDrawCreate fails (DDERR_NODIRECTDRAWHW)
// as on a machine without DirectDraw, unless a test has scripted a display
// with OrvScriptDirectDraw (end of this file).
#pragma once

#include <string>
#include <vector>

#include "com/com.h"
#include "win32/types.h"

#define ORV_DDRAW __attribute__((visibility("default")))

// ---------------------------------------------------------------------
// Records.
typedef struct _DDCOLORKEY {
  DWORD dwColorSpaceLowValue;
  DWORD dwColorSpaceHighValue;
} DDCOLORKEY, *LPDDCOLORKEY;

typedef struct _DDSCAPS {
  DWORD dwCaps;
} DDSCAPS, *LPDDSCAPS;

typedef struct _DDPIXELFORMAT {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwFourCC;
  union {
    DWORD dwRGBBitCount;
    DWORD dwYUVBitCount;
    DWORD dwZBufferBitDepth;
    DWORD dwAlphaBitDepth;
  };
  union {
    DWORD dwRBitMask;
    DWORD dwYBitMask;
  };
  union {
    DWORD dwGBitMask;
    DWORD dwUBitMask;
  };
  union {
    DWORD dwBBitMask;
    DWORD dwVBitMask;
  };
  union {
    DWORD dwRGBAlphaBitMask;
    DWORD dwYUVAlphaBitMask;
  };
} DDPIXELFORMAT, *LPDDPIXELFORMAT;
static_assert(sizeof(DDPIXELFORMAT) == 32, "a pixel format is 32 bytes");

typedef struct _DDSURFACEDESC {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwHeight;
  DWORD dwWidth;
  union {
    LONG lPitch;
    DWORD dwLinearSize;
  };
  DWORD dwBackBufferCount;
  union {
    DWORD dwMipMapCount;
    DWORD dwZBufferBitDepth;
    DWORD dwRefreshRate;
  };
  DWORD dwAlphaBitDepth;
  DWORD dwReserved;
  LPVOID lpSurface;
  DDCOLORKEY ddckCKDestOverlay;
  DDCOLORKEY ddckCKDestBlt;
  DDCOLORKEY ddckCKSrcOverlay;
  DDCOLORKEY ddckCKSrcBlt;
  DDPIXELFORMAT ddpfPixelFormat;
  DDSCAPS ddsCaps;
} DDSURFACEDESC, *LPDDSURFACEDESC;

struct IDirectDrawSurface;
typedef IDirectDrawSurface* LPDIRECTDRAWSURFACE;

typedef struct _DDBLTFX {
  DWORD dwSize;
  DWORD dwDDFX;
  DWORD dwROP;
  DWORD dwDDROP;
  DWORD dwRotationAngle;
  DWORD dwZBufferOpCode;
  DWORD dwZBufferLow;
  DWORD dwZBufferHigh;
  DWORD dwZBufferBaseDest;
  DWORD dwZDestConstBitDepth;
  union {
    DWORD dwZDestConst;
    LPDIRECTDRAWSURFACE lpDDSZBufferDest;
  };
  DWORD dwZSrcConstBitDepth;
  union {
    DWORD dwZSrcConst;
    LPDIRECTDRAWSURFACE lpDDSZBufferSrc;
  };
  DWORD dwAlphaEdgeBlendBitDepth;
  DWORD dwAlphaEdgeBlend;
  DWORD dwReserved;
  DWORD dwAlphaDestConstBitDepth;
  union {
    DWORD dwAlphaDestConst;
    LPDIRECTDRAWSURFACE lpDDSAlphaDest;
  };
  DWORD dwAlphaSrcConstBitDepth;
  union {
    DWORD dwAlphaSrcConst;
    LPDIRECTDRAWSURFACE lpDDSAlphaSrc;
  };
  union {
    DWORD dwFillColor;
    DWORD dwFillDepth;
    DWORD dwFillPixel;
    LPDIRECTDRAWSURFACE lpDDSPattern;
  };
  DDCOLORKEY ddckDestColorkey;
  DDCOLORKEY ddckSrcColorkey;
} DDBLTFX, *LPDDBLTFX;

typedef struct _DDOVERLAYFX {
  DWORD dwSize;
  DWORD dwAlphaEdgeBlendBitDepth;
  DWORD dwAlphaEdgeBlend;
  DWORD dwReserved;
  DWORD dwAlphaDestConstBitDepth;
  union {
    DWORD dwAlphaDestConst;
    LPDIRECTDRAWSURFACE lpDDSAlphaDest;
  };
  DWORD dwAlphaSrcConstBitDepth;
  union {
    DWORD dwAlphaSrcConst;
    LPDIRECTDRAWSURFACE lpDDSAlphaSrc;
  };
  DDCOLORKEY dckDestColorkey;
  DDCOLORKEY dckSrcColorkey;
  DWORD dwDDFX;
  DWORD dwFlags;
} DDOVERLAYFX, *LPDDOVERLAYFX;

// ---------------------------------------------------------------------
// Flags and codes.
#define DDSCL_FULLSCREEN 0x00000001u
#define DDSCL_NORMAL 0x00000008u
#define DDSCL_EXCLUSIVE 0x00000010u

#define DDSD_CAPS 0x00000001u
#define DDSD_HEIGHT 0x00000002u
#define DDSD_WIDTH 0x00000004u
#define DDSD_PITCH 0x00000008u
#define DDSD_PIXELFORMAT 0x00001000u

#define DDSCAPS_OVERLAY 0x00000080u
#define DDSCAPS_PRIMARYSURFACE 0x00000200u
#define DDSCAPS_SYSTEMMEMORY 0x00000800u
#define DDSCAPS_VIDEOMEMORY 0x00004000u

#define DDPF_FOURCC 0x00000004u
#define DDPF_RGB 0x00000040u
#define DDPF_YUV 0x00000200u

#define DDBLT_COLORFILL 0x00000400u
#define DDBLT_WAIT 0x01000000u

#define DDOVER_KEYDESTOVERRIDE 0x00000800u
#define DDOVER_SHOW 0x00004000u
#define DDOVER_DDFX 0x00080000u

#define DDENUMOVERLAYZ_BACKTOFRONT 0x00000000u
#define DDENUMOVERLAYZ_FRONTTOBACK 0x00000001u
#define DDENUMRET_CANCEL 0
#define DDENUMRET_OK 1

#define _FACDD 0x876
#define MAKE_DDHRESULT(code) MAKE_HRESULT(1, _FACDD, code)
#define DD_OK S_OK
#define DDERR_GENERIC E_FAIL
#define DDERR_INVALIDPARAMS E_INVALIDARG
#define DDERR_NOOVERLAYHW MAKE_DDHRESULT(180)
#define DDERR_NODIRECTDRAWHW MAKE_DDHRESULT(561)

typedef HRESULT(WINAPI* LPDDENUMSURFACESCALLBACK)(LPDIRECTDRAWSURFACE surface, LPDDSURFACEDESC desc,
                                                   LPVOID context);

// ---------------------------------------------------------------------
// Interfaces.
struct IDirectDrawSurface : IUnknown {
  STDMETHOD(Blt)(LPRECT destRect, LPDIRECTDRAWSURFACE source, LPRECT sourceRect, DWORD flags,
                 LPDDBLTFX fx) PURE;
  STDMETHOD(EnumOverlayZOrders)(DWORD flags, LPVOID context, LPDDENUMSURFACESCALLBACK callback) PURE;
  STDMETHOD(GetSurfaceDesc)(LPDDSURFACEDESC desc) PURE;
  STDMETHOD(UpdateOverlay)(LPRECT sourceRect, LPDIRECTDRAWSURFACE destination, LPRECT destRect,
                           DWORD flags, LPDDOVERLAYFX fx) PURE;
};

struct IDirectDraw : IUnknown {
  STDMETHOD(CreateSurface)(LPDDSURFACEDESC desc, LPDIRECTDRAWSURFACE* surface, IUnknown* outer) PURE;
  STDMETHOD(SetCooperativeLevel)(HWND window, DWORD flags) PURE;
};
typedef IDirectDraw* LPDIRECTDRAW;

// guid NULL: the default display driver. outer must be NULL.
extern "C" ORV_DDRAW HRESULT WINAPI DirectDrawCreate(GUID* guid, LPDIRECTDRAW* directDraw, IUnknown* outer);

// ---------------------------------------------------------------------
// Test hook: a scripted display. While a script is set, DirectDrawCreate
// succeeds and the objects behave as the script says; the calls that draw
// are recorded.
enum OrvDirectDrawStep {
  ORV_DD_NO_FAILURE = 0,
  ORV_DD_FAIL_CREATE,             // DirectDrawCreate
  ORV_DD_FAIL_COOPERATIVE_LEVEL,  // SetCooperativeLevel
  ORV_DD_FAIL_PRIMARY_SURFACE,    // CreateSurface of the primary surface
  ORV_DD_FAIL_SURFACE_DESC,       // GetSurfaceDesc
  ORV_DD_FAIL_OVERLAY_SURFACE,    // CreateSurface of an overlay surface
};

struct OrvDirectDrawScript {
  OrvDirectDrawStep failAt = ORV_DD_NO_FAILURE;
  bool overlaySupport = true;  // false: overlay surfaces fail with DDERR_NOOVERLAYHW
  int otherOverlays = 0;       // overlays of other programs already shown
  DWORD displayDepth = 32;     // RGB bit count of the primary surface
};

struct OrvDirectDrawBlt {
  DWORD flags;
  DWORD fxSize;  // 0 without an effects record
  DWORD fillColor;
  bool anyRect;  // a destination or source rectangle was given
};

struct OrvDirectDrawOverlayUpdate {
  DWORD flags;
  DWORD fxSize;  // 0 without an effects record
  DDCOLORKEY destColorKey;
  bool ontoPrimary;  // the destination is the primary surface
  bool anyRect;
};

struct OrvDirectDrawRecord {
  std::vector<OrvDirectDrawBlt> blts;
  std::vector<OrvDirectDrawOverlayUpdate> overlayUpdates;
  std::vector<DDSURFACEDESC> surfacesCreated;  // the descriptions as passed
  std::vector<std::string> liveObjects;        // "DirectDraw", "primary", "overlay", "other overlay"
};

// script NULL: back to no display. Either way the recorded calls start
// afresh; objects still alive stay listed.
ORV_DDRAW void OrvScriptDirectDraw(const OrvDirectDrawScript* script);
// What has been recorded since the script was set.
ORV_DDRAW OrvDirectDrawRecord OrvDirectDrawRecorded();
