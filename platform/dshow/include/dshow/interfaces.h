// The interfaces of filters beside the streaming ones of dshow.h (pins,
// filters, media-type enumeration, samples and their allocators, the
// memory transport of input pins, the reference clock, and the result
// codes): quality messages, property sets and property pages, with their
// identifiers. Method order and identifiers are those other programs know.
#pragma once

#include "dshow/dshow.h"
#include "ui/windows.h"
#include "win32/win32.h"

typedef const WCHAR* LPCOLESTR;
typedef WCHAR* LPOLESTR;
typedef DWORD LCID;

// ---------------------------------------------------------------------
// Result codes.
#define E_PROP_ID_UNSUPPORTED ((HRESULT)0x80070490L)
#define E_PROP_SET_UNSUPPORTED ((HRESULT)0x80070492L)

// ---------------------------------------------------------------------
// Identifiers.
inline constexpr IID IID_IQualityControl = ORV_DSHOW_IID_56A868(0x56A868A5);
// {31EFAC30-515C-11D0-A9AA-00AA0061BE93}
inline constexpr IID IID_IKsPropertySet = {0x31EFAC30, 0x515C, 0x11D0, {0xA9, 0xAA, 0x00, 0xAA, 0x00, 0x61, 0xBE, 0x93}};
// {B196B28B-BAB4-101A-B69C-00AA00341D07}, {B196B28C-...}, {B196B28D-...}
inline constexpr IID IID_ISpecifyPropertyPages = {0xB196B28B, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IPropertyPageSite = {0xB196B28C, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IPropertyPage = {0xB196B28D, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
// {1E651CC0-B199-11D0-8212-00C04FC32C45}
inline constexpr CLSID CLSID_MemoryAllocator = {0x1E651CC0, 0xB199, 0x11D0, {0x82, 0x12, 0x00, 0xC0, 0x4F, 0xC3, 0x2C, 0x45}};
// The property set of rate changes on time-stamped streams.
// {A503C5C0-1D1D-11D1-AD80-444553540000}
inline constexpr GUID AM_KSPROPSETID_TSRateChange = {0xA503C5C0, 0x1D1D, 0x11D1, {0xAD, 0x80, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// ---------------------------------------------------------------------
// Records.
typedef enum { Famine = 0, Flood = 1 } QualityMessageType;
typedef struct {
  QualityMessageType Type;
  long Proportion;  // 1000: as it is
  REFERENCE_TIME Late;
  REFERENCE_TIME TimeStamp;
} Quality;

typedef struct tagCAUUID {
  ULONG cElems;
  GUID* pElems;  // CoTaskMemAlloc'd
} CAUUID;

typedef struct tagPROPPAGEINFO {
  ULONG cb;
  LPOLESTR pszTitle;  // CoTaskMemAlloc'd
  SIZE size;
  LPOLESTR pszDocString;
  LPOLESTR pszHelpFile;
  DWORD dwHelpContext;
} PROPPAGEINFO;

// Properties of AM_KSPROPSETID_TSRateChange.
enum AM_PROPERTY_TS_RATE_CHANGE {
  AM_RATE_SimpleRateChange = 1,
  AM_RATE_ExactRateChange = 2,
  AM_RATE_MaxFullDataRate = 3,
  AM_RATE_Step = 4
};
typedef struct {
  REFERENCE_TIME StartTime;  // stream time the rate applies from
  LONG Rate;                 // 10000: normal speed
} AM_SimpleRateChange;

// Property support flags of IKsPropertySet::QuerySupported.
#define KSPROPERTY_SUPPORT_GET 1
#define KSPROPERTY_SUPPORT_SET 2

// ---------------------------------------------------------------------
// Interfaces.
// Quality messages go upstream, from a renderer towards the source.
struct IQualityControl : IUnknown {
  STDMETHOD(Notify)(IBaseFilter* pSelf, Quality q) PURE;
  STDMETHOD(SetSink)(IQualityControl* piqc) PURE;

 protected:
  ~IQualityControl() = default;
};

struct IKsPropertySet : IUnknown {
  STDMETHOD(Set)(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData,
                 LPVOID pPropData, DWORD cbPropData) PURE;
  STDMETHOD(Get)(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData,
                 LPVOID pPropData, DWORD cbPropData, DWORD* pcbReturned) PURE;
  STDMETHOD(QuerySupported)(REFGUID guidPropSet, DWORD dwPropID, DWORD* pTypeSupport) PURE;

 protected:
  ~IKsPropertySet() = default;
};

struct ISpecifyPropertyPages : IUnknown {
  STDMETHOD(GetPages)(CAUUID* pPages) PURE;

 protected:
  ~ISpecifyPropertyPages() = default;
};

struct IPropertyPageSite : IUnknown {
  STDMETHOD(OnStatusChange)(DWORD dwFlags) PURE;
  STDMETHOD(GetLocaleID)(LCID* pLocaleID) PURE;
  STDMETHOD(GetPageContainer)(IUnknown** ppUnk) PURE;
  STDMETHOD(TranslateAccelerator)(MSG* pMsg) PURE;

 protected:
  ~IPropertyPageSite() = default;
};

// Flags of IPropertyPageSite::OnStatusChange.
#define PROPPAGESTATUS_DIRTY 0x01
#define PROPPAGESTATUS_VALIDATE 0x02
#define PROPPAGESTATUS_CLEAN 0x04

struct IPropertyPage : IUnknown {
  STDMETHOD(SetPageSite)(IPropertyPageSite* pPageSite) PURE;
  STDMETHOD(Activate)(HWND hWndParent, LPCRECT pRect, BOOL bModal) PURE;
  STDMETHOD(Deactivate)() PURE;
  STDMETHOD(GetPageInfo)(PROPPAGEINFO* pPageInfo) PURE;
  STDMETHOD(SetObjects)(ULONG cObjects, IUnknown** ppUnk) PURE;
  STDMETHOD(Show)(UINT nCmdShow) PURE;
  STDMETHOD(Move)(LPCRECT pRect) PURE;
  STDMETHOD(IsPageDirty)() PURE;
  STDMETHOD(Apply)() PURE;
  STDMETHOD(Help)(LPCOLESTR pszHelpDir) PURE;
  STDMETHOD(TranslateAccelerator)(MSG* pMsg) PURE;

 protected:
  ~IPropertyPage() = default;
};
