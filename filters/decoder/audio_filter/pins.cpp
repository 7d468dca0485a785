// The audio decoder filter's pins: the input pin hands types, samples and
// stream events to the engine and answers the rate-change property; the
// output pin offers 16-bit PCM in samples of 153600 bytes and passes
// seeking upstream.
#include <cstring>
#include <new>

#include "dshow/formats.h"
#include "filters/decoder/audio_filter/audio_filter.h"
#include "filters/decoder/filter_common.h"

namespace orv::audiodec {

namespace {

// The buffers the output pin asks its allocator for.
constexpr long kOutputBuffers = 8;

}  // namespace

// ---------------------------------------------------------------------------
// Input pin.

CMpgAudioDecInputPin::CMpgAudioDecInputPin(CMpgAudioDec* pFilter, HRESULT* phr)
    : CBaseInputPin(L"CMpgAudioDecInputPin", pFilter, &pFilter->m_csFilter, phr, L"Input"),
      m_pAudioFilter(pFilter) {}

// Adds IKsPropertySet to what the base pin answers; that interface is how rate changes reach Set
// and Get below.
HRESULT CMpgAudioDecInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (IsEqualIID(riid, IID_IKsPropertySet)) return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
  return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CMpgAudioDecInputPin::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  AudioEngine* engine = m_pAudioFilter->m_pEngine.get();
  // Classification comes before SetInputType, so a type refused here never gets its format block
  // overwritten.
  HRESULT hr = AudioEngine::ClassifyInputType(pmt, nullptr, nullptr);
  if (hr != S_OK) return hr;
  // The engine writes its provisional PCM format over the proposed block:
  // a block that cannot hold it is no format at all.
  if (!pmt->pbFormat || pmt->cbFormat < sizeof(WAVEFORMATEX)) return VFW_E_INVALIDMEDIATYPE;
  auto* proposed = const_cast<CMediaType*>(pmt);
  hr = engine->SetInputType(proposed);
  if (hr != S_OK) return hr;
  CMpgAudioDecOutputPin* out = m_pAudioFilter->m_ppOutput[0];
  IPin* downstream = out->GetConnected();
  // With nothing connected downstream, the engine's acceptance alone decides.
  if (!downstream) return S_OK;
  WAVEFORMATEX format;
  // The block now holds the engine's PCM format instead of the caller's, and that is what the
  // downstream pin is asked about.
  std::memcpy(&format, proposed->pbFormat, sizeof format);
  CMediaType output;
  hr = out->BuildType(format, &output);
  if (FAILED(hr)) return hr;
  // A refusal from QueryAccept, S_FALSE included, becomes this pin's own answer, so an input type
  // is taken only if its decoded output is acceptable too.
  return downstream->QueryAccept(&output);
}

HRESULT CMpgAudioDecInputPin::SetMediaType(const CMediaType* pmt) {
  CAutoLock lock(&m_pAudioFilter->m_csFilter);
  HRESULT hr = CBaseInputPin::SetMediaType(pmt);
  if (FAILED(hr)) return hr;
  // A second copy of the type, besides the base class's, is replaced only once the base class has
  // taken the type.
  hr = m_mtInput.Set(*pmt);
  return FAILED(hr) ? hr : S_OK;
}

// Holds m_csReceive for the whole decode, which is what WaitForReceive waits on. The sample is
// unpacked into an InputSample, so the engine needs no IMediaSample.
HRESULT CMpgAudioDecInputPin::Receive(IMediaSample* pSample) {
  CAutoLock lock(&m_pAudioFilter->m_csReceive);
  // A sample the streaming checks refuse (not connected, stopped, flushing,
  // after a run-time error, a refused type change) is dropped, and the
  // sender learns why.
  HRESULT hr = CBaseInputPin::Receive(pSample);
  if (hr != S_OK) return hr;
  InputSample in;
  BYTE* data = nullptr;
  if (SUCCEEDED(pSample->GetPointer(&data))) in.data = data;
  in.length = pSample->GetActualDataLength();
  REFERENCE_TIME start = 0, stop = 0;
  // GetTime also succeeds when the sample has only a start time, so hasTime vouches for the start
  // but not for a real stop time.
  in.hasTime = SUCCEEDED(pSample->GetTime(&start, &stop));
  in.start = start;
  in.stop = stop;
  in.syncPoint = pSample->IsSyncPoint() == S_OK;
  in.discontinuity = pSample->IsDiscontinuity() == S_OK;
  AM_MEDIA_TYPE* attached = nullptr;
  if (pSample->GetMediaType(&attached) == S_OK && attached) in.mediaType = attached;
  hr = m_pAudioFilter->m_pEngine->Receive(in);
  // GetMediaType hands over a copy that the caller must free. It is freed only after the engine
  // returns, because in.mediaType points at it.
  if (attached) DeleteMediaType(attached);
  return hr;
}

HRESULT CMpgAudioDecInputPin::EndOfStream() {
  CheckStreaming();
  // EndFlush resets the engine under this same lock, so draining at the end of the stream and that
  // reset cannot overlap.
  CAutoLock lock(&m_pAudioFilter->m_csEndOfStream);
  // The engine delivers what it still holds, resets and passes the end on.
  m_pAudioFilter->m_pEngine->EndOfStream();
  return S_OK;
}

HRESULT CMpgAudioDecInputPin::BeginFlush() {
  // The base class marks the pin as flushing first, so new samples are refused before downstream
  // hears of the flush. Neither m_csReceive nor m_csEndOfStream is taken here, as a Receive
  // blocked in delivery may be holding the former until the flush frees it.
  HRESULT hr = CBaseInputPin::BeginFlush();
  if (FAILED(hr)) return hr;
  CMpgAudioDecOutputPin* out = m_pAudioFilter->m_ppOutput[0];
  if (out->IsConnected()) {
    hr = out->DeliverBeginFlush();
    if (FAILED(hr)) return hr;
  }
  return m_pAudioFilter->CheckPinTypes();
}

HRESULT CMpgAudioDecInputPin::EndFlush() {
  HRESULT hr = m_pAudioFilter->CheckPinTypes();
  if (FAILED(hr)) return hr;
  {
    CAutoLock lock(&m_pAudioFilter->m_csEndOfStream);
    m_pAudioFilter->m_pEngine->ResetStream();
    CMpgAudioDecOutputPin* out = m_pAudioFilter->m_ppOutput[0];
    if (out->IsConnected()) {
      hr = out->DeliverEndFlush();
      if (FAILED(hr)) return hr;
    }
  }
  // Comes last because it lets samples in again: by then the engine has been reset and a connected
  // downstream pin has left its flush.
  return CBaseInputPin::EndFlush();
}

HRESULT CMpgAudioDecInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  CBaseInputPin::NewSegment(tStart, tStop, dRate);
  return decfilters::PassNewSegment(m_pAudioFilter->m_ppOutput ? m_pAudioFilter->m_ppOutput[0] : nullptr, tStart, tStop, dRate);
}

// By the IPin convention, E_NOTIMPL tells the graph that each input pin connects to all output
// pins.
HRESULT CMpgAudioDecInputPin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

// A barrier, not a hold: the lock is released on return, so the next Receive may start at once.
// While paused it does not wait, since a renderer can block a Receive until the graph runs and the
// caller would hang with it.
void CMpgAudioDecInputPin::WaitForReceive() {
  if (m_pAudioFilter->State() == State_Paused) return;
  CAutoLock receive(&m_pAudioFilter->m_csReceive);
}

HRESULT CMpgAudioDecInputPin::Set(REFGUID guidPropSet, DWORD dwPropID, LPVOID, DWORD, LPVOID pPropData,
                                  DWORD cbPropData) {
  if (!pPropData) return E_POINTER;
  if (!IsEqualGUID(guidPropSet, AM_KSPROPSETID_TSRateChange)) return E_PROP_SET_UNSUPPORTED;
  switch (dwPropID) {
    case AM_RATE_SimpleRateChange: {
      // The record is read and written back: it must be whole.
      if (cbPropData < sizeof(AM_SimpleRateChange)) return E_INVALIDARG;
      WaitForReceive();
      auto* change = static_cast<AM_SimpleRateChange*>(pPropData);
      // A zero StartTime stands for now. At stream time 3 s it becomes 30000000 (100 ns units),
      // also in the caller's record; if StreamTime fails, for example without a clock, it stays 0.
      if (change->StartTime == 0) {
        CRefTime now;
        if (SUCCEEDED(m_pAudioFilter->StreamTime(now))) change->StartTime = now;
      }
      m_pAudioFilter->m_pEngine->SetRate(change->Rate, change->StartTime);
      return S_OK;
    }
    case AM_RATE_ExactRateChange:
    case AM_RATE_MaxFullDataRate:
    case AM_RATE_Step:
      // These are accepted without reading the data, and the engine's rate stays as it was.
      WaitForReceive();
      return S_OK;
    default:
      return E_PROP_SET_UNSUPPORTED;
  }
}

HRESULT CMpgAudioDecInputPin::Get(REFGUID guidPropSet, DWORD dwPropID, LPVOID, DWORD, LPVOID pPropData,
                                  DWORD cbPropData, DWORD* pcbReturned) {
  if (!IsEqualGUID(guidPropSet, AM_KSPROPSETID_TSRateChange)) return S_OK;
  // Must precede RateRecordFits, which indexes its size table by this id without checking it.
  if (!decfilters::IsRateProperty(dwPropID)) return E_PROP_SET_UNSUPPORTED;
  if (!pcbReturned) return E_POINTER;
  WaitForReceive();
  const AudioEngine* engine = m_pAudioFilter->m_pEngine.get();
  DWORD size = 0;
  // A 12-byte block for AM_RATE_ExactRateChange, whose record takes 16, gives E_INVALIDARG and
  // leaves *pcbReturned untouched. AM_RATE_Step passes without a block: it reports size 1 though
  // nothing is written.
  if (const HRESULT hr = decfilters::RateRecordFits(dwPropID, pPropData, cbPropData, &size); hr != S_OK) return hr;
  decfilters::WriteRateRecord(dwPropID, engine->RateStart(), engine->Rate(), pPropData);
  *pcbReturned = size;
  return S_OK;
}

HRESULT CMpgAudioDecInputPin::QuerySupported(REFGUID guidPropSet, DWORD dwPropID, DWORD* pTypeSupport) {
  return decfilters::RateQuerySupported(guidPropSet, dwPropID, pTypeSupport);
}

// ---------------------------------------------------------------------------
// Output pin.

CMpgAudioDecOutputPin::CMpgAudioDecOutputPin(CMpgAudioDec* pFilter, HRESULT* phr)
    : CBaseOutputPin(L"CMpgAudioDecOutputPin", pFilter, &pFilter->m_csFilter, phr, L"Output"),
      m_pAudioFilter(pFilter) {}

// The pin owns the seeking object, which stays null until IMediaSeeking is first asked for.
CMpgAudioDecOutputPin::~CMpgAudioDecOutputPin() { delete m_pPosition; }

HRESULT CMpgAudioDecOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  const HRESULT hr = decfilters::SeekingPassThru(this, m_pLock, &m_pPosition, m_pAudioFilter->m_ppInput ? m_pAudioFilter->m_ppInput[0] : nullptr,
                                                 L"CMpgAudioDec seeking", riid, ppv);
  // S_FALSE means only that another interface was asked for; a real failure to make the seeking
  // object is returned here.
  if (hr != S_FALSE) return hr;
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

// Only the major type is compared; the narrowing to PCM lies in what GetMediaType offers.
HRESULT CMpgAudioDecOutputPin::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  CAutoLock lock(m_pLock);
  return IsEqualGUID(pmt->majortype, MEDIATYPE_Audio) ? S_OK : E_INVALIDARG;
}

// Shared by GetMediaType and the input pin's CheckMediaType, so downstream is asked about the same
// kind of type that is later offered. It also calls the engine's SetOutputSampleSize, so it is
// more than a pure builder.
HRESULT CMpgAudioDecOutputPin::BuildType(const WAVEFORMATEX& format, CMediaType* pMediaType) {
  m_pAudioFilter->m_pEngine->SetOutputSampleSize();
  pMediaType->InitMediaType();
  pMediaType->ResetFormatBuffer();
  pMediaType->SetType(&MEDIATYPE_Audio);
  pMediaType->SetSubtype(&MEDIASUBTYPE_PCM);
  pMediaType->SetFormatType(&FORMAT_WaveFormatEx);
  // SetFormat copies the block, so the caller's format may be a local variable.
  if (!pMediaType->SetFormat(reinterpret_cast<const BYTE*>(&format), sizeof format)) return E_OUTOFMEMORY;
  pMediaType->SetTemporalCompression(FALSE);
  // This makes the type fixed-size, and DecideBufferSize reads the value back. At 48000 Hz, 16-bit
  // stereo, 153600 bytes hold 0.8 s.
  pMediaType->SetSampleSize(ULONG(kOutputSampleBytes));
  return S_OK;
}

HRESULT CMpgAudioDecOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (!pMediaType) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  // The single offer follows the engine's current output format, so it can change with the input
  // type.
  return BuildType(m_pAudioFilter->m_pEngine->OutputFormat(), pMediaType);
}

HRESULT CMpgAudioDecOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* ppropInputRequest) {
  if (!pAlloc || !ppropInputRequest) return E_POINTER;
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  // Works on a copy, so the caller's alignment and prefix are kept while its count and size are
  // replaced.
  ALLOCATOR_PROPERTIES request = *ppropInputRequest, actual{};
  request.cBuffers = kOutputBuffers;
  // A connection without a fixed sample size gets the filter's own.
  request.cbBuffer = m_mt.GetSampleSize() ? long(m_mt.GetSampleSize()) : kOutputSampleBytes;
  const HRESULT hr = pAlloc->SetProperties(&request, &actual);
  if (FAILED(hr)) return hr;
  // SetProperties may succeed yet grant something else. Being given 10 buffers for the 8 requested
  // is fine; 6, or smaller ones, fails the connection.
  return actual.cBuffers < request.cBuffers || actual.cbBuffer < request.cbBuffer ? E_FAIL : S_OK;
}

}  // namespace orv::audiodec
