// The filter and pin classes filters derive from: CBaseFilter (states,
// clock, graph, pins by index), CBasePin (connection with full media
// types), CBaseInputPin (IMemInputPin and the streaming checks) and
// CBaseOutputPin (allocator choice and delivery downstream).
//
// A filter derives from CBaseFilter and answers GetPinCount and GetPin; its
// pins derive from CBaseInputPin or CBaseOutputPin and share the filter's
// reference count and (by default) its lock.
#pragma once

#include <atomic>

#include "dshow/allocator.h"
#include "dshow/locks.h"
#include "dshow/media_type.h"
#include "dshow/unknown.h"

class CBasePin;

// A reference time with the arithmetic the filters need.
class CRefTime {
 public:
  REFERENCE_TIME m_time = 0;
  CRefTime() = default;
  CRefTime(REFERENCE_TIME t) : m_time(t) {}  // NOLINT: converts as a time does
  operator REFERENCE_TIME() const { return m_time; }
  CRefTime& operator+=(const CRefTime& rt) {
    m_time += rt.m_time;
    return *this;
  }
  CRefTime& operator-=(const CRefTime& rt) {
    m_time -= rt.m_time;
    return *this;
  }
  LONG Millisecs() const { return static_cast<LONG>(m_time / 10000); }
};

class CBaseFilter : public CUnknown, public IBaseFilter {
 public:
  // pLock guards the filter's state and its pins (the derived class owns it).
  CBaseFilter(const WCHAR* pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr = nullptr);
  ~CBaseFilter() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP GetClassID(CLSID* pClsID) override;
  // Makes every connected pin inactive (the first failure is returned, the
  // state is stopped all the same).
  STDMETHODIMP Stop() override;
  // From stopped: makes every connected pin active first.
  STDMETHODIMP Pause() override;
  // Remembers the start time (stream time 0 on the clock); pauses first
  // from stopped; calls each connected pin's Run.
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP GetState(DWORD dwMSecs, FILTER_STATE* State) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;
  STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* pInfo) override;
  // Keeps the graph and its IMediaEventSink without references (the graph
  // holds the filter).
  STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
  STDMETHODIMP QueryVendorInfo(LPWSTR* pVendorInfo) override;

  // The time on the clock since the start given to Run (VFW_E_NO_CLOCK
  // without a clock).
  virtual HRESULT StreamTime(CRefTime& rtStream);
  // Reports to the graph's IMediaEventSink (E_NOTIMPL outside a graph). An
  // EC_COMPLETE without a second parameter gets this filter as one.
  HRESULT NotifyEvent(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);

  BOOL IsActive();
  BOOL IsStopped() { return m_State == State_Stopped; }
  FILTER_STATE State() const { return m_State; }
  IFilterGraph* GetFilterGraph() { return m_pGraph; }
  CCritSec* pStateLock() { return m_pLock; }

  virtual int GetPinCount() = 0;
  // The pin at the index (no reference given), null past the last.
  virtual CBasePin* GetPin(int n) = 0;
  virtual LONG GetPinVersion() { return m_PinVersion; }
  void IncrementPinVersion() { ++m_PinVersion; }
  // The setup data of the filter's template, when it has one.
  virtual const AMOVIESETUP_FILTER* GetSetupData() { return nullptr; }

 protected:
  // Written under the filter lock; read without it by the streaming
  // thread (CheckStreaming), so the word itself is atomic.
  std::atomic<FILTER_STATE> m_State{State_Stopped};
  IReferenceClock* m_pClock = nullptr;  // held
  CRefTime m_tStart;
  CLSID m_clsid;
  CCritSec* m_pLock;
  WCHAR* m_pName = nullptr;  // the name given by the graph
  IFilterGraph* m_pGraph = nullptr;
  IMediaEventSink* m_pSink = nullptr;
  LONG m_PinVersion = 1;
};

class CBasePin : public CUnknown, public IPin, public IQualityControl {
 public:
  CBasePin(const WCHAR* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
           PIN_DIRECTION dir);
  ~CBasePin() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // A pin lives as long as its filter: these count on the filter.
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

  // With a full type, that type only. Otherwise each type of the peer's
  // enumerator, then each of this pin's (m_bTryMyTypesFirst reverses the
  // order), that matches the partial type is proposed in turn: this pin's
  // CheckMediaType, then the peer's ReceiveConnection, then CompleteConnect.
  STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP ConnectedTo(IPin** pPin) override;
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* pPinDir) override;
  STDMETHODIMP QueryId(LPWSTR* Id) override;
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
  // The types of GetMediaType(0, 1, ...).
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
  STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin) override;
  STDMETHODIMP EndOfStream() override { return S_OK; }
  STDMETHODIMP BeginFlush() override = 0;
  STDMETHODIMP EndFlush() override = 0;
  // Remembers the segment.
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;
  // The sink is not held.
  STDMETHODIMP SetSink(IQualityControl* piqc) override;

  // What connection asks of the derived pin.
  virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
  virtual HRESULT SetMediaType(const CMediaType* pmt);
  virtual HRESULT CheckConnect(IPin* pPin);
  virtual HRESULT CompleteConnect(IPin* pReceivePin);
  virtual HRESULT BreakConnect();
  // The pin's preferred types by position; VFW_S_NO_MORE_ITEMS past the last.
  virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType);
  virtual LONG GetMediaTypeVersion() { return m_TypeVersion; }
  void IncrementTypeVersion() { ++m_TypeVersion; }

  // State changes of the filter.
  virtual HRESULT Active() { return S_OK; }
  virtual HRESULT Inactive() { return S_OK; }
  virtual HRESULT Run(REFERENCE_TIME) { return S_OK; }

  BOOL IsConnected() const { return m_Connected != nullptr; }
  IPin* GetConnected() const { return m_Connected; }
  BOOL IsStopped() const { return m_pFilter->IsStopped(); }
  const CMediaType& CurrentMediaType() const { return m_mt; }
  LPCWSTR Name() const { return m_pName; }
  PIN_DIRECTION Direction() const { return m_dir; }
  CBaseFilter* Filter() const { return m_pFilter; }
  REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
  REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
  double CurrentRate() const { return m_dRate; }

 protected:
  HRESULT AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt);
  HRESULT TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum);
  HRESULT AttemptConnection(IPin* pReceivePin, const CMediaType* pmt);
  HRESULT DisconnectInternal();

  WCHAR* m_pName;
  IPin* m_Connected = nullptr;  // held
  PIN_DIRECTION m_dir;
  CCritSec* m_pLock;
  // Both flags are set by the application's thread and read by the
  // streaming thread without the lock.
  std::atomic<BOOL> m_bRunTimeError{FALSE};
  BOOL m_bCanReconnectWhenActive = FALSE;
  BOOL m_bTryMyTypesFirst = FALSE;
  CBaseFilter* m_pFilter;
  IQualityControl* m_pQSink = nullptr;
  LONG m_TypeVersion = 1;
  CMediaType m_mt;
  CRefTime m_tStart;
  CRefTime m_tStop{0x7FFFFFFFFFFFFFFFLL};
  double m_dRate = 1.0;
};

// The types of a pin's GetMediaType, one after the other; it holds the pin.
class CEnumMediaTypes : public IEnumMediaTypes {
 public:
  CEnumMediaTypes(CBasePin* pPin, CEnumMediaTypes* pEnumMediaTypes);
  virtual ~CEnumMediaTypes();
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  // VFW_E_ENUM_OUT_OF_SYNC once the pin's types changed (Reset starts again).
  STDMETHODIMP Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) override;
  STDMETHODIMP Skip(ULONG cMediaTypes) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumMediaTypes** ppEnum) override;

 private:
  int m_Position;
  CBasePin* m_pPin;
  LONG m_Version;
  std::atomic<LONG> m_cRef{1};
};

// The pins of a filter by GetPin, one after the other; it holds the filter.
class CEnumPins : public IEnumPins {
 public:
  explicit CEnumPins(CBaseFilter* pFilter);
  virtual ~CEnumPins();
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
  STDMETHODIMP Skip(ULONG cPins) override;
  STDMETHODIMP Reset() override;

 private:
  int m_Position = 0;
  CBaseFilter* m_pFilter;
  LONG m_Version;
  std::atomic<LONG> m_cRef{1};
};

class CBaseInputPin : public CBasePin, public IMemInputPin {
 public:
  CBaseInputPin(const WCHAR* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
  ~CBaseInputPin() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // A CMemAllocator made on first use unless one was notified.
  STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
  STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
  // The streaming checks, then CheckMediaType of a type attached to the
  // sample (refused: a run-time error, EC_ERRORABORT and
  // VFW_E_INVALIDMEDIATYPE; taken: the derived pin's business). A derived
  // pin calls this first and handles the sample when it answers S_OK.
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  // Receive for each sample up to the first that is not S_OK.
  STDMETHODIMP ReceiveMultiple(IMediaSample** pSamples, long nSamples, long* nSamplesProcessed) override;
  // S_FALSE when no connected output pin of the filter delivers to a pin
  // that can block.
  STDMETHODIMP ReceiveCanBlock() override;

  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;

  // VFW_E_NOT_CONNECTED when not connected, S_FALSE while flushing,
  // VFW_E_WRONG_STATE when stopped, VFW_E_RUNTIME_ERROR after a run-time
  // error; otherwise S_OK.
  virtual HRESULT CheckStreaming();
  // Sends a quality message upstream (to the sink set, else the connected
  // pin).
  HRESULT PassNotify(Quality& q);

  HRESULT BreakConnect() override;
  HRESULT Inactive() override;
  BOOL IsReadOnly() const { return m_bReadOnly; }
  BOOL IsFlushing() const { return m_bFlushing; }

 protected:
  IMemAllocator* m_pAllocator = nullptr;  // held
  BOOL m_bReadOnly = FALSE;
  std::atomic<BOOL> m_bFlushing{FALSE};
};

class CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(const WCHAR* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
  ~CBaseOutputPin() override;

  // The peer must take samples through IMemInputPin.
  HRESULT CheckConnect(IPin* pPin) override;
  // Chooses the allocator.
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT BreakConnect() override;

  // The input pin's allocator when it takes our buffer size, else one of
  // our own; the choice is notified to the input pin.
  virtual HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** pAlloc);
  virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* ppropInputRequest) = 0;
  virtual HRESULT InitAllocator(IMemAllocator** ppAlloc);

  // A buffer from the allocator, waiting while every buffer is out.
  virtual HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                    REFERENCE_TIME* pEndTime, DWORD dwFlags);
  virtual HRESULT Deliver(IMediaSample* pSample);
  virtual HRESULT DeliverEndOfStream();
  virtual HRESULT DeliverBeginFlush();
  virtual HRESULT DeliverEndFlush();
  virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

  // Commit and decommit the allocator.
  HRESULT Active() override;
  HRESULT Inactive() override;

  // These belong to input pins.
  STDMETHODIMP EndOfStream() override { return E_UNEXPECTED; }
  STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
  STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }

  IMemAllocator* Allocator() const { return m_pAllocator; }

 protected:
  IMemAllocator* m_pAllocator = nullptr;  // held
  IMemInputPin* m_pInputPin = nullptr;    // held
};
