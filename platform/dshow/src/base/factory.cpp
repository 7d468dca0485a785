// The module's class factory over its template table, and the entry points
// that hand it out and say whether the module may go.
#include <atomic>
#include <new>

#include "dshow/unknown.h"

namespace {

// Hands out a new class factory for each request whose CLSID matches an entry in g_Templates; the
// factory then builds objects through that template's CreateInstance. serverLocks counts living
// factories and LockServer(TRUE) calls together, so DllCanUnloadNow refuses while a client holds
// either, and it asks CBaseObject about the objects themselves. InitRoutines calls the templates'
// own routines with TRUE when the module's statics are built and with FALSE when they are
// destroyed.
std::atomic<LONG> serverLocks{0};

class ClassFactory : public IClassFactory {
 public:
  explicit ClassFactory(const CFactoryTemplate* t) : template_(t) { ++serverLocks; }
  virtual ~ClassFactory() { --serverLocks; }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs_); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG left = --refs_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  // An outer unknown may ask for IUnknown only: it gets the inner object's
  // non-delegating unknown.
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    HRESULT hr = S_OK;
    CUnknown* object = template_->CreateInstance(outer, &hr);
    if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    // This reference keeps the object alive through the query. After a success the query's own
    // reference stays with the caller; if hr already holds a failure, the query is skipped and the
    // release below gives the object up.
    object->NonDelegatingAddRef();
    if (SUCCEEDED(hr)) hr = object->NonDelegatingQueryInterface(riid, ppv);
    object->NonDelegatingRelease();
    if (FAILED(hr)) *ppv = nullptr;
    return hr;
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock) ++serverLocks;
    else --serverLocks;
    return S_OK;
  }

 private:
  const CFactoryTemplate* template_;
  std::atomic<LONG> refs_{1};
};

// The templates' own set-up and clean-up, with the module's load and unload.
struct InitRoutines {
  InitRoutines() {
    for (int i = 0; i < g_cTemplates; ++i)
      if (g_Templates[i].m_lpfnInit) g_Templates[i].m_lpfnInit(TRUE, g_Templates[i].m_ClsID);
  }
  ~InitRoutines() {
    for (int i = 0; i < g_cTemplates; ++i)
      if (g_Templates[i].m_lpfnInit) g_Templates[i].m_lpfnInit(FALSE, g_Templates[i].m_ClsID);
  }
} initRoutines;

}  // namespace

HRESULT DllGetClassObject(REFCLSID rClsID, REFIID riid, void** pv) {
  if (!pv) return E_POINTER;
  *pv = nullptr;
  if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return E_NOINTERFACE;
  for (int i = 0; i < g_cTemplates; ++i) {
    if (!g_Templates[i].IsClassID(rClsID)) continue;
    // refs_ starts at 1 and that reference becomes the caller's, so the pointer goes out without
    // an AddRef.
    auto* factory = new (std::nothrow) ClassFactory(&g_Templates[i]);
    if (!factory) return E_OUTOFMEMORY;
    *pv = static_cast<IClassFactory*>(factory);
    return S_OK;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT DllCanUnloadNow() { return serverLocks.load() == 0 && CBaseObject::ObjectsActive() == 0 ? S_OK : S_FALSE; }
