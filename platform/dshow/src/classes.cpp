// The graph, the mapper, the system clock and the audio and video renderers in the
// class table, from the library's load on.
#include <mutex>

#include "dshow/registration.h"
#include "dshow/src/audio_renderer.h"
#include "dshow/src/dshow_internal.h"
#include "dshow/src/video_renderer.h"

namespace orv::dshow {
namespace {

template <IUnknown* (*Make)()>
class Maker : public com::Unknown<Maker<Make>, IClassFactory> {
 public:
  void* Find(REFIID riid) { return IsEqualIID(riid, IID_IClassFactory) ? static_cast<IClassFactory*>(this) : nullptr; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    IUnknown* object = Make();
    if (!object) return E_OUTOFMEMORY;
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

// The cookies of this library's registrations, revoked when it unloads
// (the class objects' code goes with it).
DWORD cookies[6];

template <IUnknown* (*Make)()>
DWORD Register(const CLSID& clsid) {
  auto* factory = new Maker<Make>;
  DWORD cookie = 0;
  CoRegisterClassObject(clsid, static_cast<IClassFactory*>(factory), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                        &cookie);
  factory->Release();
  return cookie;
}

struct Registration {
  Registration() { OrvRegisterMediaClasses(); }
  ~Registration() {
    for (DWORD cookie : cookies)
      if (cookie) CoRevokeClassObject(cookie);
  }
} registration;

}  // namespace
}  // namespace orv::dshow

void OrvRegisterMediaClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    orv::dshow::cookies[0] = orv::dshow::Register<orv::dshow::NewFilterGraph>(CLSID_FilterGraph);
    orv::dshow::cookies[1] = orv::dshow::Register<orv::dshow::NewFilterMapper>(CLSID_FilterMapper);
    orv::dshow::cookies[2] = orv::dshow::Register<orv::dshow::NewFilterMapper>(CLSID_FilterMapper2);
    orv::dshow::cookies[3] = orv::dshow::Register<orv::dshow::NewSystemClock>(CLSID_SystemClock);
    orv::dshow::cookies[4] = orv::dshow::Register<orv::dshow::NewAudioRenderer>(CLSID_OrvAudioRenderer);
    orv::dshow::cookies[5] = orv::dshow::Register<orv::dshow::NewVideoRenderer>(CLSID_OrvVideoRenderer);
  });
}
