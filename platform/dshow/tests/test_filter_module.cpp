// OrvTestFilter.dll: an in-process server for the tests, written by hand
// over orv::com and the header-only base filter. DllRegisterServer writes
// the class key and registers the filter with IFilterMapper2 at merit
// 0x00200001; DllUnregisterServer removes both. DllCanUnloadNow answers
// S_FALSE while a filter lives or the server is locked.
#include <atomic>
#include <string>

#include "dshow/base.h"
#include "test_filter_module.h"
#include "win32/modules.h"
#include "win32/registry.h"

namespace {

using namespace orv::dshowtest;

// Serves one filter class to COM and keeps one count of the reasons to stay loaded. A client comes
// in through DllGetClassObject, gets a TestFactory and has it build a TestFilter; living filters
// and server locks move the same count, which DllCanUnloadNow reads. Registering writes the class
// key before the mapper hears of the filter, and unregistering goes the other way.
std::atomic<long> inUse{0};

class TestFilter : public orv::dshow::BaseFilter {
 public:
  TestFilter() : BaseFilter(CLSID_OrvTestFilter) {
    ++inUse;
    AddPin(kTestFilterInput, PINDIR_INPUT, MEDIATYPE_Audio);
    AddPin(kTestFilterOutput, PINDIR_OUTPUT, MEDIATYPE_Audio);
  }
  ~TestFilter() override { --inUse; }
};

class TestFactory : public orv::com::Unknown<TestFactory, IClassFactory> {
 public:
  // The cast picks the interface pointer before it becomes a void*, which carries no type to
  // adjust by later.
  void* Find(REFIID riid) { return IsEqualIID(riid, IID_IClassFactory) ? static_cast<IClassFactory*>(this) : nullptr; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // A filter can't be built as part of an outer object; *ppv is already null here.
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* filter = new (std::nothrow) TestFilter;
    if (!filter) return E_OUTOFMEMORY;
    const HRESULT hr = filter->QueryInterface(riid, ppv);
    // Gives up the reference held since creation. After a good query the caller's reference keeps
    // the filter; after a failed one nothing does, so it goes away.
    filter->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    // Each TRUE needs its own FALSE. With one filter and one lock the count is 2, and releasing
    // the filter leaves 1, so the module stays.
    inUse += lock ? 1 : -1;
    return S_OK;
  }
};

std::string ClassKey() {
  char text[CHARS_IN_GUID];
  OrvStringFromGUIDA(CLSID_OrvTestFilter, text, CHARS_IN_GUID);
  return std::string("CLSID\\") + text;
}

LONG SetText(HKEY key, const char* name, const std::string& text) {
  // The size counts the closing null, as REG_SZ data should: "Both" is stored as 5 bytes.
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), DWORD(text.size() + 1));
}

// CLSID\{filter}: the name; InprocServer32: this module's path.
HRESULT WriteClassKey() {
  char path[4096];
  const DWORD length = GetModuleFileNameA(ORV_THIS_MODULE(), path, sizeof path);
  // A path that doesn't fit returns the buffer size, so this also keeps a cut path out of the
  // registry.
  if (length == 0 || length >= sizeof path) return E_FAIL;
  HKEY key = nullptr;
  // Creating the subkey creates the missing class key above it, which is why the later open can
  // expect to find it.
  if (RegCreateKeyExA(HKEY_CLASSES_ROOT, (ClassKey() + "\\InprocServer32").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &key, nullptr) != ERROR_SUCCESS)
    return E_FAIL;
  LONG e = SetText(key, nullptr, path);
  if (e == ERROR_SUCCESS) e = SetText(key, "ThreadingModel", "Both");
  RegCloseKey(key);
  if (e != ERROR_SUCCESS) return E_FAIL;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, ClassKey().c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return E_FAIL;
  e = SetText(key, nullptr, "Orv Test Filter");
  RegCloseKey(key);
  return e == ERROR_SUCCESS ? S_OK : E_FAIL;
}

// Takes a plain function pointer, so a lambda passed here can't capture. The mapper is released on
// return, and COM must be initialised on the calling thread.
HRESULT WithMapper(HRESULT (*use)(IFilterMapper2*)) {
  IFilterMapper2* mapper = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                reinterpret_cast<void**>(&mapper));
  if (FAILED(hr)) return hr;
  hr = use(mapper);
  mapper->Release();
  return hr;
}

const REGPINTYPES kInputTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1AudioPayload},
                                   {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Packet}};
const REGPINTYPES kOutputTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const REGFILTERPINS kPins[] = {
    {const_cast<LPWSTR>(kTestFilterInput), FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 2, kInputTypes},
    {const_cast<LPWSTR>(kTestFilterOutput), FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, kOutputTypes},
};
// Version 1 selects the REGFILTERPINS layout. The pin and type counts are written by hand and must
// follow the arrays.
const REGFILTER2 kFilter = {1, kTestFilterMerit, 2, kPins};

}  // namespace

ORV_API HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualCLSID(rclsid, CLSID_OrvTestFilter)) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) TestFactory;
  if (!factory) return E_OUTOFMEMORY;
  const HRESULT hr = factory->QueryInterface(riid, ppv);
  factory->Release();
  return hr;
}

ORV_API HRESULT DllCanUnloadNow() { return inUse == 0 ? S_OK : S_FALSE; }

ORV_API HRESULT DllRegisterServer() {
  const HRESULT hr = WriteClassKey();
  if (FAILED(hr)) return hr;
  return WithMapper([](IFilterMapper2* m) {
    return m->RegisterFilter(CLSID_OrvTestFilter, kTestFilterName, nullptr, &CLSID_LegacyAmFilterCategory, nullptr,
                             &kFilter);
  });
}

ORV_API HRESULT DllUnregisterServer() {
  const HRESULT hr = WithMapper([](IFilterMapper2* m) {
    return m->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, CLSID_OrvTestFilter);
  });
  // The subkey goes first, because RegDeleteKeyA refuses a key that still has subkeys. Both
  // deletes run even if the mapper failed, and its error is the one reported.
  RegDeleteKeyA(HKEY_CLASSES_ROOT, (ClassKey() + "\\InprocServer32").c_str());
  const LONG e = RegDeleteKeyA(HKEY_CLASSES_ROOT, ClassKey().c_str());
  if (FAILED(hr)) return hr;
  return e == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(e);
}
