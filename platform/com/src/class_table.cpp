// The process's table of class objects, and in-process creation over it
// (or over the servers the registry names, for classes not in the table).
#include <cstdlib>
#include <mutex>
#include <vector>

#include "com/com.h"
#include "servers.h"

namespace {

struct Entry {
  CLSID clsid;
  IUnknown* object;
  DWORD context;
  DWORD cookie;
};

std::mutex lock;
// Lives as long as this library: a library that registers classes depends
// on it, so it revokes them before the table goes.
std::vector<Entry>& Table() {
  static std::vector<Entry> table;
  return table;
}
DWORD nextCookie = 1;

}  // namespace

HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext, DWORD, LPDWORD lpdwRegister) {
  if (!pUnk || !lpdwRegister) return E_INVALIDARG;
  pUnk->AddRef();
  std::lock_guard<std::mutex> g(lock);
  *lpdwRegister = nextCookie++;
  Table().push_back(Entry{rclsid, pUnk, dwClsContext, *lpdwRegister});
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD dwRegister) {
  IUnknown* object = nullptr;
  {
    std::lock_guard<std::mutex> g(lock);
    auto& t = Table();
    for (auto it = t.begin(); it != t.end(); ++it)
      if (it->cookie == dwRegister) {
        object = it->object;
        t.erase(it);
        break;
      }
  }
  if (!object) return CO_E_OBJNOTREG;
  object->Release();
  return S_OK;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  IUnknown* object = nullptr;
  {
    std::lock_guard<std::mutex> g(lock);
    const auto& t = Table();
    for (auto it = t.rbegin(); it != t.rend(); ++it)
      if (IsEqualCLSID(it->clsid, rclsid) && (it->context & dwClsContext & CLSCTX_INPROC)) {
        object = it->object;
        object->AddRef();
        break;
      }
  }
  if (!object) {
    if (!(dwClsContext & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    return orv::com::GetServerClassObject(rclsid, riid, ppv);
  }
  const HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  factory->Release();
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

LPVOID CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb ? cb : 1); }

void CoTaskMemFree(LPVOID pv) { std::free(pv); }
