// dvDSCanUpdateOverlay: whether a YUY2 overlay can be shown. It answers 0
// only when another program's overlay is already on the display; when
// DirectDraw fails anywhere the caller goes ahead with its overlay.
#include "ddraw/ddraw.h"
#include "display/display.h"

namespace {

// Overlay surfaces counted by the last enumeration.
LONG g_overlayCount = 0;

HRESULT WINAPI CountOverlayCallback(LPDIRECTDRAWSURFACE surface, LPDDSURFACEDESC desc, LPVOID /*context*/) {
  if (desc->ddsCaps.dwCaps & DDSCAPS_OVERLAY) ++g_overlayCount;
  surface->Release();
  return DDENUMRET_OK;
}

constexpr int32_t kOverlayUsable = 1;
constexpr int32_t kOverlayInUse = 0;
constexpr DWORD kProbeWidth = 720;
constexpr DWORD kProbeHeight = 480;
// The fill colour of the probe overlay: YUY2 bytes 00 80 00 80 (black).
constexpr DWORD kBlackYuy2 = 0x80008000u;

DDSURFACEDESC SurfaceDesc(DWORD flags, DWORD caps) {
  DDSURFACEDESC d{};
  d.dwSize = sizeof d;
  d.dwFlags = flags;
  d.ddsCaps.dwCaps = caps;
  return d;
}

}  // namespace

ORV_API int32_t __cdecl dvDSCanUpdateOverlay() {
  LPDIRECTDRAW dd = nullptr;
  if (FAILED(DirectDrawCreate(nullptr, &dd, nullptr))) return kOverlayUsable;
  if (FAILED(dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL))) {
    dd->Release();
    return kOverlayUsable;
  }
  DDSURFACEDESC primaryDesc = SurfaceDesc(DDSD_CAPS, DDSCAPS_PRIMARYSURFACE);
  LPDIRECTDRAWSURFACE primary = nullptr;
  if (FAILED(dd->CreateSurface(&primaryDesc, &primary, nullptr))) {
    dd->Release();
    return kOverlayUsable;
  }
  // The display depth would choose the overlay's destination colour key,
  // which is 0 at every depth.
  primary->GetSurfaceDesc(&primaryDesc);

  DDSURFACEDESC overlayDesc = SurfaceDesc(DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT,
                                          DDSCAPS_OVERLAY | DDSCAPS_VIDEOMEMORY);
  overlayDesc.dwWidth = kProbeWidth;
  overlayDesc.dwHeight = kProbeHeight;
  overlayDesc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
  overlayDesc.ddpfPixelFormat.dwFlags = DDPF_FOURCC | DDPF_YUV;
  overlayDesc.ddpfPixelFormat.dwFourCC = MAKEFOURCC('Y', 'U', 'Y', '2');
  overlayDesc.ddpfPixelFormat.dwYUVBitCount = 16;
  LPDIRECTDRAWSURFACE overlay = nullptr;
  if (FAILED(dd->CreateSurface(&overlayDesc, &overlay, nullptr))) {
    primary->Release();
    dd->Release();
    return kOverlayUsable;
  }

  g_overlayCount = 0;
  overlay->EnumOverlayZOrders(DDENUMOVERLAYZ_BACKTOFRONT, nullptr, CountOverlayCallback);
  int32_t answer = kOverlayInUse;
  if (g_overlayCount < 2) {
    // Show the probe overlay once, filled with black.
    DDBLTFX fill{};
    fill.dwSize = sizeof fill;
    fill.dwFillColor = kBlackYuy2;
    overlay->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fill);
    DDOVERLAYFX fx{};
    fx.dwSize = sizeof fx;
    overlay->UpdateOverlay(nullptr, primary, nullptr, DDOVER_SHOW | DDOVER_KEYDESTOVERRIDE | DDOVER_DDFX, &fx);
    answer = kOverlayUsable;
  }
  overlay->Release();
  primary->Release();
  dd->Release();
  return answer;
}
