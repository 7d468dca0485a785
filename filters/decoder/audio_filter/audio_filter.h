// OrvKxAudio.ax: the MPEG audio decoder filter CMpgAudioDec with its input
// pin CMpgAudioDecInputPin and output pin CMpgAudioDecOutputPin. The filter
// is a thin folder over the audio decoding engine (filters/decoder/audio):
// every received sample is decoded and delivered on the upstream filter's
// streaming thread, inside Receive; there is no worker thread.
//
// Lock order, outermost first: m_csFilter (state changes, the pins' lock),
// m_csReceive (held by every Receive; taken by Pause from stopped, by the
// settings and by the rate property), the engine's own lock. EndOfStream
// and EndFlush hold m_csEndOfStream around the engine reset and the call
// downstream.
#pragma once

#include <memory>

#include "dshow/baseclasses.h"
#include "filters/decoder/audio/engine.h"
#include "filters/decoder/decfilters.h"

namespace orv::audiodec {

class CMpgAudioDec;

class CMpgAudioDecInputPin : public CBaseInputPin, public IKsPropertySet {
 public:
  CMpgAudioDecInputPin(CMpgAudioDec* pFilter, HRESULT* phr);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;

  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
  STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin) override;

  // IKsPropertySet: the rate-change properties of AM_KSPROPSETID_TSRateChange.
  STDMETHODIMP Set(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData,
                   LPVOID pPropData, DWORD cbPropData) override;
  STDMETHODIMP Get(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData,
                   LPVOID pPropData, DWORD cbPropData, DWORD* pcbReturned) override;
  STDMETHODIMP QuerySupported(REFGUID guidPropSet, DWORD dwPropID, DWORD* pTypeSupport) override;

 private:
  // Lets a Receive in progress finish first (unless the filter is paused).
  void WaitForReceive();

  CMpgAudioDec* m_pAudioFilter;
  CMediaType m_mtInput;  // a copy of the connection's type
};

class CMpgAudioDecOutputPin : public CBaseOutputPin {
 public:
  CMpgAudioDecOutputPin(CMpgAudioDec* pFilter, HRESULT* phr);
  ~CMpgAudioDecOutputPin() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* ppropInputRequest) override;

  // The position-0 type carrying this PCM format (no lock taken: the
  // streaming thread builds it too).
  HRESULT BuildType(const WAVEFORMATEX& format, CMediaType* pMediaType);

 private:
  CMpgAudioDec* m_pAudioFilter;
  CPosPassThru* m_pPosition = nullptr;  // made on the first seeking query
};

class CMpgAudioDec : public CBaseFilter,
                     public IMpegAudioDecSettings,
                     public ISpecifyPropertyPages,
                     public IKsPropertySet {
 public:
  // The class factory's creation function (the first template).
  static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  ~CMpgAudioDec() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override;

  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;

  // IMpegAudioDecSettings.
  STDMETHODIMP GetSettings(MpegAudioDecSettings* pSettings) override;
  STDMETHODIMP SetSettings(const MpegAudioDecSettings* pSettings) override;

  // ISpecifyPropertyPages.
  STDMETHODIMP GetPages(CAUUID* pPages) override;

  // IKsPropertySet: the filter's own identifier as a property set, whose
  // property 1 is passed to the input pin as a simple rate change.
  STDMETHODIMP Set(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData,
                   LPVOID pPropData, DWORD cbPropData) override;
  STDMETHODIMP Get(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData,
                   LPVOID pPropData, DWORD cbPropData, DWORD* pcbReturned) override;
  STDMETHODIMP QuerySupported(REFGUID guidPropSet, DWORD dwPropID, DWORD* pTypeSupport) override;

 private:
  friend class CMpgAudioDecInputPin;
  friend class CMpgAudioDecOutputPin;

  CMpgAudioDec(LPUNKNOWN pUnk, HRESULT* phr);
  HRESULT CreatePins();
  // E_FAIL when the input pin is missing or a connected pin has no valid type.
  HRESULT CheckPinTypes();
  HRESULT OnStopToPause();
  HRESULT OnPauseToStop();

  // The engine's output side, over the output pin and the graph.
  class Delivery : public AudioDelivery {
   public:
    explicit Delivery(CMpgAudioDec* filter) : m_pFilter(filter) {}
    HRESULT GetBuffer(DWORD flags, OutputBuffer* buffer) override;
    HRESULT Deliver(OutputBuffer* buffer, const OutputSampleInfo& info) override;
    void ReleaseBuffer(OutputBuffer* buffer) override;
    HRESULT DeliverEndOfStream() override;
    HRESULT DeliverBeginFlush() override;
    HRESULT DeliverEndFlush() override;
    void NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2) override;
    HRESULT ProposeOutputFormat(const WAVEFORMATEX& format) override;

   private:
    CMpgAudioDec* m_pFilter;
  };

  CCritSec m_csFilter;
  CCritSec m_csReceive;
  CCritSec m_csEndOfStream;
  CMpgAudioDecInputPin** m_ppInput = nullptr;
  int m_nInputs = 0;
  CMpgAudioDecOutputPin** m_ppOutput = nullptr;
  int m_nOutputs = 0;
  Delivery m_Delivery{this};
  std::unique_ptr<AudioEngine> m_pEngine;
  MpegAudioDecSettings m_Settings{};
};

}  // namespace orv::audiodec
