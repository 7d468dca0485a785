// Pins: connection, the memory transport of input pins and delivery from
// output pins.
#include <cwchar>
#include <new>

#include "dshow/filter.h"
#include "dshow/src/base/text.h"

// ---------------------------------------------------------------------
// CBasePin

CBasePin::CBasePin(const WCHAR* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
                   PIN_DIRECTION dir)
    : CUnknown(pObjectName, nullptr, phr),
      m_pName(orv::dshow::CopyName(pName)),
      m_dir(dir),
      m_pLock(pLock),
      m_pFilter(pFilter) {}

CBasePin::~CBasePin() {
  if (m_Connected) m_Connected->Release();
  delete[] m_pName;
}

HRESULT CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (IsEqualIID(riid, IID_IPin)) return GetInterface(static_cast<IPin*>(this), ppv);
  if (IsEqualIID(riid, IID_IQualityControl)) return GetInterface(static_cast<IQualityControl*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// References to a pin are counted on its filter: whoever holds a pin keeps the whole filter alive,
// and releasing a pin does not delete it by itself.
ULONG CBasePin::NonDelegatingAddRef() { return m_pFilter->AddRef(); }

ULONG CBasePin::NonDelegatingRelease() { return m_pFilter->Release(); }

HRESULT CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
  if (!pReceivePin) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
  return AgreeMediaType(pReceivePin, static_cast<const CMediaType*>(pmt));
}

// A fully specified type gets one attempt, and its result is final. Otherwise the two sides' lists
// are walked in turn, with pmt narrowing the candidates, until an attempt succeeds.
HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt) {
  if (pmt && !pmt->IsPartiallySpecified()) return AttemptConnection(pReceivePin, pmt);
  HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
  // The peer's types, then ours (or the other way round).
  for (int pass = 0; pass < 2; ++pass) {
    // With m_bTryMyTypesFirst FALSE, pass 0 compares true with false, so the peer's types come
    // first, and pass 1 compares false with false, so ours follow. TRUE swaps the two.
    const bool ours = (pass == 0) == static_cast<bool>(m_bTryMyTypesFirst);
    IEnumMediaTypes* types = nullptr;
    const HRESULT hr = ours ? EnumMediaTypes(&types) : pReceivePin->EnumMediaTypes(&types);
    if (FAILED(hr) || !types) continue;
    const HRESULT tried = TryMediaTypes(pReceivePin, pmt, types);
    types->Release();
    if (SUCCEEDED(tried)) return tried;
    // A reason more telling than "no type" is kept.
    if (tried != E_FAIL && tried != VFW_E_NO_ACCEPTABLE_TYPES && tried != VFW_E_TYPE_NOT_ACCEPTED &&
        tried != E_INVALIDARG && tried != VFW_E_INVALIDMEDIATYPE && tried != VFW_E_INVALIDSUBTYPE)
      failure = tried;
  }
  return failure;
}

// Returns the first success, or else the refusal of the last candidate tried. A failed
// AttemptConnection has undone itself, so the next candidate starts from an unconnected pin.
HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum) {
  HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
  if (FAILED(pEnum->Reset())) return failure;
  for (;;) {
    AM_MEDIA_TYPE* next = nullptr;
    ULONG fetched = 0;
    if (pEnum->Next(1, &next, &fetched) != S_OK || fetched != 1 || !next) return failure;
    CMediaType candidate(*next);
    // candidate has its own copy, so the enumerator's type can be freed here, ahead of the
    // continue and the returns below.
    DeleteMediaType(next);
    if (pmt && !candidate.MatchesPartial(pmt)) continue;
    const HRESULT hr = AttemptConnection(pReceivePin, &candidate);
    if (SUCCEEDED(hr)) return hr;
    failure = hr;
  }
}

// Runs under the lock taken in Connect, and the order matters. CheckConnect lets an output pin
// fetch the peer's IMemInputPin; m_Connected and the type are set before the peer is asked;
// CompleteConnect, where an output pin settles the allocator, comes once the peer has accepted. A
// failure at any stage undoes this side through BreakConnect.
HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) {
  HRESULT hr = CheckConnect(pReceivePin);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  hr = CheckMediaType(pmt);
  // S_FALSE from the check is a refusal too and must become a failure code, or the caller would
  // take it for a connection.
  if (hr != S_OK) {
    BreakConnect();
    return SUCCEEDED(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
  }
  m_Connected = pReceivePin;
  m_Connected->AddRef();
  hr = SetMediaType(pmt);
  if (SUCCEEDED(hr)) {
    hr = pReceivePin->ReceiveConnection(this, pmt);
    if (SUCCEEDED(hr)) {
      hr = CompleteConnect(pReceivePin);
      if (SUCCEEDED(hr)) return hr;
      // The peer has already recorded the connection, so it has to drop its side as well.
      pReceivePin->Disconnect();
    }
  }
  // BreakConnect comes before the release, so an override can still use m_Connected.
  BreakConnect();
  m_Connected->Release();
  m_Connected = nullptr;
  // A refusal that says nothing becomes "type not accepted".
  return hr == E_FAIL ? VFW_E_TYPE_NOT_ACCEPTED : hr;
}

// The receiving half of a connection, called from the proposing pin's AttemptConnection. It makes
// the matching checks and settings on this pin under this pin's own lock, and leaves the undoing
// of the other side to the proposer.
HRESULT CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
  if (!pConnector || !pmt) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(pConnector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  // The check sees the proposer's own record (CMediaType adds nothing to
  // its layout), as a check that rewrites it expects.
  const CMediaType* proposed = static_cast<const CMediaType*>(pmt);
  hr = CheckMediaType(proposed);
  if (hr != S_OK) {
    BreakConnect();
    return SUCCEEDED(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
  }
  m_Connected = pConnector;
  m_Connected->AddRef();
  hr = SetMediaType(proposed);
  if (SUCCEEDED(hr)) {
    hr = CompleteConnect(pConnector);
    if (SUCCEEDED(hr)) return S_OK;
  }
  BreakConnect();
  m_Connected->Release();
  m_Connected = nullptr;
  return hr;
}

// Ends this side alone: the peer is not told and needs a Disconnect of its own.
HRESULT CBasePin::Disconnect() {
  CAutoLock lock(m_pLock);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  return DisconnectInternal();
}

// Takes no lock itself; Disconnect already holds it. If BreakConnect fails, the pin stays
// connected.
HRESULT CBasePin::DisconnectInternal() {
  if (!m_Connected) return S_FALSE;
  const HRESULT hr = BreakConnect();
  if (FAILED(hr)) return hr;
  m_Connected->Release();
  m_Connected = nullptr;
  return S_OK;
}

HRESULT CBasePin::ConnectedTo(IPin** pPin) {
  if (!pPin) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pPin = m_Connected;
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  m_Connected->AddRef();
  return S_OK;
}

// The caller gets its own copy of the format block and must free it. Without a connection the
// structure is still cleared, so it holds no stray pointer.
HRESULT CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (!m_Connected) {
    *pmt = AM_MEDIA_TYPE{};
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(pmt, &m_mt);
}

HRESULT CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
  if (!pInfo) return E_POINTER;
  *pInfo = PIN_INFO{};
  pInfo->pFilter = m_pFilter;
  if (m_pFilter) m_pFilter->AddRef();
  pInfo->dir = m_dir;
  if (m_pName) std::wcsncpy(pInfo->achName, m_pName, MAX_PIN_NAME - 1);
  return S_OK;
}

HRESULT CBasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
  if (!pPinDir) return E_POINTER;
  *pPinDir = m_dir;
  return S_OK;
}

HRESULT CBasePin::QueryId(LPWSTR* Id) {
  if (!Id) return E_POINTER;
  *Id = orv::dshow::TaskText(m_pName ? m_pName : L"");
  return *Id ? S_OK : E_OUTOFMEMORY;
}

HRESULT CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  const HRESULT hr = CheckMediaType(static_cast<const CMediaType*>(pmt));
  return hr == S_OK ? S_OK : S_FALSE;
}

HRESULT CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = new (std::nothrow) CEnumMediaTypes(this, nullptr);
  return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

HRESULT CBasePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

HRESULT CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  m_tStart = tStart;
  m_tStop = tStop;
  m_dRate = dRate;
  return S_OK;
}

HRESULT CBasePin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

// The sink is kept without a reference, so whoever sets it has to clear it before the sink goes
// away.
HRESULT CBasePin::SetSink(IQualityControl* piqc) {
  CAutoLock lock(m_pLock);
  m_pQSink = piqc;
  return S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* pmt) { return m_mt.Set(*pmt); }

HRESULT CBasePin::CheckConnect(IPin* pPin) {
  PIN_DIRECTION other;
  const HRESULT hr = pPin->QueryDirection(&other);
  if (FAILED(hr)) return hr;
  return other == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::CompleteConnect(IPin*) { return S_OK; }

HRESULT CBasePin::BreakConnect() { return S_OK; }

// The base offers no types of its own, so an enumerator over it ends at once and AgreeMediaType
// depends on the peer's list. An override returns S_OK for each index from 0 and ends the list
// with any other result.
HRESULT CBasePin::GetMediaType(int iPosition, CMediaType*) {
  return iPosition < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

// ---------------------------------------------------------------------
// CBaseInputPin

CBaseInputPin::CBaseInputPin(const WCHAR* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                             LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() {
  if (m_pAllocator) m_pAllocator->Release();
}

HRESULT CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (IsEqualIID(riid, IID_IMemInputPin)) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
  return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator) {
  if (!ppAllocator) return E_POINTER;
  *ppAllocator = nullptr;
  CAutoLock lock(m_pLock);
  if (!m_pAllocator) {
    const HRESULT hr = CreateMemoryAllocator(&m_pAllocator);
    if (FAILED(hr)) return hr;
  }
  *ppAllocator = m_pAllocator;
  m_pAllocator->AddRef();
  return S_OK;
}

HRESULT CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
  if (!pAllocator) return E_POINTER;
  CAutoLock lock(m_pLock);
  // An output pin that settles on the allocator from GetAllocator passes the same pointer back, so
  // the new reference is taken before the old one is released.
  pAllocator->AddRef();
  if (m_pAllocator) m_pAllocator->Release();
  m_pAllocator = pAllocator;
  m_bReadOnly = bReadOnly;
  return S_OK;
}

HRESULT CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

// Checks whether a sample may be taken but does nothing with its data. A type attached to the
// sample is checked as well, though an accepted one is not stored in m_mt here.
HRESULT CBaseInputPin::Receive(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  AM_MEDIA_TYPE* attached = nullptr;
  if (pSample->GetMediaType(&attached) == S_OK && attached) {
    CMediaType changed(*attached);
    DeleteMediaType(attached);
    hr = CheckMediaType(&changed);
    if (hr != S_OK) {
      // The flag is set first, so later samples get VFW_E_RUNTIME_ERROR from CheckStreaming until
      // EndFlush or Inactive clears it. The end of stream and EC_ERRORABORT then report that this
      // stream is over.
      m_bRunTimeError = TRUE;
      EndOfStream();
      m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
      return VFW_E_INVALIDMEDIATYPE;
    }
  }
  return S_OK;
}

// The count covers samples taken with S_OK and doubles as the index of the next one. If the second
// of 3 returns S_FALSE, the count is 1 and the call returns S_FALSE.
HRESULT CBaseInputPin::ReceiveMultiple(IMediaSample** pSamples, long nSamples, long* nSamplesProcessed) {
  if (!pSamples || !nSamplesProcessed) return E_POINTER;
  *nSamplesProcessed = 0;
  HRESULT hr = S_OK;
  while (nSamples-- > 0) {
    hr = Receive(pSamples[*nSamplesProcessed]);
    if (hr != S_OK) break;
    ++*nSamplesProcessed;
  }
  return hr;
}

// S_OK means Receive may block, S_FALSE that it will not. The question travels through each output
// pin to the peer's input pin, and S_FALSE needs at least one output and S_FALSE from each peer.
// An unconnected output, a peer without IMemInputPin or a filter with no outputs gives S_OK, the
// cautious answer.
HRESULT CBaseInputPin::ReceiveCanBlock() {
  int outputs = 0;
  const int n = m_pFilter->GetPinCount();
  for (int i = 0; i < n; ++i) {
    CBasePin* pin = m_pFilter->GetPin(i);
    if (!pin || pin->Direction() != PINDIR_OUTPUT) continue;
    ++outputs;
    IPin* peer = pin->GetConnected();
    if (!peer) return S_OK;
    IMemInputPin* input = nullptr;
    if (FAILED(peer->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)))) return S_OK;
    const HRESULT hr = input->ReceiveCanBlock();
    input->Release();
    if (hr != S_FALSE) return S_OK;
  }
  return outputs == 0 ? S_OK : S_FALSE;
}

HRESULT CBaseInputPin::BeginFlush() {
  CAutoLock lock(m_pLock);
  m_bFlushing = TRUE;
  return S_OK;
}

HRESULT CBaseInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  m_bFlushing = FALSE;
  m_bRunTimeError = FALSE;
  return S_OK;
}

HRESULT CBaseInputPin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

// The order decides when several conditions hold: flushing comes before stopped and before a
// runtime error, so a sample during a flush gets S_FALSE, which tells the sender to stop without
// reporting an error.
HRESULT CBaseInputPin::CheckStreaming() {
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  if (m_bFlushing) return S_FALSE;
  if (IsStopped()) return VFW_E_WRONG_STATE;
  if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

// A sink set through SetSink takes the message; otherwise it goes upstream to the connected pin,
// if that offers IQualityControl.
HRESULT CBaseInputPin::PassNotify(Quality& q) {
  if (m_pQSink) return m_pQSink->Notify(m_pFilter, q);
  if (!m_Connected) return VFW_E_NOT_FOUND;
  IQualityControl* upstream = nullptr;
  HRESULT hr = m_Connected->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&upstream));
  if (FAILED(hr)) return VFW_E_NOT_FOUND;
  hr = upstream->Notify(m_pFilter, q);
  upstream->Release();
  return hr;
}

HRESULT CBaseInputPin::BreakConnect() {
  if (m_pAllocator) {
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  return S_OK;
}

// The flags are cleared even without an allocator, so the next run starts fresh. Decommit makes
// GetBuffer fail, waiting calls included, which lets an upstream thread finish.
HRESULT CBaseInputPin::Inactive() {
  m_bRunTimeError = FALSE;
  m_bFlushing = FALSE;
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Decommit();
}

// ---------------------------------------------------------------------
// CBaseOutputPin

CBaseOutputPin::CBaseOutputPin(const WCHAR* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                               LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() {
  if (m_pAllocator) m_pAllocator->Release();
  if (m_pInputPin) m_pInputPin->Release();
}

// Beyond the direction check, this fetches and keeps the peer's IMemInputPin, which
// CompleteConnect and Deliver depend on. An earlier one is released first, because each connection
// attempt calls this again.
HRESULT CBaseOutputPin::CheckConnect(IPin* pPin) {
  HRESULT hr = CBasePin::CheckConnect(pPin);
  if (FAILED(hr)) return hr;
  IMemInputPin* input = nullptr;
  hr = pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
  if (FAILED(hr) || !input) return E_NOINTERFACE;
  if (m_pInputPin) m_pInputPin->Release();
  m_pInputPin = input;
  return S_OK;
}

// DecideAllocator overwrites m_pAllocator without releasing it, so the field must be null here;
// BreakConnect sees to that when a connection or an attempt ends.
HRESULT CBaseOutputPin::CompleteConnect(IPin*) {
  if (!m_pInputPin) return E_UNEXPECTED;
  return DecideAllocator(m_pInputPin, &m_pAllocator);
}

HRESULT CBaseOutputPin::BreakConnect() {
  if (m_pAllocator) {
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  if (m_pInputPin) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  return S_OK;
}

// An allocator is chosen once DecideBufferSize accepts it and the input pin has agreed through
// NotifyAllocator. On success *ppAlloc carries a reference for the caller; on failure it is null
// and the error of the second try is returned.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
  *ppAlloc = nullptr;
  ALLOCATOR_PROPERTIES request{};
  // The result is ignored because the answer is optional: CBaseInputPin returns E_NOTIMPL and
  // request stays all zero, so cbAlign goes from 0 to 1, the smallest usable alignment.
  pPin->GetAllocatorRequirements(&request);
  if (request.cbAlign == 0) request.cbAlign = 1;

  // The input pin's allocator first, then one of ours.
  HRESULT hr = pPin->GetAllocator(ppAlloc);
  if (SUCCEEDED(hr)) {
    hr = DecideBufferSize(*ppAlloc, &request);
    if (SUCCEEDED(hr)) {
      hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
      if (SUCCEEDED(hr)) return S_OK;
    }
  }
  // The refused allocator's reference has to go before InitAllocator overwrites the pointer.
  if (*ppAlloc) {
    (*ppAlloc)->Release();
    *ppAlloc = nullptr;
  }
  hr = InitAllocator(ppAlloc);
  if (SUCCEEDED(hr)) {
    hr = DecideBufferSize(*ppAlloc, &request);
    if (SUCCEEDED(hr)) {
      hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
      if (SUCCEEDED(hr)) return S_OK;
    }
  }
  if (*ppAlloc) {
    (*ppAlloc)->Release();
    *ppAlloc = nullptr;
  }
  return hr;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAlloc) { return CreateMemoryAllocator(ppAlloc); }

// GetBuffer can wait until a buffer is free; the Decommit in Inactive or BreakConnect ends such a
// wait.
HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                          REFERENCE_TIME* pEndTime, DWORD dwFlags) {
  if (!ppSample) return E_POINTER;
  *ppSample = nullptr;
  IMemAllocator* allocator = m_pAllocator;
  if (!allocator) return E_NOINTERFACE;
  return allocator->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

// Samples go through IMemInputPin, while end of stream, flushes and segments are IPin calls and so
// use m_Connected.
HRESULT CBaseOutputPin::Deliver(IMediaSample* pSample) {
  if (!m_pInputPin) return VFW_E_NOT_CONNECTED;
  return m_pInputPin->Receive(pSample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->NewSegment(tStart, tStop, dRate);
}

// GetBuffer fails until the allocator is committed, so CBaseFilter::Pause calls this on the way up
// from stopped. Without an allocator the failure also keeps the filter from reaching the paused
// state.
HRESULT CBaseOutputPin::Active() {
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Decommit();
}
