// The DirectDraw stand-in: no display unless a test scripts one. Scripted
// objects count their references; the record lists the ones still alive.
#include "ddraw/ddraw.h"

#include <algorithm>
#include <mutex>

namespace {

// Plays the part of DirectDraw on one process-wide Display, which holds the script that decides
// which calls succeed and the record of what callers asked for. DirectDrawCreate hands out the
// root object, whose CreateSurface makes the surfaces; drawing calls move no pixels and only add
// their arguments to the record. The shared base class counts references and keeps the list of
// live objects in step. The Display's mutex is not recursive, so Script, Fails, Born and Died must
// be called with it released, and that includes creating an object or running a callback.
struct Display {
  std::mutex lock;
  bool scripted = false;
  OrvDirectDrawScript script;
  OrvDirectDrawRecord record;
  // The record holds only kind names, which can repeat, so the address is what finds the entry to
  // erase.
  std::vector<const void*> live;  // parallel to record.liveObjects
};

Display& TheDisplay() {
  static Display* d = new Display;  // lives until the process ends
  return *d;
}

void Born(const void* object, const char* kind) {
  Display& d = TheDisplay();
  std::lock_guard<std::mutex> g(d.lock);
  d.live.push_back(object);
  d.record.liveObjects.push_back(kind);
}

void Died(const void* object) {
  Display& d = TheDisplay();
  std::lock_guard<std::mutex> g(d.lock);
  auto it = std::find(d.live.begin(), d.live.end(), object);
  if (it == d.live.end()) return;
  // The same index serves both lists: if the second of three objects dies, entry 1 goes from each.
  // This erase comes first because erasing from live invalidates the iterator.
  d.record.liveObjects.erase(d.record.liveObjects.begin() + (it - d.live.begin()));
  d.live.erase(it);
}

// Returns a copy, so callers can act on it without the lock. Objects made earlier follow a newly
// set script from their next call on.
OrvDirectDrawScript Script() {
  Display& d = TheDisplay();
  std::lock_guard<std::mutex> g(d.lock);
  return d.script;
}

template <class Interface>
class Counted : public Interface {
 public:
  explicit Counted(const char* kind) { Born(this, kind); }
  // Virtual because Release deletes through this base.
  virtual ~Counted() { Died(this); }
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Only IUnknown is answered; asking for the object's own interface gives E_NOINTERFACE.
    if (!IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
    AddRef();
    *out = static_cast<IUnknown*>(this);
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
  STDMETHODIMP_(ULONG) Release() override {
    // Kept in a local because the member is gone after the delete.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  // Starts at 1, the creator's reference, so a new object goes to the caller without an AddRef.
  ULONG references_ = 1;
};

bool Fails(OrvDirectDrawStep step) { return Script().failAt == step; }

class Surface final : public Counted<IDirectDrawSurface> {
 public:
  Surface(const char* kind, const DDSURFACEDESC& desc) : Counted(kind), desc_(desc) {}

  STDMETHODIMP Blt(LPRECT destRect, LPDIRECTDRAWSURFACE /*source*/, LPRECT sourceRect, DWORD flags,
                   LPDDBLTFX fx) override {
    Display& d = TheDisplay();
    std::lock_guard<std::mutex> g(d.lock);
    // A null fx is recorded as zeros, and the last field is true if either rectangle was given.
    d.record.blts.push_back({flags, fx ? fx->dwSize : 0u, fx ? fx->dwFillColor : 0u,
                             destRect != nullptr || sourceRect != nullptr});
    return DD_OK;
  }

  // Every overlay shown on the display, this one included, back to front:
  // the other programs' overlays first. Each is handed over with a
  // reference that the callback releases.
  STDMETHODIMP EnumOverlayZOrders(DWORD /*flags*/, LPVOID context, LPDDENUMSURFACESCALLBACK callback) override {
    if (!callback) return DDERR_INVALIDPARAMS;
    const int others = Script().otherOverlays;
    // With otherOverlays = 2, passes 0 and 1 make new surfaces and pass 2 hands over this one.
    for (int i = 0; i <= others; ++i) {
      LPDIRECTDRAWSURFACE s;
      if (i < others) {
        // Its first reference is the one the callback releases, which normally destroys it at
        // once.
        s = new Surface("other overlay", desc_);
      } else {
        AddRef();
        s = this;
      }
      // Copied before the call, since the callback's Release may delete the surface.
      DDSURFACEDESC desc = static_cast<Surface*>(s)->desc_;
      if (callback(s, &desc, context) == DDENUMRET_CANCEL) break;
    }
    return DD_OK;
  }

  STDMETHODIMP GetSurfaceDesc(LPDDSURFACEDESC desc) override {
    if (!desc || desc->dwSize != sizeof(DDSURFACEDESC)) return DDERR_INVALIDPARAMS;
    if (Fails(ORV_DD_FAIL_SURFACE_DESC)) return DDERR_GENERIC;
    *desc = desc_;
    return DD_OK;
  }

  STDMETHODIMP UpdateOverlay(LPRECT sourceRect, LPDIRECTDRAWSURFACE destination, LPRECT destRect, DWORD flags,
                             LPDDOVERLAYFX fx) override {
    // The cast requires a destination that was created here as a Surface.
    const bool primary =
        destination && (static_cast<Surface*>(destination)->desc_.ddsCaps.dwCaps & DDSCAPS_PRIMARYSURFACE);
    Display& d = TheDisplay();
    std::lock_guard<std::mutex> g(d.lock);
    d.record.overlayUpdates.push_back({flags, fx ? fx->dwSize : 0u, fx ? fx->dckDestColorkey : DDCOLORKEY{},
                                       primary, sourceRect != nullptr || destRect != nullptr});
    return DD_OK;
  }

 private:
  DDSURFACEDESC desc_;
};

class DirectDraw final : public Counted<IDirectDraw> {
 public:
  DirectDraw() : Counted("DirectDraw") {}

  STDMETHODIMP CreateSurface(LPDDSURFACEDESC desc, LPDIRECTDRAWSURFACE* surface, IUnknown* outer) override {
    if (!surface) return DDERR_INVALIDPARAMS;
    *surface = nullptr;
    if (!desc || desc->dwSize != sizeof(DDSURFACEDESC) || outer || !(desc->dwFlags & DDSD_CAPS))
      return DDERR_INVALIDPARAMS;
    const OrvDirectDrawScript script = Script();
    {
      Display& d = TheDisplay();
      // Scoped so that the lock is free again before a Surface is made, whose constructor takes it
      // in Born.
      std::lock_guard<std::mutex> g(d.lock);
      // Recorded before the script is consulted, so a request refused below still counts, while
      // one rejected above does not.
      d.record.surfacesCreated.push_back(*desc);
    }
    DDSURFACEDESC made = *desc;
    if (desc->ddsCaps.dwCaps & DDSCAPS_PRIMARYSURFACE) {
      // Only the primary surface needs an earlier successful SetCooperativeLevel; an overlay does
      // not.
      if (!cooperative_) return DDERR_GENERIC;
      if (script.failAt == ORV_DD_FAIL_PRIMARY_SURFACE) return DDERR_GENERIC;
      made.dwFlags |= DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
      made.dwWidth = 1024;
      made.dwHeight = 768;
      // Drops whatever pixel format the caller passed, so that GetSurfaceDesc reports the scripted
      // display's.
      made.ddpfPixelFormat = {};
      made.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
      made.ddpfPixelFormat.dwFlags = DDPF_RGB;
      made.ddpfPixelFormat.dwRGBBitCount = script.displayDepth;
      *surface = new Surface("primary", made);
      return DD_OK;
    }
    if (desc->ddsCaps.dwCaps & DDSCAPS_OVERLAY) {
      if (!script.overlaySupport) return DDERR_NOOVERLAYHW;
      if (script.failAt == ORV_DD_FAIL_OVERLAY_SURFACE) return DDERR_GENERIC;
      *surface = new Surface("overlay", made);
      return DD_OK;
    }
    return DDERR_INVALIDPARAMS;
  }

  STDMETHODIMP SetCooperativeLevel(HWND /*window*/, DWORD flags) override {
    if (Fails(ORV_DD_FAIL_COOPERATIVE_LEVEL)) return DDERR_GENERIC;
    if (!(flags & (DDSCL_NORMAL | DDSCL_EXCLUSIVE))) return DDERR_INVALIDPARAMS;
    cooperative_ = true;
    return DD_OK;
  }

 private:
  bool cooperative_ = false;
};

}  // namespace

HRESULT WINAPI DirectDrawCreate(GUID* guid, LPDIRECTDRAW* directDraw, IUnknown* outer) {
  if (!directDraw) return DDERR_INVALIDPARAMS;
  *directDraw = nullptr;
  if (guid || outer) return DDERR_INVALIDPARAMS;
  {
    // The block ends before Fails, which locks the same mutex.
    Display& d = TheDisplay();
    std::lock_guard<std::mutex> g(d.lock);
    if (!d.scripted) return DDERR_NODIRECTDRAWHW;
  }
  if (Fails(ORV_DD_FAIL_CREATE)) return DDERR_NODIRECTDRAWHW;
  *directDraw = new DirectDraw;
  return DD_OK;
}

// Copies the script, so the caller's may go out of scope; null takes the display away again.
void OrvScriptDirectDraw(const OrvDirectDrawScript* script) {
  Display& d = TheDisplay();
  std::lock_guard<std::mutex> g(d.lock);
  d.scripted = script != nullptr;
  d.script = script ? *script : OrvDirectDrawScript{};
  // Objects still alive stay listed: a test may look for leaks afterwards.
  d.record.blts.clear();
  d.record.overlayUpdates.clear();
  d.record.surfacesCreated.clear();
}

// The copy is a snapshot that later calls do not change.
OrvDirectDrawRecord OrvDirectDrawRecorded() {
  Display& d = TheDisplay();
  std::lock_guard<std::mutex> g(d.lock);
  return d.record;
}
