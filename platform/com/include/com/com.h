// The component object model's base: GUIDs, result codes, IUnknown and
// the per-thread initialisation. Only what the system's code uses; later
// families add to it.
#pragma once

#include <cstring>

#include "win32/types.h"

// ---------------------------------------------------------------------
// GUIDs: 16 bytes, compared byte for byte.
typedef struct _GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
} GUID;
static_assert(sizeof(GUID) == 16, "a GUID is 16 bytes");
typedef GUID IID;
typedef GUID CLSID;
typedef GUID* LPGUID;
typedef const GUID* LPCGUID;
typedef CLSID* LPCLSID;
typedef IID* LPIID;
typedef const IID& REFIID;
typedef const GUID& REFGUID;
typedef const CLSID& REFCLSID;

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
#define IsEqualIID(a, b) IsEqualGUID((a), (b))
#define IsEqualCLSID(a, b) IsEqualGUID((a), (b))
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0, 0, 0, 0, 0, 0x46}};

// ---------------------------------------------------------------------
// Result codes: bit 31 is the failure bit, bits 16 to 26 the facility.
#define SEVERITY_SUCCESS 0
#define SEVERITY_ERROR 1
#define FACILITY_WIN32 7
#define MAKE_HRESULT(sev, fac, code) \
  ((HRESULT)(((DWORD)(sev) << 31) | ((DWORD)(fac) << 16) | ((DWORD)(code))))
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
inline HRESULT HRESULT_FROM_WIN32(unsigned long x) {
  return (HRESULT)x <= 0 ? (HRESULT)x : (HRESULT)((x & 0xFFFF) | (FACILITY_WIN32 << 16) | 0x80000000u);
}
#define HRESULT_CODE(hr) ((hr) & 0xFFFF)
#define HRESULT_FACILITY(hr) (((hr) >> 16) & 0x1FFF)

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL ((HRESULT)0x80004001L)
#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_POINTER ((HRESULT)0x80004003L)
#define E_ABORT ((HRESULT)0x80004004L)
#define E_FAIL ((HRESULT)0x80004005L)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFL)
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
#define E_INVALIDARG ((HRESULT)0x80070057L)

// ---------------------------------------------------------------------
// IUnknown: the reference count and the interface query of every object.
#define STDMETHOD(name) virtual HRESULT STDMETHODCALLTYPE name
#define STDMETHOD_(type, name) virtual type STDMETHODCALLTYPE name
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define PURE = 0

struct IUnknown {
  STDMETHOD(QueryInterface)(REFIID riid, void** ppvObject) PURE;
  STDMETHOD_(ULONG, AddRef)() PURE;
  STDMETHOD_(ULONG, Release)() PURE;

 protected:
  ~IUnknown() = default;  // objects go with their last Release
};
typedef IUnknown* LPUNKNOWN;

// ---------------------------------------------------------------------
// Initialisation of a thread. The reserved argument must be null.
// CoInitialize answers S_OK on a thread's first call and S_FALSE while the
// thread is initialised already; each of those calls needs its own
// CoUninitialize. A CoUninitialize beyond them does nothing.
#define ORV_COM __attribute__((visibility("default")))
ORV_COM HRESULT CoInitialize(LPVOID pvReserved);
ORV_COM void CoUninitialize();
// Test access: the calling thread's count of calls not yet balanced.
ORV_COM ULONG OrvComThreadInitCount();

// ---------------------------------------------------------------------
// Class objects and in-process creation.

#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154L)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110L)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111L)
#define CO_E_CLASSSTRING ((HRESULT)0x800401F3L)
#define CO_E_DLLNOTFOUND ((HRESULT)0x800401F8L)
#define CO_E_ERRORINDLL ((HRESULT)0x800401F9L)
#define CO_E_OBJNOTREG ((HRESULT)0x800401FBL)

#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER)

#define REGCLS_SINGLEUSE 0
#define REGCLS_MULTIPLEUSE 1

// {00000001-0000-0000-C000-000000000046}
inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0, 0, 0, 0, 0, 0x46}};

// Makes objects of one class.
struct IClassFactory : IUnknown {
  STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) PURE;
  STDMETHOD(LockServer)(BOOL fLock) PURE;

 protected:
  ~IClassFactory() = default;
};

// The process's class table. A class object registered for a CLSID
// (held with a reference until revoked) serves CoGetClassObject and
// CoCreateInstance in every thread for the in-process contexts; a later
// registration of the same CLSID is found first. *lpdwRegister gets the
// cookie that revokes it (CO_E_OBJNOTREG for an unknown cookie).
ORV_COM HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext, DWORD flags,
                                      LPDWORD lpdwRegister);
ORV_COM HRESULT CoRevokeClassObject(DWORD dwRegister);
// The class object of a class: from the class table first; else, when the
// context takes an in-process server, from the module named by the
// default value of HKEY_CLASSES_ROOT "CLSID\{...}\InprocServer32" in the
// registry: LoadLibraryA of that path, then its DllGetClassObject. Such a
// module stays loaded until CoFreeUnusedLibraries finds it unused.
// REGDB_E_CLASSNOTREG when neither knows the class (or the context asks
// for no in-process server), CO_E_DLLNOTFOUND when the module cannot be
// loaded, CO_E_ERRORINDLL when it exports no DllGetClassObject, else what
// DllGetClassObject answers.
ORV_COM HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid,
                                 LPVOID* ppv);
// An object of a class through its factory; *ppv is null on every failure.
// With an outer unknown, riid must be IID_IUnknown: *ppv is then the new
// object's non-delegating unknown, which the outer object keeps.
ORV_COM HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                                 LPVOID* ppv);
// Asks each module that CoGetClassObject loaded from the registry its
// DllCanUnloadNow, and frees those answering S_OK; the others, and those
// exporting no DllCanUnloadNow, stay loaded.
ORV_COM void CoFreeUnusedLibraries();

// What an in-process server module exports:
//   ORV_API HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
//   ORV_API HRESULT DllCanUnloadNow();  // S_OK when nothing of it is in use, else S_FALSE
//   ORV_API HRESULT DllRegisterServer();
//   ORV_API HRESULT DllUnregisterServer();
#ifndef STDAPICALLTYPE
#define STDAPICALLTYPE
#endif
typedef HRESULT(STDAPICALLTYPE* LPFNGETCLASSOBJECT)(REFCLSID, REFIID, LPVOID*);
typedef HRESULT(STDAPICALLTYPE* LPFNCANUNLOADNOW)();
typedef HRESULT(STDAPICALLTYPE* LPFNREGISTERSERVER)();

// GUIDs as text, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper-case
// hexadecimal (38 characters), as the registry's keys and values hold them.
#define CHARS_IN_GUID 39
typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
// Writes the text with its terminator; answers the characters written with
// it, 0 when cchMax is below CHARS_IN_GUID.
ORV_COM int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// Reads the text back (hexadecimal digits of either case); CO_E_CLASSSTRING
// for anything else.
ORV_COM HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
// The same for the registry's narrow texts.
ORV_COM int OrvStringFromGUIDA(REFGUID rguid, LPSTR lpsz, int cchMax);
ORV_COM HRESULT OrvCLSIDFromStringA(LPCSTR lpsz, LPCLSID pclsid);

// Memory that COM callers and callees hand one another.
ORV_COM LPVOID CoTaskMemAlloc(SIZE_T cb);
ORV_COM void CoTaskMemFree(LPVOID pv);

// ---------------------------------------------------------------------
// Helpers for objects written in C++ (header only).
#include <atomic>
#include <concepts>
#include <new>

namespace orv::com {

// The reference count and interface query of an object that offers the
// given interfaces (its methods override those of every one of them):
// Derived answers Find(riid) with the interface pointer it offers for that
// IID (null for none; IID_IUnknown is answered by the first interface).
// The object starts with one reference and deletes itself with its last
// Release.
//
// Aggregation: an object made part of an outer object (Aggregate, before
// any of its interfaces is handed out) passes QueryInterface, AddRef and
// Release of all its interfaces to the outer unknown, which holds the
// object by its NonDelegatingUnknown: that one keeps the object's own count
// and answers IID_IUnknown with itself and every other IID with the
// object's interface (counted on the outer object, as the interface's
// AddRef is). The object keeps no reference to the outer one.
template <class Derived, class First, class... Rest>
class Unknown : public First, public Rest... {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return outer_ ? outer_->QueryInterface(riid, ppv) : inner_.QueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return outer_ ? outer_->AddRef() : inner_.AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return outer_ ? outer_->Release() : inner_.Release(); }

  void Aggregate(IUnknown* outer) { outer_ = outer; }
  IUnknown* NonDelegatingUnknown() { return &inner_; }

 protected:
  Unknown() : inner_(this) {}
  virtual ~Unknown() = default;

 private:
  class Inner final : public IUnknown {
   public:
    explicit Inner(Unknown* self) : self_(self) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
      if (!ppv) return E_POINTER;
      if (IsEqualIID(riid, IID_IUnknown)) {
        *ppv = self_->outer_ ? static_cast<IUnknown*>(this) : static_cast<IUnknown*>(static_cast<First*>(self_));
        AddRef();
        return S_OK;
      }
      *ppv = static_cast<Derived*>(self_)->Find(riid);
      if (!*ppv) return E_NOINTERFACE;
      self_->AddRef();
      return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override {
      const ULONG left = --refs_;
      if (left == 0) delete static_cast<Derived*>(self_);
      return left;
    }

   private:
    Unknown* self_;
    std::atomic<ULONG> refs_{1};
  };

  Inner inner_;
  IUnknown* outer_ = nullptr;
};

// A class factory that makes T with new (T starts with one reference) and
// answers for the interface asked. With an outer unknown it makes T part
// of it and hands out T's non-delegating unknown, which is all it answers
// for then (CLASS_E_NOAGGREGATION for any other IID, and for a T that
// cannot be aggregated: one without Aggregate and NonDelegatingUnknown).
template <class T>
class Factory : public Unknown<Factory<T>, IClassFactory> {
 public:
  void* Find(REFIID riid) { return IsEqualIID(riid, IID_IClassFactory) ? static_cast<IClassFactory*>(this) : nullptr; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    constexpr bool aggregatable = requires(T& t, IUnknown* u) {
      t.Aggregate(u);
      { t.NonDelegatingUnknown() } -> std::convertible_to<IUnknown*>;
    };
    if (outer && (!aggregatable || !IsEqualIID(riid, IID_IUnknown))) return CLASS_E_NOAGGREGATION;
    T* object = new (std::nothrow) T;
    if (!object) return E_OUTOFMEMORY;
    if constexpr (aggregatable) {
      if (outer) {
        object->Aggregate(outer);
        *ppv = object->NonDelegatingUnknown();  // with the object's first reference
        return S_OK;
      }
    }
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

// An owning interface pointer.
template <class T>
class Ptr {
 public:
  Ptr() = default;
  Ptr(const Ptr&) = delete;
  Ptr& operator=(const Ptr&) = delete;
  ~Ptr() { Reset(); }
  void Reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  // For calls that hand out a reference: releases what was held first.
  T** Out() {
    Reset();
    return &p_;
  }
  void** OutVoid() { return reinterpret_cast<void**>(Out()); }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace orv::com
