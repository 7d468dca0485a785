// Registration of filters that outlives the process: the records a module
// describes its filters with, and IFilterMapper2, which writes them into
// the registry where every process's mapper finds them.
//
// Layout in the registry (HKEY_CLASSES_ROOT):
//   CLSID\{filter}                      default value: the friendly name
//   CLSID\{filter}\InprocServer32       default value: the module's path;
//                                       "ThreadingModel" "Both"
//   CLSID\{category}\Instance\{filter}  "FriendlyName", "CLSID" (the
//                                       filter's, as text), "FilterData"
//                                       (REG_BINARY: merit and pins)
// The category of ordinary filters is CLSID_LegacyAmFilterCategory.
#pragma once

#include "dshow/dshow.h"

typedef const WCHAR* LPCOLESTR;
struct IMoniker;
struct IEnumMoniker;

// {CDA42200-BD88-11D0-BD4E-00A0C911CE86}
inline constexpr CLSID CLSID_FilterMapper2 = {0xCDA42200, 0xBD88, 0x11D0, {0xBD, 0x4E, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
// {B79BB0B0-33C1-11D1-ABE1-00A0C905F375}
inline constexpr IID IID_IFilterMapper2 = {0xB79BB0B0, 0x33C1, 0x11D1, {0xAB, 0xE1, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75}};
// {083863F1-70DE-11D0-BD40-00A0C911CE86}
inline constexpr CLSID CLSID_LegacyAmFilterCategory = {
    0x083863F1, 0x70DE, 0x11D0, {0xBD, 0x40, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};

typedef struct {
  const CLSID* clsMajorType;
  const CLSID* clsMinorType;
} REGPINTYPES;

typedef struct {
  LPWSTR strName;
  BOOL bRendered;
  BOOL bOutput;
  BOOL bZero;
  BOOL bMany;
  const CLSID* clsConnectsToFilter;
  const WCHAR* strConnectsToPin;
  UINT nMediaTypes;
  const REGPINTYPES* lpMediaType;
} REGFILTERPINS;

// Version 1 of the filter record (the only one written here).
typedef struct {
  DWORD dwVersion;  // 1
  DWORD dwMerit;
  ULONG cPins;
  const REGFILTERPINS* rgPins;
} REGFILTER2;

// What a module's template table says of each filter.
typedef REGPINTYPES AMOVIESETUP_MEDIATYPE;
typedef REGFILTERPINS AMOVIESETUP_PIN;
typedef struct _AMOVIESETUP_FILTER {
  const CLSID* clsID;
  const WCHAR* strName;
  DWORD dwMerit;
  UINT nPins;
  const AMOVIESETUP_PIN* lpPin;
} AMOVIESETUP_FILTER;

struct IFilterMapper2 : IUnknown {
  STDMETHOD(CreateCategory)(REFCLSID clsidCategory, DWORD dwCategoryMerit, LPCWSTR Description) PURE;
  // pclsidCategory null means CLSID_LegacyAmFilterCategory; szInstance
  // null means the filter's CLSID as text.
  STDMETHOD(UnregisterFilter)(const CLSID* pclsidCategory, LPCOLESTR szInstance, REFCLSID Filter) PURE;
  STDMETHOD(RegisterFilter)(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker, const CLSID* pclsidCategory,
                            LPCOLESTR szInstance, const REGFILTER2* prf2) PURE;
  STDMETHOD(EnumMatchingFilters)(IEnumMoniker** ppEnum, DWORD dwFlags, BOOL bExactMatch, DWORD dwMerit,
                                 BOOL bInputNeeded, DWORD cInputTypes, const GUID* pInputTypes,
                                 const void* pMedIn, const CLSID* pPinCategoryIn, BOOL bRender,
                                 BOOL bOutputNeeded, DWORD cOutputTypes, const GUID* pOutputTypes,
                                 const void* pMedOut, const CLSID* pPinCategoryOut) PURE;

 protected:
  ~IFilterMapper2() = default;
};
