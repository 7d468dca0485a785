// A filter module's side of COM on the base classes: the template table,
// the class factory and aggregation, the module's object count, and
// self-registration into the registry and a filter mapper.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dshow/baseclasses.h"
#include "scoped_env.h"

namespace {

// {5E1D6A01-3C8B-4F6E-9A11-7D2B40C1E901}
constexpr CLSID CLSID_ModuleTestFilter = {0x5E1D6A01, 0x3C8B, 0x4F6E, {0x9A, 0x11, 0x7D, 0x2B, 0x40, 0xC1, 0xE9, 0x01}};
// {5E1D6A02-3C8B-4F6E-9A11-7D2B40C1E902}
constexpr CLSID CLSID_ModuleTestPage = {0x5E1D6A02, 0x3C8B, 0x4F6E, {0x9A, 0x11, 0x7D, 0x2B, 0x40, 0xC1, 0xE9, 0x02}};
// An interface only the outer object of the aggregation test answers.
// {5E1D6A03-3C8B-4F6E-9A11-7D2B40C1E903}
constexpr IID IID_IOuterOnly = {0x5E1D6A03, 0x3C8B, 0x4F6E, {0x9A, 0x11, 0x7D, 0x2B, 0x40, 0xC1, 0xE9, 0x03}};

// The object the templates make: IPersist over CUnknown.
class Persisting : public CUnknown, public IPersist {
 public:
  // Outer and result pointer go on to CUnknown, which remembers whom to delegate to when the
  // object is aggregated.
  Persisting(LPUNKNOWN outer, HRESULT* phr) : CUnknown(L"Persisting", outer, phr) {}
  // Supplies the delegating IUnknown methods, which go to the outer object if there is one and
  // otherwise to the NonDelegating versions of this object.
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // The cast selects the IPersist base, and GetInterface stores the pointer and adds the
    // reference the caller will own.
    if (IsEqualIID(riid, IID_IPersist)) return GetInterface(static_cast<IPersist*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  // The answer is fixed, whichever template the object was made from.
  // ClassObjectsComeFromTheTemplates relies on this when it creates the page class and reads back
  // the filter's CLSID.
  STDMETHODIMP GetClassID(CLSID* c) override {
    *c = CLSID_ModuleTestFilter;
    return S_OK;
  }
  // A CUnknown starts with a count of zero, so whoever calls this must add the first reference
  // before releasing.
  static CUnknown* Create(LPUNKNOWN outer, HRESULT* phr) { return new Persisting(outer, phr); }
};

// The setup data is linked by address, from the template to the filter, its pins and their types,
// so these arrays have static storage and come before what points to them.
const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1AudioPayload},
                                             {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1Audio}};
const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
// The counts 2 and 1 must match the lengths of the type arrays, since the pointers alone carry no
// length.
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(L"Input"), FALSE, FALSE, FALSE, FALSE, &GUID_NULL, L"Output", 2, kInputTypes},
    {const_cast<LPWSTR>(L"Output"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, L"Input", 1, kOutputTypes}};
// The merit is one above MERIT_DO_NOT_USE. The registration test expects this same number to reach
// the mapper.
const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_ModuleTestFilter, L"Module Test Filter", 0x00200001, 2, kPins};

// Filled through RecordInit, with no call from the tests themselves. The CLSID is stored by value
// because the routine receives a pointer.
std::vector<std::pair<BOOL, CLSID>> initCalls;
void RecordInit(BOOL loading, const CLSID* clsid) { initCalls.push_back({loading, *clsid}); }

}  // namespace

// The base classes find this table and its count by name, so both are defined outside the unnamed
// namespace. The second row has neither an init routine nor setup data: its class can be made and
// gets registry keys, but it is not passed to the filter mapper.
CFactoryTemplate g_Templates[] = {
    {L"Module Test Filter", &CLSID_ModuleTestFilter, Persisting::Create, RecordInit, &kFilterSetup},
    {L"Module Test Page", &CLSID_ModuleTestPage, Persisting::Create, nullptr, nullptr},
};
// Worked out from the array, so a new row is counted by itself. A row with setup data would still
// change the number of mapper calls the registration tests expect.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

namespace {

// Returns a factory the caller must release, or null after a recorded failure, which is why
// callers check it before use.
IClassFactory* FactoryFor(const CLSID& clsid) {
  IClassFactory* factory = nullptr;
  EXPECT_EQ(DllGetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  return factory;
}

TEST(FilterModule, InitRoutinesRanAtLoad) {
  ASSERT_FALSE(initCalls.empty());
  // The filter comes first because its row alone names an init routine.
  EXPECT_TRUE(initCalls[0].first);
  EXPECT_TRUE(IsEqualCLSID(initCalls[0].second, CLSID_ModuleTestFilter));
}

TEST(FilterModule, ClassObjectsComeFromTheTemplates) {
  // Starts as a non-null dummy so that the check below shows the failed call clearing it.
  IUnknown* out = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(DllGetClassObject(CLSID_FilterGraph, IID_IClassFactory, reinterpret_cast<void**>(&out)),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  // The class is known here but its class object has no such interface, which gives a different
  // error from an unknown class.
  EXPECT_EQ(DllGetClassObject(CLSID_ModuleTestFilter, IID_IPin, reinterpret_cast<void**>(&out)), E_NOINTERFACE);

  IClassFactory* factory = FactoryFor(CLSID_ModuleTestPage);
  ASSERT_NE(factory, nullptr);
  IPersist* object = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPersist, reinterpret_cast<void**>(&object)), S_OK);
  CLSID made{};
  object->GetClassID(&made);
  EXPECT_TRUE(IsEqualCLSID(made, CLSID_ModuleTestFilter));
  IPin* notThere = nullptr;
  // The object made for this call does not answer IPin, so the call must fail and hand out null.
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IPin, reinterpret_cast<void**>(&notThere)), E_NOINTERFACE);
  EXPECT_EQ(notThere, nullptr);
  // A count of zero shows the caller held the sole reference: the factory kept none for itself.
  EXPECT_EQ(object->Release(), 0u);
  factory->Release();
}

TEST(FilterModule, CanUnloadOnlyWhenNoObjectOrLockLives) {
  // The count covers the whole program, so this also requires that earlier tests released
  // everything. Without that baseline the steps below would prove nothing.
  ASSERT_EQ(DllCanUnloadNow(), S_OK);
  IClassFactory* factory = FactoryFor(CLSID_ModuleTestFilter);
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // the factory itself

  IUnknown* object = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // the object and the lock
  object->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // the lock
  // The lock belongs to the module and not to the factory that took it, so a new factory can undo
  // it. A lock left in place would keep later checks from reaching S_OK.
  factory = FactoryFor(CLSID_ModuleTestFilter);
  factory->LockServer(FALSE);
  factory->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);

  // An object made directly counts as well.
  HRESULT hr = S_OK;
  CUnknown* direct = Persisting::Create(nullptr, &hr);
  // Create returned the object with a count of zero; this reference makes the matching release
  // below destroy it.
  direct->NonDelegatingAddRef();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  direct->NonDelegatingRelease();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

// An object that aggregates the module's object: IPersist comes from the
// inner object, IOuterOnly from itself.
class Outer : public IUnknown {
 public:
  // The object hands itself out before its constructor has finished. That works because the member
  // initializers, refs = 1 among them, run before this body, so the inner object may already count
  // on it.
  explicit Outer(IClassFactory* factory) {
    created = factory->CreateInstance(this, IID_IUnknown, reinterpret_cast<void**>(&inner));
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOuterOnly)) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    // The pointer that comes back delegates its counting, so the reference is added to this object
    // and not to the inner one.
    if (IsEqualIID(riid, IID_IPersist) && inner) return inner->QueryInterface(riid, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }  // lives on the stack
  ~Outer() {
    // Drops the inner object's own reference, the one obtained at creation. It does not delegate,
    // so it destroys the inner object without changing refs.
    if (inner) inner->Release();
  }

  // A constructor cannot return a result, so the tests read it from here.
  HRESULT created = E_FAIL;
  IUnknown* inner = nullptr;  // the inner object's own IUnknown
  // Starts at one for the variable on the stack, so a count back at one means every interface
  // handed out was released.
  ULONG refs = 1;
};

TEST(FilterModule, AggregationPassesQueriesToTheOuterObject) {
  IClassFactory* factory = FactoryFor(CLSID_ModuleTestFilter);
  ASSERT_NE(factory, nullptr);
  {
    // An outer object may ask for IUnknown only.
    IPersist* refused = nullptr;
    Outer probe(factory);
    ASSERT_EQ(probe.created, S_OK);
    // An outer object has to receive the inner object's own IUnknown to control its lifetime, so
    // asking for another interface while aggregating is refused.
    EXPECT_EQ(factory->CreateInstance(&probe, IID_IPersist, reinterpret_cast<void**>(&refused)),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(refused, nullptr);
  }
  Outer outer(factory);
  // The aggregated object does not need the factory that made it.
  factory->Release();
  ASSERT_EQ(outer.created, S_OK);
  ASSERT_NE(outer.inner, nullptr);

  IPersist* persist = nullptr;
  ASSERT_EQ(outer.QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)), S_OK);
  // The inner object's interface counts on the outer object...
  EXPECT_EQ(outer.refs, 2u);
  // ...answers the outer object's interfaces...
  IUnknown* viaInner = nullptr;
  ASSERT_EQ(persist->QueryInterface(IID_IOuterOnly, reinterpret_cast<void**>(&viaInner)), S_OK);
  // Comparing pointers shows that the query reached the outer object itself.
  EXPECT_EQ(viaInner, static_cast<IUnknown*>(&outer));
  viaInner->Release();
  // ...and gives the outer object's identity.
  IUnknown* identity = nullptr;
  // COM identifies an object by its IUnknown pointer, so this query must give the same address
  // through every interface of the aggregate.
  ASSERT_EQ(persist->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
  identity->Release();
  persist->Release();
  EXPECT_EQ(outer.refs, 1u);

  // The inner object's own IUnknown does not delegate.
  IUnknown* outerOnly = nullptr;
  // If this query were passed on, Outer and the inner object would send a request for IPersist
  // back and forth without end.
  EXPECT_EQ(outer.inner->QueryInterface(IID_IOuterOnly, reinterpret_cast<void**>(&outerOnly)), E_NOINTERFACE);
}

// ---------------------------------------------------------------------
// Registration.

struct MapperCall {
  // One call as FakeMapper saw it, held in copies so that it can be checked after the caller's
  // data is gone. An unregister call leaves name, merit, pins and types at their defaults.
  std::string what;  // "register" or "unregister"
  CLSID filter;
  CLSID category;
  std::wstring name;
  DWORD merit = 0;
  std::vector<std::wstring> pins;
  std::vector<std::pair<CLSID, CLSID>> types;  // every pin's, in order
};
// Global because the base classes create the mapper through COM and the test has no pointer to the
// instance that records here.
std::vector<MapperCall> mapperCalls;
// What RegisterFilter returns after it has recorded the call, so a refused registration appears in
// the list as well.
HRESULT mapperRegisterResult = S_OK;

class FakeMapper : public orv::com::Unknown<FakeMapper, IFilterMapper2> {
 public:
  void* Find(REFIID riid) { return IsEqualIID(riid, IID_IFilterMapper2) ? static_cast<IFilterMapper2*>(this) : nullptr; }
  STDMETHODIMP CreateCategory(REFCLSID, DWORD, LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP UnregisterFilter(const CLSID* category, LPCOLESTR, REFCLSID filter) override {
    MapperCall call;
    call.what = "unregister";
    call.filter = filter;
    call.category = category ? *category : GUID_NULL;
    mapperCalls.push_back(call);
    return S_OK;
  }
  STDMETHODIMP RegisterFilter(REFCLSID filter, LPCWSTR name, IMoniker**, const CLSID* category, LPCOLESTR,
                              const REGFILTER2* rf) override {
    MapperCall call;
    call.what = "register";
    call.filter = filter;
    call.category = category ? *category : GUID_NULL;
    call.name = name ? name : L"";
    // The pin fields read below belong to version 1 of the structure.
    EXPECT_EQ(rf->dwVersion, 1u);
    call.merit = rf->dwMerit;
    for (ULONG i = 0; i < rf->cPins; ++i) {
      call.pins.push_back(rf->rgPins[i].strName);
      // The types of all pins go into one list: two from the input and one from the output take
      // indexes 0, 1 and 2. Both GUID pointers are dereferenced, so the setup data must give a
      // major and a minor type.
      for (UINT t = 0; t < rf->rgPins[i].nMediaTypes; ++t)
        call.types.push_back({*rf->rgPins[i].lpMediaType[t].clsMajorType, *rf->rgPins[i].lpMediaType[t].clsMinorType});
    }
    mapperCalls.push_back(call);
    return mapperRegisterResult;
  }
  STDMETHODIMP EnumMatchingFilters(IEnumMoniker**, DWORD, BOOL, DWORD, BOOL, DWORD, const GUID*, const void*,
                                   const CLSID*, BOOL, BOOL, DWORD, const GUID*, const void*, const CLSID*) override {
    return E_NOTIMPL;
  }
};

// The default value of a key under HKEY_CLASSES_ROOT ("" when missing).
std::string DefaultValue(const std::string& key, const char* value = nullptr) {
  HKEY k = nullptr;
  if (RegOpenKeyA(HKEY_CLASSES_ROOT, key.c_str(), &k) != ERROR_SUCCESS) return "";
  // A value that does not fit in these 4096 bytes makes the query fail and gives the same empty
  // string as a missing one. KeyExists is there to tell whether a key is present.
  char text[4096] = {};
  DWORD size = sizeof text;
  DWORD type = 0;
  const LSTATUS status = RegQueryValueExA(k, value, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(k);
  return status == ERROR_SUCCESS ? std::string(text) : std::string();
}

bool KeyExists(const std::string& key) {
  HKEY k = nullptr;
  if (RegOpenKeyA(HKEY_CLASSES_ROOT, key.c_str(), &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

// Puts FakeMapper in place of the filter mapper, so filter registrations are recorded in memory
// while the class keys go to a registry file of this process.
class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    // The records are global and would otherwise carry over from the test before.
    mapperCalls.clear();
    mapperRegisterResult = S_OK;
    auto* factory = new orv::com::Factory<FakeMapper>;
    ASSERT_EQ(CoRegisterClassObject(CLSID_FilterMapper2, static_cast<IClassFactory*>(factory), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    // COM holds a reference of its own from the registration, so the one from new is given up.
    factory->Release();
  }
  void TearDown() override {
    // Takes the fake out of the process's class table again, so tests outside this fixture do not
    // meet it.
    CoRevokeClassObject(cookie);
    std::filesystem::remove(file);
  }

  // The process id keeps test programs running side by side apart. This must stay declared ahead
  // of registry, which is initialized from it.
  const std::string file = (std::filesystem::temp_directory_path() /
                            ("orv-dshowbase-registry-" + std::to_string(getpid())))
                               .string();
  orv::test::ScopedEnv registry{"ORV_REGISTRY", file.c_str()};
  DWORD cookie = 0;
  // Spells out CLSID_ModuleTestFilter as text and has to change along with it, as pageKey does
  // with CLSID_ModuleTestPage.
  const std::string filterKey = "CLSID\\{5E1D6A01-3C8B-4F6E-9A11-7D2B40C1E901}";
  const std::string pageKey = "CLSID\\{5E1D6A02-3C8B-4F6E-9A11-7D2B40C1E902}";
};

TEST_F(Registration, WritesTheClassKeysAndTheFilterThroughTheMapper) {
  ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);

  char exe[4096];
  const DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
  ASSERT_GT(n, 0u);
  // The base classes are linked into this program: it is the module.
  EXPECT_EQ(DefaultValue(filterKey), "Module Test Filter");
  EXPECT_EQ(DefaultValue(filterKey + "\\InprocServer32"), std::string(exe, n));
  EXPECT_EQ(DefaultValue(filterKey + "\\InprocServer32", "ThreadingModel"), "Both");
  EXPECT_EQ(DefaultValue(pageKey), "Module Test Page");
  EXPECT_EQ(DefaultValue(pageKey + "\\InprocServer32"), std::string(exe, n));

  // Only the template with setup data reaches the mapper.
  ASSERT_EQ(mapperCalls.size(), 1u);
  const MapperCall& call = mapperCalls[0];
  EXPECT_EQ(call.what, "register");
  EXPECT_TRUE(IsEqualCLSID(call.filter, CLSID_ModuleTestFilter));
  EXPECT_TRUE(IsEqualCLSID(call.category, CLSID_LegacyAmFilterCategory));
  EXPECT_EQ(call.name, L"Module Test Filter");
  EXPECT_EQ(call.merit, 0x00200001u);
  EXPECT_EQ(call.pins, (std::vector<std::wstring>{L"Input", L"Output"}));
  ASSERT_EQ(call.types.size(), 3u);
  // Index 1 is the second type of the input pin and index 2 the one type of the output pin, so
  // these checks cover the order across pins.
  EXPECT_TRUE(IsEqualGUID(call.types[1].first, MEDIATYPE_Stream));
  EXPECT_TRUE(IsEqualGUID(call.types[2].second, MEDIASUBTYPE_PCM));

  // Emptied so that the single call expected below can only be the unregistration.
  mapperCalls.clear();
  ASSERT_EQ(AMovieDllRegisterServer2(FALSE), S_OK);
  EXPECT_FALSE(KeyExists(filterKey));
  EXPECT_FALSE(KeyExists(pageKey));
  ASSERT_EQ(mapperCalls.size(), 1u);
  EXPECT_EQ(mapperCalls[0].what, "unregister");
  EXPECT_TRUE(IsEqualCLSID(mapperCalls[0].filter, CLSID_ModuleTestFilter));
  EXPECT_TRUE(IsEqualCLSID(mapperCalls[0].category, CLSID_LegacyAmFilterCategory));
}

// The fake refuses the filter. The result must be the mapper's own error, and the keys of both
// classes must be gone, including the page, which has nothing to do with the mapper.
TEST_F(Registration, AFailedRegistrationTakesBackWhatItWrote) {
  mapperRegisterResult = E_INVALIDARG;
  EXPECT_EQ(AMovieDllRegisterServer2(TRUE), E_INVALIDARG);
  EXPECT_FALSE(KeyExists(filterKey));
  EXPECT_FALSE(KeyExists(pageKey));
  // The refused registration is the first call and the one that takes it back is the second.
  ASSERT_EQ(mapperCalls.size(), 2u);
  EXPECT_EQ(mapperCalls[1].what, "unregister");
}

// ---------------------------------------------------------------------
// A module of its own: the entry points come out of the base classes.

struct LoadedModule {
  // If the library does not load, the members keep their null initializers, so tests check the
  // pointers before calling them.
  LoadedModule() {
    module = LoadLibraryA("OrvBaseTest.ax");
    if (!module) return;
    getClassObject = Entry<GetClassObjectFn>("DllGetClassObject");
    canUnloadNow = Entry<HRESULT (*)()>("DllCanUnloadNow");
    registerServer = Entry<HRESULT (*)()>("DllRegisterServer");
    unregisterServer = Entry<HRESULT (*)()>("DllUnregisterServer");
  }
  ~LoadedModule() {
    // The entry points and any object the module made become invalid here, so a test has to
    // release its objects before this struct goes out of scope.
    if (module) FreeLibrary(module);
  }
  template <class F>
  F Entry(const char* name) {
    // A missing export gives a null pointer, and the test sees it as such.
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }
  std::string Path() const {
    char path[4096];
    // Asks with the module's own handle; a null handle would give the path of the program instead.
    const DWORD n = GetModuleFileNameA(module, path, sizeof path);
    return std::string(path, n);
  }
  using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
  HMODULE module = nullptr;
  GetClassObjectFn getClassObject = nullptr;
  HRESULT (*canUnloadNow)() = nullptr;
  HRESULT (*registerServer)() = nullptr;
  HRESULT (*unregisterServer)() = nullptr;
};

// {5E1D6A10-3C8B-4F6E-9A11-7D2B40C1E910}
constexpr CLSID CLSID_TestModuleFilter = {0x5E1D6A10, 0x3C8B, 0x4F6E, {0x9A, 0x11, 0x7D, 0x2B, 0x40, 0xC1, 0xE9, 0x10}};

TEST(FilterModuleLibrary, ExportsTheClassFactoryAndCountsItsOwnObjects) {
  LoadedModule m;
  ASSERT_NE(m.module, nullptr);
  ASSERT_NE(m.getClassObject, nullptr);
  ASSERT_NE(m.canUnloadNow, nullptr);
  ASSERT_NE(m.registerServer, nullptr);
  ASSERT_NE(m.unregisterServer, nullptr);

  EXPECT_EQ(m.canUnloadNow(), S_OK);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(m.getClassObject(CLSID_TestModuleFilter, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
  // After this the filter is the one remaining object, so the S_FALSE that follows is due to it.
  factory->Release();
  EXPECT_EQ(m.canUnloadNow(), S_FALSE);
  // The module's objects are its own: this program's count is untouched.
  EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);

  CLSID clsid{};
  ASSERT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_TestModuleFilter));
  IMediaFilter* media = nullptr;
  ASSERT_EQ(filter->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&media)), S_OK);
  media->Release();
  // Zero shows that the references from creation and from the query were all given back, and the
  // module can then be unloaded.
  EXPECT_EQ(filter->Release(), 0u);
  EXPECT_EQ(m.canUnloadNow(), S_OK);
}

TEST_F(Registration, AModuleRegistersItsOwnPath) {
  LoadedModule m;
  ASSERT_NE(m.registerServer, nullptr);
  ASSERT_EQ(m.registerServer(), S_OK);
  const std::string key = "CLSID\\{5E1D6A10-3C8B-4F6E-9A11-7D2B40C1E910}";
  EXPECT_EQ(DefaultValue(key), "Test Module Filter");
  const std::string path = m.Path();
  // Makes sure the registered path is that of the library and not of this program, although both
  // run in one process.
  EXPECT_NE(path.find("OrvBaseTest.ax"), std::string::npos);
  EXPECT_EQ(DefaultValue(key + "\\InprocServer32"), path);
  // The library finds the fake as well, because class objects are registered for the whole
  // process.
  ASSERT_EQ(mapperCalls.size(), 1u);
  EXPECT_EQ(mapperCalls[0].name, L"Test Module Filter");
  EXPECT_EQ(mapperCalls[0].merit, 0x00200001u);

  ASSERT_EQ(m.unregisterServer(), S_OK);
  EXPECT_FALSE(KeyExists(key));
  // The list was not cleared in between, so it holds the registration followed by the removal.
  ASSERT_EQ(mapperCalls.size(), 2u);
  EXPECT_EQ(mapperCalls[1].what, "unregister");
}

}  // namespace
