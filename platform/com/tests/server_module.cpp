// A small in-process server for the tests: one class, a counter, made by a
// factory of orv::com; the module counts its objects and server locks for
// DllCanUnloadNow.
#include <atomic>

#include "served_counter.h"

namespace {

using namespace comtest;

std::atomic<long> inUse{0};

class ServedCounter : public orv::com::Unknown<ServedCounter, IServedCounter> {
 public:
  ServedCounter() { ++inUse; }
  ~ServedCounter() override { --inUse; }
  void* Find(REFIID riid) {
    return IsEqualIID(riid, IID_IServedCounter) ? static_cast<IServedCounter*>(this) : nullptr;
  }
  STDMETHODIMP_(int) Next() override { return ++n_; }

 private:
  int n_ = 0;
};

class ServedFactory : public orv::com::Factory<ServedCounter> {
 public:
  STDMETHODIMP LockServer(BOOL lock) override {
    inUse += lock ? 1 : -1;
    return S_OK;
  }
};

}  // namespace

ORV_API HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualCLSID(rclsid, CLSID_ServedCounter)) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) ServedFactory;
  if (!factory) return E_OUTOFMEMORY;
  const HRESULT hr = factory->QueryInterface(riid, ppv);
  factory->Release();
  return hr;
}

ORV_API HRESULT DllCanUnloadNow() { return inUse == 0 ? S_OK : S_FALSE; }
