// Objects of a filter module: the non-delegating unknown that aggregation
// needs, the module's count of live objects, the template table a module
// describes its classes with, and the module's class factory and
// self-registration.
//
// A class derives from CUnknown (and from its interfaces), puts
// DECLARE_IUNKNOWN in its body so that every interface's IUnknown goes to
// the owner (the outer unknown when aggregated, else the object itself),
// and answers its interfaces in NonDelegatingQueryInterface with
// GetInterface, passing the rest to its base class.
#pragma once

#include <atomic>

#include "dshow/interfaces.h"
#include "dshow/registration.h"

struct INonDelegatingUnknown {
  virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;

 protected:
  ~INonDelegatingUnknown() = default;
};
typedef INonDelegatingUnknown* PNDUNKNOWN;

// Counts the module's live objects (each module that links these classes
// has its own count).
class CBaseObject {
 public:
  explicit CBaseObject(const WCHAR* name) : m_pName(name) { ++m_cObjects; }
  virtual ~CBaseObject() { --m_cObjects; }
  CBaseObject(const CBaseObject&) = delete;
  CBaseObject& operator=(const CBaseObject&) = delete;
  static LONG ObjectsActive() { return m_cObjects.load(); }

 protected:
  const WCHAR* m_pName;

 private:
  static std::atomic<LONG> m_cObjects;
};

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
 public:
  // A null outer unknown makes the object its own owner. The object starts
  // with no reference: its creator takes the first.
  CUnknown(const WCHAR* pName, LPUNKNOWN pUnk, HRESULT* phr = nullptr);
  ~CUnknown() override;

  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

  // Where the IUnknown methods of every interface go.
  LPUNKNOWN GetOwner() const { return m_pUnknown; }
  // The object's own, non-delegating IUnknown (what an aggregating outer
  // object holds and queries for the inner object's interfaces).
  LPUNKNOWN GetInner() { return &m_Inner; }

 protected:
  std::atomic<LONG> m_cRef{0};

 private:
  // An IUnknown that answers with the non-delegating methods.
  struct Inner : IUnknown {
    explicit Inner(CUnknown* o) : owner(o) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
      return owner->NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return owner->NonDelegatingAddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return owner->NonDelegatingRelease(); }
    CUnknown* owner;
  };
  Inner m_Inner{this};
  LPUNKNOWN m_pUnknown;
};

// Hands out an interface pointer with a reference (S_OK), E_POINTER for a
// null result.
HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv);

#define DECLARE_IUNKNOWN                                                              \
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {                     \
    return GetOwner()->QueryInterface(riid, ppv);                                     \
  }                                                                                   \
  STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }             \
  STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }

// ---------------------------------------------------------------------
// The module's classes.
typedef CUnknown* (*LPFNNewCOMObject)(LPUNKNOWN pUnkOuter, HRESULT* phr);
// Called with TRUE when the module is loaded and FALSE when it goes.
typedef void (*LPFNInitRoutine)(BOOL bLoading, const CLSID* rclsid);

class CFactoryTemplate {
 public:
  const WCHAR* m_Name;
  const CLSID* m_ClsID;
  LPFNNewCOMObject m_lpfnNew;
  LPFNInitRoutine m_lpfnInit;
  const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

  BOOL IsClassID(REFCLSID rclsid) const { return IsEqualCLSID(*m_ClsID, rclsid); }
  CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) const { return m_lpfnNew(pUnk, phr); }
};

// Defined by each module: its classes, in the order the class factory
// searches them (the first whose class identifier matches is made).
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

// The module's entry points over the template table (a module exports
// them; see orv_dshow_module in platform/dshow/CMakeLists.txt).
ORV_API HRESULT DllGetClassObject(REFCLSID rClsID, REFIID riid, void** pv);
// S_FALSE while an object of the module lives or a server lock is held.
ORV_API HRESULT DllCanUnloadNow();

// Registration of every template of the module (bRegister TRUE) or its
// removal (FALSE): the class key "CLSID\{...}" with the template's name and
// "InprocServer32" (this module's path, "ThreadingModel" "Both"), and each
// filter's AMOVIESETUP_FILTER through IFilterMapper2 in the ordinary
// filter category. Registration that fails part way takes back what it
// wrote.
HRESULT AMovieDllRegisterServer2(BOOL bRegister);
