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
//
// FilterData, as RegisterFilter writes it: little-endian 32-bit numbers,
// GUIDs as their 16 bytes in memory order (Data1, Data2, Data3 little-
// endian, then Data4), texts as UTF-8 after their length in bytes, no
// terminators, no padding:
//   version (1), merit, pin count, then each pin:
//     flags (1 rendered, 2 output, 4 zero, 8 many), name,
//     the filter it connects to (GUID, zeros for none), the pin it connects
//     to (text), media-type count, then each type: major GUID, minor GUID
//     (zeros for a null pointer: any).
// A reader takes an entry only when the data is exactly that long.
//
// The mapper (CLSID_FilterMapper, CLSID_FilterMapper2, one object with
// both interfaces) writes and removes the category entries; the module's
// own registration writes the class key. IFilterMapper's enumeration lists
// the filters of CLSID_LegacyAmFilterCategory found here in every process
// beside those registered in-process (see dshow.h).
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
  // Creates the category's key "CLSID\{category}\Instance" (the category
  // key's default value: the description; the merit is not kept).
  STDMETHOD(CreateCategory)(REFCLSID clsidCategory, DWORD dwCategoryMerit, LPCWSTR Description) PURE;
  // pclsidCategory null means CLSID_LegacyAmFilterCategory; szInstance
  // null means the filter's CLSID as text. Removes the instance key;
  // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when there is none.
  STDMETHOD(UnregisterFilter)(const CLSID* pclsidCategory, LPCOLESTR szInstance, REFCLSID Filter) PURE;
  // Writes the instance key (replacing an older one). E_POINTER for a
  // null name or record (or null pins or types where counts say some),
  // E_INVALIDARG for a record of another version or an instance name that
  // is empty or holds a backslash. No monikers here: *ppMoniker, when
  // asked for, is null.
  STDMETHOD(RegisterFilter)(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker, const CLSID* pclsidCategory,
                            LPCOLESTR szInstance, const REGFILTER2* prf2) PURE;
  // Not implemented here (E_NOTIMPL, *ppEnum null): IFilterMapper's
  // enumeration lists the registered filters.
  STDMETHOD(EnumMatchingFilters)(IEnumMoniker** ppEnum, DWORD dwFlags, BOOL bExactMatch, DWORD dwMerit,
                                 BOOL bInputNeeded, DWORD cInputTypes, const GUID* pInputTypes,
                                 const void* pMedIn, const CLSID* pPinCategoryIn, BOOL bRender,
                                 BOOL bOutputNeeded, DWORD cOutputTypes, const GUID* pOutputTypes,
                                 const void* pMedOut, const CLSID* pPinCategoryOut) PURE;

 protected:
  ~IFilterMapper2() = default;
};
