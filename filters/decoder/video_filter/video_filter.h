// OrvKxVideo.ax: the MPEG video decoder filter CMpgVideoDec with its input
// pin CMpgVideoDecInputPin and output pin CMpgVideoDecOutputPin. The filter
// hands every received sample to its decoding engine
// (filters/decoder/video), which decodes on a worker thread of its own with
// private copies of OrvKxVideo.dll and OrvKxDisp.dll and delivers the
// pictures through the output pin; the filter answers the engine's
// questions as its VideoEngineHost.
//
// Only the renderer path is built: the output goes to a renderer that takes
// YUY2, UYVY or RGB in a VIDEOINFO type. The OverlayMixer setting is read
// and kept (and forced off for a second instance and for MPEG-1 input), but
// with it on the filter behaves as on the renderer path.
//
// Lock order, outermost first: m_csReceive (the streaming path), the
// engine's lock, m_csDecode (decoding, delivery, output format changes), the
// engine's picture lock. m_csFilter is the base filter's and the pins'
// lock; Stop takes m_csReceive before it.
#pragma once

#include <atomic>
#include <memory>

#include "dshow/baseclasses.h"
#include "filters/decoder/decfilters.h"
#include "filters/decoder/video/engine.h"

namespace orv::videofilter {

class CMpgVideoDec;

class CMpgVideoDecInputPin : public CBaseInputPin, public IKsPropertySet {
 public:
  CMpgVideoDecInputPin(CMpgVideoDec* pFilter, HRESULT* phr, int nIndex);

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

  CMpgVideoDec* m_pVideoFilter;
  int m_nIndex;
  CMediaType m_mtInput;          // a copy of the connection's type
  REFERENCE_TIME m_rtRateStart = 0;  // the start of the last rate change taken
};

class CMpgVideoDecOutputPin : public CBaseOutputPin {
 public:
  CMpgVideoDecOutputPin(CMpgVideoDec* pFilter, HRESULT* phr);
  ~CMpgVideoDecOutputPin() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* ppropInputRequest) override;
  STDMETHODIMP Disconnect() override;

  // IQualityControl: the renderer's lateness goes to the engine.
  STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;

  // The renderer-path format check of a type for a decoded size.
  static HRESULT CheckOutputFormat(const AM_MEDIA_TYPE& type, int width, int height);

 private:
  friend class CMpgVideoDec;
  friend class CMpgVideoDecInputPin;

  CMpgVideoDec* m_pVideoFilter;
  CPosPassThru* m_pPosition = nullptr;  // made on the first seeking query
  int m_nPitch = 0;                     // output line pitch in bytes
  int m_nWidth = 720;                   // output picture size
  int m_nHeight = 480;
  long m_lSampleSize = 0;               // output sample size
};

class CMpgVideoDec : public CBaseFilter,
                     public IMpegVideoDecSettings,
                     public ISpecifyPropertyPages,
                     public IKsPropertySet,
                     public VideoEngineHost {
 public:
  // The class factory's creation function (the first template).
  static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  ~CMpgVideoDec() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override { return m_nInputs + m_nOutputs; }
  // The input pin for 0, the output pin for any other index.
  CBasePin* GetPin(int n) override;

  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;

  // IMpegVideoDecSettings.
  STDMETHODIMP GetSettings(MpegVideoDecSettings* pSettings) override;
  STDMETHODIMP SetSettings(const MpegVideoDecSettings* pSettings) override;

  // ISpecifyPropertyPages.
  STDMETHODIMP GetPages(CAUUID* pPages) override;

  // IKsPropertySet: the filter's own identifier as a property set, whose
  // property 1 is passed to the input pin as a simple rate change.
  STDMETHODIMP Set(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData,
                   LPVOID pPropData, DWORD cbPropData) override;
  STDMETHODIMP Get(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData,
                   LPVOID pPropData, DWORD cbPropData, DWORD* pcbReturned) override;
  STDMETHODIMP QuerySupported(REFGUID guidPropSet, DWORD dwPropID, DWORD* pTypeSupport) override;

  // VideoEngineHost.
  bool IsStopped() override;
  bool OverlayMixer() override;
  int InputsConnected() override;
  HRESULT InputStreamingCheck() override;
  bool OutputConnected() override;
  CCritSec* DecodeLock() override { return &m_csDecode; }
  CCritSec* FilterLock() override { return &m_csFilter; }
  HRESULT StreamTime(REFERENCE_TIME* now) override;
  void NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2) override;
  HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                            DWORD flags) override;
  HRESULT Deliver(IMediaSample* sample) override;
  void OutputTypeAttached(const AM_MEDIA_TYPE& type) override;
  void CountRingCopy() override { ++m_nRingCopies; }

 private:
  friend class CMpgVideoDecInputPin;
  friend class CMpgVideoDecOutputPin;

  CMpgVideoDec(LPUNKNOWN pUnk, HRESULT* phr);
  HRESULT CreatePins();
  // E_FAIL when the input pin is missing or a connected pin has no valid type.
  HRESULT CheckPinTypes();
  HRESULT OnStopToPause();
  HRESULT OnPauseToStop();
  CMpgVideoDecInputPin* InputPin() const { return m_ppInput ? m_ppInput[0] : nullptr; }
  CMpgVideoDecOutputPin* OutputPin() const { return m_ppOutput ? m_ppOutput[0] : nullptr; }

  CCritSec m_csDecode;
  CCritSec m_csFilter;
  CCritSec m_csReceive;
  CCritSec m_csSpare;  // taken by nothing

  CMpgVideoDecInputPin** m_ppInput = nullptr;
  int m_nInputs = 0;
  CMpgVideoDecOutputPin** m_ppOutput = nullptr;
  int m_nOutputs = 0;
  std::unique_ptr<CMpgVideoDecEngine> m_pEngine;
  std::atomic<int> m_bOverlayMixer{0};
  int m_nStreamState = 0;  // 0 stopped, 1 paused, 2 running
  int m_nDownScale = 0;
  int m_nWidthShift = 0;
  int m_nHeightShift = 0;
  bool m_bEosDelivered = false;
  std::atomic<int> m_nOutputCode{kOutputYuy2};
  std::atomic<int> m_nRingCopies{0};
  std::atomic<int> m_nInputsConnected{0};
  std::atomic<int> m_nOutputsConnected{0};
  MpegVideoDecSettings m_Settings{};
  // What the settings interface reports of the engine: its de-interlace
  // choice and its output mode (always 0 on the renderer path).
  uint32_t m_nVFilter = 1;
  uint32_t m_nOutputMode = 0;
  REFERENCE_TIME m_tRunStart = 0;
};

}  // namespace orv::videofilter
