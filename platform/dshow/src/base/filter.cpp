// The filter class and the enumerators of its pins and of a pin's types.
#include <cwchar>
#include <new>

#include "dshow/filter.h"
#include "dshow/src/base/text.h"

// ---------------------------------------------------------------------
// CBaseFilter

CBaseFilter::CBaseFilter(const WCHAR* pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr)
    : CUnknown(pName, pUnk, phr), m_clsid(clsid), m_pLock(pLock) {}

CBaseFilter::~CBaseFilter() {
  delete[] m_pName;
  if (m_pClock) m_pClock->Release();
}

HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (IsEqualIID(riid, IID_IBaseFilter)) return GetInterface(static_cast<IBaseFilter*>(this), ppv);
  if (IsEqualIID(riid, IID_IMediaFilter)) return GetInterface(static_cast<IMediaFilter*>(this), ppv);
  if (IsEqualIID(riid, IID_IPersist)) return GetInterface(static_cast<IPersist*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseFilter::GetClassID(CLSID* pClsID) {
  if (!pClsID) return E_POINTER;
  *pClsID = m_clsid;
  return S_OK;
}

// Each connected pin is made inactive even if an earlier one failed, and the filter ends up
// stopped in any case. The first failure is the one returned: results of S_OK, VFW_E_NO_ALLOCATOR
// and E_FAIL give VFW_E_NO_ALLOCATOR. The pins are called before m_State changes, so they still
// see the old state.
HRESULT CBaseFilter::Stop() {
  CAutoLock lock(m_pLock);
  HRESULT hr = S_OK;
  if (m_State != State_Stopped) {
    const int n = GetPinCount();
    for (int i = 0; i < n; ++i) {
      CBasePin* pin = GetPin(i);
      if (!pin || !pin->IsConnected()) continue;
      const HRESULT h = pin->Inactive();
      if (FAILED(h) && SUCCEEDED(hr)) hr = h;
    }
  }
  m_State = State_Stopped;
  return hr;
}

// Pins are activated on the way up from stopped, which is where output pins commit their
// allocators; coming from running, just the state changes. A pin that fails ends the call with
// m_State still stopped.
HRESULT CBaseFilter::Pause() {
  CAutoLock lock(m_pLock);
  if (m_State == State_Stopped) {
    const int n = GetPinCount();
    for (int i = 0; i < n; ++i) {
      CBasePin* pin = GetPin(i);
      if (!pin || !pin->IsConnected()) continue;
      const HRESULT hr = pin->Active();
      if (FAILED(hr)) return hr;
    }
  }
  m_State = State_Paused;
  return S_OK;
}

// tStart is stored before any pin runs, so StreamTime already counts from the new start if a pin's
// Run asks for it. A stopped filter goes through Pause first, which takes m_pLock again on the
// same thread, so that lock has to be re-entrant. On a running filter the call just moves
// m_tStart.
HRESULT CBaseFilter::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(m_pLock);
  m_tStart = tStart;
  if (m_State == State_Stopped) {
    const HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  if (m_State != State_Running) {
    const int n = GetPinCount();
    for (int i = 0; i < n; ++i) {
      CBasePin* pin = GetPin(i);
      if (!pin || !pin->IsConnected()) continue;
      const HRESULT hr = pin->Run(tStart);
      if (FAILED(hr)) return hr;
    }
  }
  m_State = State_Running;
  return S_OK;
}

HRESULT CBaseFilter::GetState(DWORD, FILTER_STATE* State) {
  if (!State) return E_POINTER;
  *State = m_State;
  return S_OK;
}

HRESULT CBaseFilter::SetSyncSource(IReferenceClock* pClock) {
  CAutoLock lock(m_pLock);
  // Taking the new reference first keeps the clock alive when the same one is set again.
  if (pClock) pClock->AddRef();
  if (m_pClock) m_pClock->Release();
  m_pClock = pClock;
  return S_OK;
}

HRESULT CBaseFilter::GetSyncSource(IReferenceClock** pClock) {
  if (!pClock) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pClock = m_pClock;
  if (m_pClock) m_pClock->AddRef();
  return S_OK;
}

HRESULT CBaseFilter::EnumPins(IEnumPins** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = new (std::nothrow) CEnumPins(this);
  return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

// Id is compared with the pin's name, the same text that CBasePin::QueryId hands out, so an id
// from there finds its pin again. With equal names the lowest index wins.
HRESULT CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  if (!Id || !ppPin) return E_POINTER;
  *ppPin = nullptr;
  CAutoLock lock(m_pLock);
  const int n = GetPinCount();
  for (int i = 0; i < n; ++i) {
    CBasePin* pin = GetPin(i);
    if (pin && pin->Name() && std::wcscmp(pin->Name(), Id) == 0) {
      *ppPin = pin;
      pin->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

HRESULT CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
  if (!pInfo) return E_POINTER;
  *pInfo = FILTER_INFO{};
  // The structure was zeroed and at most MAX_FILTER_NAME - 1 characters are copied, so a longer
  // name is cut but still ends in a null.
  if (m_pName) std::wcsncpy(pInfo->achName, m_pName, MAX_FILTER_NAME - 1);
  pInfo->pGraph = m_pGraph;
  if (m_pGraph) m_pGraph->AddRef();
  return S_OK;
}

// A null pGraph means the filter is leaving its graph: graph, sink and name are all cleared. A
// graph holds references to its filters, so a counted reference back would form a cycle that keeps
// both alive.
HRESULT CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
  CAutoLock lock(m_pLock);
  m_pGraph = pGraph;
  m_pSink = nullptr;
  if (pGraph) {
    // Kept without a reference, as the graph is.
    if (SUCCEEDED(pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&m_pSink))))
      m_pSink->Release();
    else
      m_pSink = nullptr;
  }
  delete[] m_pName;
  m_pName = pGraph ? orv::dshow::CopyName(pName) : nullptr;
  return S_OK;
}

HRESULT CBaseFilter::QueryVendorInfo(LPWSTR* pVendorInfo) {
  if (!pVendorInfo) return E_POINTER;
  *pVendorInfo = nullptr;
  return E_NOTIMPL;
}

HRESULT CBaseFilter::StreamTime(CRefTime& rtStream) {
  IReferenceClock* clock = nullptr;
  {
    // The clock is referenced under the lock but asked for the time outside it, so a slow clock
    // does not hold up the filter and SetSyncSource cannot free it in mid-call.
    CAutoLock lock(m_pLock);
    clock = m_pClock;
    if (!clock) return VFW_E_NO_CLOCK;
    clock->AddRef();
  }
  REFERENCE_TIME now = 0;
  const HRESULT hr = clock->GetTime(&now);
  clock->Release();
  if (FAILED(hr)) return hr;
  // Both times are in 100 ns units: now at 50,000,000 and m_tStart at 30,000,000 give 20,000,000,
  // which is 2 s.
  rtStream = now - m_tStart;
  return S_OK;
}

HRESULT CBaseFilter::NotifyEvent(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
  IMediaEventSink* sink = m_pSink;
  if (!sink) return E_NOTIMPL;
  // A renderer's end of stream names the renderer, so that the graph can
  // count it; a completion that names a filter already keeps that name.
  if (EventCode == EC_COMPLETE && EventParam2 == 0)
    EventParam2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
  return sink->Notify(EventCode, EventParam1, EventParam2);
}

BOOL CBaseFilter::IsActive() {
  CAutoLock lock(m_pLock);
  return m_State == State_Paused || m_State == State_Running;
}

// ---------------------------------------------------------------------
// CEnumPins

CEnumPins::CEnumPins(CBaseFilter* pFilter) : m_pFilter(pFilter), m_Version(pFilter->GetPinVersion()) {
  m_pFilter->AddRef();
}

CEnumPins::~CEnumPins() { m_pFilter->Release(); }

HRESULT CEnumPins::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IEnumPins)) return E_NOINTERFACE;
  *ppv = static_cast<IEnumPins*>(this);
  AddRef();
  return S_OK;
}

ULONG CEnumPins::AddRef() { return static_cast<ULONG>(++m_cRef); }

ULONG CEnumPins::Release() {
  const LONG left = --m_cRef;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

// Reads the filter's live pin list, so a changed pin version stops it until Reset takes over the
// new one. With 3 pins and m_Position 2, a request for 2 yields one pin, a count of 1 and S_FALSE.
// The caller releases each pin.
HRESULT CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) {
  if (!ppPins) return E_POINTER;
  // Without pcFetched, a caller asking for several could not tell how many came back; for a single
  // pin the return code says it.
  if (cPins > 1 && !pcFetched) return E_INVALIDARG;
  if (m_Version != m_pFilter->GetPinVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG n = 0;
  while (n < cPins && m_Position < m_pFilter->GetPinCount()) {
    CBasePin* pin = m_pFilter->GetPin(m_Position++);
    if (!pin) break;
    ppPins[n++] = pin;
    pin->AddRef();
  }
  if (pcFetched) *pcFetched = n;
  return n == cPins ? S_OK : S_FALSE;
}

HRESULT CEnumPins::Skip(ULONG cPins) {
  if (m_Version != m_pFilter->GetPinVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
  const int left = m_pFilter->GetPinCount() - m_Position;
  // All or nothing: with 5 pins and m_Position 3, Skip(3) returns S_FALSE and the position stays
  // at 3. Widening cPins keeps the comparison signed without wrapping a large ULONG.
  if (static_cast<long long>(cPins) > left) return S_FALSE;
  m_Position += static_cast<int>(cPins);
  return S_OK;
}

HRESULT CEnumPins::Reset() {
  m_Version = m_pFilter->GetPinVersion();
  m_Position = 0;
  return S_OK;
}

// ---------------------------------------------------------------------
// CEnumMediaTypes

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pPin, CEnumMediaTypes* pEnumMediaTypes)
    : m_Position(pEnumMediaTypes ? pEnumMediaTypes->m_Position : 0),
      m_pPin(pPin),
      m_Version(pEnumMediaTypes ? pEnumMediaTypes->m_Version : pPin->GetMediaTypeVersion()) {
  m_pPin->AddRef();
}

CEnumMediaTypes::~CEnumMediaTypes() { m_pPin->Release(); }

HRESULT CEnumMediaTypes::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IEnumMediaTypes)) return E_NOINTERFACE;
  *ppv = static_cast<IEnumMediaTypes*>(this);
  AddRef();
  return S_OK;
}

ULONG CEnumMediaTypes::AddRef() { return static_cast<ULONG>(++m_cRef); }

ULONG CEnumMediaTypes::Release() {
  const LONG left = --m_cRef;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) {
  if (!ppMediaTypes) return E_POINTER;
  if (cMediaTypes > 1 && !pcFetched) return E_INVALIDARG;
  if (m_Version != m_pPin->GetMediaTypeVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG n = 0;
  while (n < cMediaTypes) {
    CMediaType mt;
    const HRESULT hr = m_pPin->GetMediaType(m_Position, &mt);
    if (hr != S_OK) break;  // VFW_S_NO_MORE_ITEMS or a failure: the end
    ++m_Position;
    // The caller owns each copy and frees it with DeleteMediaType, as CBasePin::TryMediaTypes
    // does; mt frees its own format block at the end of each turn.
    AM_MEDIA_TYPE* copy = CreateMediaType(&mt);
    if (!copy) break;
    ppMediaTypes[n++] = copy;
  }
  if (pcFetched) *pcFetched = n;
  return n == cMediaTypes ? S_OK : S_FALSE;
}

// The number of types is not known beforehand, so each one is fetched to see whether it exists.
// Unlike CEnumPins::Skip, a request that runs past the end leaves the position at the end.
HRESULT CEnumMediaTypes::Skip(ULONG cMediaTypes) {
  if (m_Version != m_pPin->GetMediaTypeVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
  for (ULONG i = 0; i < cMediaTypes; ++i) {
    CMediaType mt;
    if (m_pPin->GetMediaType(m_Position, &mt) != S_OK) return S_FALSE;
    ++m_Position;
  }
  return S_OK;
}

HRESULT CEnumMediaTypes::Reset() {
  m_Position = 0;
  m_Version = m_pPin->GetMediaTypeVersion();
  return S_OK;
}

// The clone takes over position and version, so it goes on from the same place and falls out of
// step at the same type change.
HRESULT CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum) {
  if (!ppEnum) return E_POINTER;
  if (m_Version != m_pPin->GetMediaTypeVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
  *ppEnum = new (std::nothrow) CEnumMediaTypes(m_pPin, this);
  return *ppEnum ? S_OK : E_OUTOFMEMORY;
}
