// The DirectDraw stand-in: no display by default; a scripted display that
// fails where it is told to, enumerates overlays, records what is drawn and
// lists the objects still alive.
#include <gtest/gtest.h>

#include "ddraw/ddraw.h"

namespace {

struct ScriptedDisplay : ::testing::Test {
  void TearDown() override { OrvScriptDirectDraw(nullptr); }

  // Sets dwSize because CreateSurface and GetSurfaceDesc reject a description of another size.
  static DDSURFACEDESC Desc(DWORD flags, DWORD caps) {
    DDSURFACEDESC d{};
    d.dwSize = sizeof d;
    d.dwFlags = flags;
    d.ddsCaps.dwCaps = caps;
    return d;
  }
  static DDSURFACEDESC OverlayDesc() {
    DDSURFACEDESC d = Desc(DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT,
                           DDSCAPS_OVERLAY | DDSCAPS_VIDEOMEMORY);
    d.dwWidth = 720;
    d.dwHeight = 480;
    d.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
    d.ddpfPixelFormat.dwFlags = DDPF_FOURCC | DDPF_YUV;
    d.ddpfPixelFormat.dwFourCC = MAKEFOURCC('Y', 'U', 'Y', '2');
    return d;
  }
};

HRESULT WINAPI CountOverlays(LPDIRECTDRAWSURFACE surface, LPDDSURFACEDESC desc, LPVOID context) {
  if (desc->ddsCaps.dwCaps & DDSCAPS_OVERLAY) ++*static_cast<int*>(context);
  // Gives back the reference that came with the surface; without this the extra overlays would
  // stay in liveObjects.
  surface->Release();
  return DDENUMRET_OK;
}

TEST(DirectDraw, WithoutADisplayCreationFails) {
  // Starts as a non-null value, so the null check below proves that a failed creation clears the
  // pointer.
  LPDIRECTDRAW dd = reinterpret_cast<LPDIRECTDRAW>(1);
  EXPECT_EQ(DirectDrawCreate(nullptr, &dd, nullptr), DDERR_NODIRECTDRAWHW);
  EXPECT_EQ(dd, nullptr);
}

TEST_F(ScriptedDisplay, OverlayShownOnThePrimarySurfaceAndEverythingReleased) {
  OrvDirectDrawScript script;
  script.otherOverlays = 2;
  script.displayDepth = 16;
  OrvScriptDirectDraw(&script);

  LPDIRECTDRAW dd = nullptr;
  ASSERT_EQ(DirectDrawCreate(nullptr, &dd, nullptr), DD_OK);
  // Without this call the primary surface below would be refused.
  ASSERT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
  DDSURFACEDESC pd = Desc(DDSD_CAPS, DDSCAPS_PRIMARYSURFACE);
  LPDIRECTDRAWSURFACE primary = nullptr;
  ASSERT_EQ(dd->CreateSurface(&pd, &primary, nullptr), DD_OK);
  DDSURFACEDESC got{};
  got.dwSize = sizeof got;
  ASSERT_EQ(primary->GetSurfaceDesc(&got), DD_OK);
  EXPECT_EQ(got.ddpfPixelFormat.dwRGBBitCount, 16u);

  DDSURFACEDESC od = OverlayDesc();
  LPDIRECTDRAWSURFACE overlay = nullptr;
  ASSERT_EQ(dd->CreateSurface(&od, &overlay, nullptr), DD_OK);
  int count = 0;
  ASSERT_EQ(overlay->EnumOverlayZOrders(DDENUMOVERLAYZ_BACKTOFRONT, &count, CountOverlays), DD_OK);
  EXPECT_EQ(count, 3);  // the two others and this one
  // The DirectDraw object, the primary and the overlay remain; the two extra overlays died in the
  // callback.
  EXPECT_EQ(OrvDirectDrawRecorded().liveObjects.size(), 3u);

  DDBLTFX fx{};
  fx.dwSize = sizeof fx;
  fx.dwFillColor = 0x80008000u;
  EXPECT_EQ(overlay->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx), DD_OK);
  DDOVERLAYFX ofx{};
  ofx.dwSize = sizeof ofx;
  ofx.dckDestColorkey = {5, 6};
  // The primary as destination is what makes ontoPrimary true in the record.
  EXPECT_EQ(overlay->UpdateOverlay(nullptr, primary, nullptr, DDOVER_SHOW | DDOVER_DDFX, &ofx), DD_OK);

  overlay->Release();
  primary->Release();
  // Zero shows that the surfaces hold no reference on the DirectDraw object.
  EXPECT_EQ(dd->Release(), 0u);
  const OrvDirectDrawRecord r = OrvDirectDrawRecorded();
  ASSERT_EQ(r.blts.size(), 1u);
  EXPECT_EQ(r.blts[0].flags, DDBLT_COLORFILL | DDBLT_WAIT);
  EXPECT_EQ(r.blts[0].fxSize, sizeof(DDBLTFX));
  EXPECT_EQ(r.blts[0].fillColor, 0x80008000u);
  ASSERT_EQ(r.overlayUpdates.size(), 1u);
  EXPECT_TRUE(r.overlayUpdates[0].ontoPrimary);
  EXPECT_EQ(r.overlayUpdates[0].flags, DDOVER_SHOW | DDOVER_DDFX);
  // The key {5, 6} is low then high, so 6 is the high value.
  EXPECT_EQ(r.overlayUpdates[0].destColorKey.dwColorSpaceHighValue, 6u);
  // One primary and one overlay; the enumerated extras do not pass through CreateSurface and are
  // not counted.
  EXPECT_EQ(r.surfacesCreated.size(), 2u);
  EXPECT_TRUE(r.liveObjects.empty());
}

TEST_F(ScriptedDisplay, EachScriptedFailureFailsItsStep) {
  struct Case {
    const char* name;
    OrvDirectDrawStep failAt;
    bool overlaySupport;
    // The result expected at each step; steps that cannot be reached in a case are not compared.
    HRESULT create, cooperative, primary, desc, overlay;
  };
  const HRESULT ok = DD_OK, fail = DDERR_GENERIC;
  // A refused cooperative level makes the primary fail too, but not the overlay, hence two
  // failures in that row. Where the primary fails, the desc column goes unused.
  const Case cases[] = {
      {"create", ORV_DD_FAIL_CREATE, true, DDERR_NODIRECTDRAWHW, ok, ok, ok, ok},
      {"cooperative level", ORV_DD_FAIL_COOPERATIVE_LEVEL, true, ok, fail, fail, ok, ok},
      {"primary surface", ORV_DD_FAIL_PRIMARY_SURFACE, true, ok, ok, fail, ok, ok},
      {"surface description", ORV_DD_FAIL_SURFACE_DESC, true, ok, ok, ok, fail, ok},
      {"overlay surface", ORV_DD_FAIL_OVERLAY_SURFACE, true, ok, ok, ok, ok, fail},
      {"no overlay hardware", ORV_DD_NO_FAILURE, false, ok, ok, ok, ok, DDERR_NOOVERLAYHW},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OrvDirectDrawScript script;
    script.failAt = c.failAt;
    script.overlaySupport = c.overlaySupport;
    OrvScriptDirectDraw(&script);
    LPDIRECTDRAW dd = nullptr;
    ASSERT_EQ(DirectDrawCreate(nullptr, &dd, nullptr), c.create);
    // A failed creation leaves nothing to call or release.
    if (FAILED(c.create)) continue;
    EXPECT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL), c.cooperative);
    DDSURFACEDESC pd = Desc(DDSD_CAPS, DDSCAPS_PRIMARYSURFACE);
    LPDIRECTDRAWSURFACE primary = nullptr, overlay = nullptr;
    EXPECT_EQ(dd->CreateSurface(&pd, &primary, nullptr), c.primary);
    if (primary) {
      DDSURFACEDESC got{};
      got.dwSize = sizeof got;
      EXPECT_EQ(primary->GetSurfaceDesc(&got), c.desc);
      primary->Release();
    }
    DDSURFACEDESC od = OverlayDesc();
    // Tried even when the primary failed, since an overlay depends on neither the primary nor the
    // cooperative level.
    EXPECT_EQ(dd->CreateSurface(&od, &overlay, nullptr), c.overlay);
    // The pointer must be set exactly when the call succeeds.
    EXPECT_EQ(overlay != nullptr, SUCCEEDED(c.overlay));
    if (overlay) overlay->Release();
    dd->Release();
    // Checked per case, so that a failed step that left an object behind shows up under its own
    // name.
    EXPECT_TRUE(OrvDirectDrawRecorded().liveObjects.empty());
  }
}

}  // namespace
