// The audio decoder filter: its creation, interfaces, state changes and the
// output side it lends the engine.
#include "filters/decoder/audio_filter/audio_filter.h"
#include "filters/decoder/filter_common.h"

#include <new>

#include "dshow/formats.h"

namespace orv::audiodec {

// ---------------------------------------------------------------------------
// Creation and destruction.

CUnknown* CMpgAudioDec::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  HRESULT hr = S_OK;
  auto* filter = new (std::nothrow) CMpgAudioDec(pUnk, &hr);
  if (!filter) hr = E_OUTOFMEMORY;
  // A filter without its pins or its engine (its library copy) would fail
  // at its first sample: it is not made at all.
  if (filter && FAILED(hr)) {
    // The destructor accepts null pin arrays, null pins and a null engine, so a filter that failed
    // at any step of its construction can be deleted here.
    delete filter;
    filter = nullptr;
  }
  if (phr) *phr = hr;
  return filter;
}

CMpgAudioDec::CMpgAudioDec(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(nullptr, pUnk, &m_csFilter, CLSID_OrvKxAudio, phr) {
  m_nInputs = 1;
  m_nOutputs = 1;
  HRESULT hr = CreatePins();
  // The engine is made last: its Delivery reaches the output pin through m_ppOutput[0], which
  // CreatePins has filled by now.
  if (SUCCEEDED(hr)) hr = AudioEngine::Create(&m_Delivery, nullptr, &m_pEngine);
  if (phr) *phr = hr;
}

HRESULT CMpgAudioDec::CreatePins() {
  HRESULT hr = S_OK;
  // The trailing parentheses set the slot to null, so the destructor deletes nothing if making the
  // pin itself then fails.
  m_ppOutput = new (std::nothrow) CMpgAudioDecOutputPin*[1]();
  if (!m_ppOutput) return E_OUTOFMEMORY;
  m_ppOutput[0] = new (std::nothrow) CMpgAudioDecOutputPin(this, &hr);
  if (!m_ppOutput[0]) return E_OUTOFMEMORY;
  if (FAILED(hr)) return hr;
  m_ppInput = new (std::nothrow) CMpgAudioDecInputPin*[1]();
  if (!m_ppInput) return E_OUTOFMEMORY;
  m_ppInput[0] = new (std::nothrow) CMpgAudioDecInputPin(this, &hr);
  if (!m_ppInput[0]) return E_OUTOFMEMORY;
  return hr;
}

CMpgAudioDec::~CMpgAudioDec() {
  if (m_ppInput) {
    delete m_ppInput[0];
    delete[] m_ppInput;
  }
  if (m_ppOutput) {
    delete m_ppOutput[0];
    delete[] m_ppOutput;
  }
  // Unloads and deletes the library copy.
  m_pEngine.reset();
}

HRESULT CMpgAudioDec::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // Each cast selects the base that carries the requested interface, as every interface base has
  // its own vtable pointer. GetInterface adds the reference that the caller must release.
  if (IsEqualIID(riid, IID_IMpegAudioDecSettings))
    return GetInterface(static_cast<IMpegAudioDecSettings*>(this), ppv);
  if (IsEqualIID(riid, IID_ISpecifyPropertyPages))
    return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  if (IsEqualIID(riid, IID_IKsPropertySet)) return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CMpgAudioDec::GetPin(int n) {
  // Pin 0 is the input and pin 1 the output, in line with the pin count of 2 that Stop loops over.
  if (n == 0) return m_ppInput ? m_ppInput[0] : nullptr;
  if (n == 1) return m_ppOutput ? m_ppOutput[0] : nullptr;
  return nullptr;
}

// ---------------------------------------------------------------------------
// State changes.

HRESULT CMpgAudioDec::CheckPinTypes() {
  CMpgAudioDecInputPin* in = m_ppInput ? m_ppInput[0] : nullptr;
  if (!in) return E_FAIL;
  if (in->IsConnected() && !in->CurrentMediaType().IsValid()) return E_FAIL;
  CMpgAudioDecOutputPin* out = m_ppOutput ? m_ppOutput[0] : nullptr;
  if (out && out->IsConnected() && !out->CurrentMediaType().IsValid()) return E_FAIL;
  return S_OK;
}

HRESULT CMpgAudioDec::OnStopToPause() {
  // The pin is used without a null check because Pause, like Stop for OnPauseToStop, runs
  // CheckPinTypes first, and that fails when the input pin is missing.
  if (m_ppInput[0]->IsConnected()) m_pEngine->ReloadSettings();
  return S_OK;
}

HRESULT CMpgAudioDec::OnPauseToStop() {
  if (m_ppInput[0]->IsConnected()) m_pEngine->StopStream();
  return S_OK;
}

HRESULT CMpgAudioDec::Stop() {
  CAutoLock lock(&m_csFilter);
  if (m_State == State_Stopped) return S_OK;
  // The pins go inactive before the engine is stopped: the output pin decommits its allocator, so
  // a streaming thread waiting for an output buffer gets a failure back instead of staying
  // blocked.
  for (int i = 0; i < GetPinCount(); ++i) {
    CBasePin* pin = GetPin(i);
    if (pin && pin->IsConnected()) pin->Inactive();
  }
  HRESULT hr = CheckPinTypes();
  if (FAILED(hr)) return hr;
  hr = OnPauseToStop();
  if (FAILED(hr)) return hr;
  m_State = State_Stopped;
  return S_OK;
}

HRESULT CMpgAudioDec::Pause() {
  CAutoLock lock(&m_csFilter);
  if (m_State == State_Paused) return S_OK;
  HRESULT hr = CheckPinTypes();
  if (FAILED(hr)) {
    CMpgAudioDecOutputPin* out = m_ppOutput ? m_ppOutput[0] : nullptr;
    // End of stream tells the downstream filter not to wait for data. The filter still counts as
    // paused, while the caller gets the failure code.
    if (out && out->IsConnected()) out->DeliverEndOfStream();
    m_State = State_Paused;
    return hr;
  }
  // Only the step from stopped reloads the settings and resets the engine; going from running to
  // paused keeps the buffered input. The receive lock keeps a Receive out meanwhile and is
  // released before the base class activates the pins.
  if (m_State == State_Stopped) {
    CAutoLock receive(&m_csReceive);
    hr = OnStopToPause();
    if (FAILED(hr)) return hr;
  }
  return CBaseFilter::Pause();
}

HRESULT CMpgAudioDec::Run(REFERENCE_TIME tStart) {
  // The base class takes this same lock again, which works because a critical section is
  // recursive. From stopped, its Run calls the Pause above, so the engine is reloaded on that way
  // too.
  CAutoLock lock(&m_csFilter);
  // A filter whose pins could not be made active is not running: the
  // failure is the caller's to see.
  HRESULT hr = CBaseFilter::Run(tStart);
  if (FAILED(hr)) return hr;
  m_tStart = tStart;
  hr = CheckPinTypes();
  return FAILED(hr) ? hr : S_OK;
}

// ---------------------------------------------------------------------------
// IMpegAudioDecSettings.

HRESULT CMpgAudioDec::GetSettings(MpegAudioDecSettings* pSettings) {
  if (!pSettings) return E_POINTER;
  // The engine holds the values in force, and ReloadSettings can change them without passing
  // through SetSettings, so the filter's copy is refreshed before it is handed out.
  m_Settings = m_pEngine->Settings();
  *pSettings = m_Settings;
  return S_OK;
}

HRESULT CMpgAudioDec::SetSettings(const MpegAudioDecSettings* pSettings) {
  if (!pSettings) return E_POINTER;
  m_Settings = *pSettings;
  const MpegAudioDecSettings current = m_pEngine->Settings();
  // Only a changed value is applied and stored. It goes to the registry as well because
  // ReloadSettings reads it from there at the next start and would otherwise bring the old one
  // back. The lock is taken for each value, so a sample may be decoded between the two changes.
  if (pSettings->RFMODE != current.RFMODE) {
    CAutoLock receive(&m_csReceive);
    m_pEngine->SetRfmode(pSettings->RFMODE);
    RegWriteDword("RFMODE", pSettings->RFMODE);
  }
  if (pSettings->KARAOKE != current.KARAOKE) {
    CAutoLock receive(&m_csReceive);
    m_pEngine->SetKaraoke(pSettings->KARAOKE);
    RegWriteDword("KARAOKE", pSettings->KARAOKE);
  }
  return S_OK;
}

// ---------------------------------------------------------------------------
// ISpecifyPropertyPages.

HRESULT CMpgAudioDec::GetPages(CAUUID* pPages) {
  return decfilters::OnePropertyPage(CLSID_OrvKxAudioPropertyPage, pPages);
}

// ---------------------------------------------------------------------------
// IKsPropertySet of the filter.

HRESULT CMpgAudioDec::Set(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData,
                          LPVOID pPropData, DWORD cbPropData) {
  CMpgAudioDecInputPin* in = m_ppInput[0];
  return decfilters::ForwardRateChange(CLSID_OrvKxAudio, guidPropSet, dwPropID, in, in, pInstanceData, cbInstanceData,
                                       pPropData, cbPropData);
}

HRESULT CMpgAudioDec::Get(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD, DWORD*) { return S_OK; }

HRESULT CMpgAudioDec::QuerySupported(REFGUID, DWORD, DWORD*) { return S_OK; }

// ---------------------------------------------------------------------------
// The engine's output side.

HRESULT CMpgAudioDec::Delivery::GetBuffer(DWORD flags, OutputBuffer* buffer) {
  *buffer = OutputBuffer{};
  // The pin is looked up at each call, since this object is built as a member before the pins
  // exist.
  CMpgAudioDecOutputPin* out = m_pFilter->m_ppOutput[0];
  IMediaSample* sample = nullptr;
  const HRESULT hr = out->GetDeliveryBuffer(&sample, nullptr, nullptr, flags);
  if (FAILED(hr)) return hr;
  if (!sample) return E_FAIL;
  // The sample is recorded before its pointer is asked for, so that ReleaseBuffer can give it back
  // even when S_OK is returned with null data.
  buffer->sample = sample;
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || !data) return S_OK;  // handed back empty
  // The room of a sample is the connection's sample size, however large
  // the allocator made its buffers.
  long room = sample->GetSize();
  const CMediaType& type = out->CurrentMediaType();
  // With allocator buffers of 200000 bytes and a type that states 153600, the engine is offered
  // 153600.
  if (type.IsFixedSize() && type.lSampleSize > 0 && long(type.lSampleSize) < room) room = long(type.lSampleSize);
  buffer->data = data;
  buffer->size = room;
  return S_OK;
}

HRESULT CMpgAudioDec::Delivery::Deliver(OutputBuffer* buffer, const OutputSampleInfo& info) {
  auto* sample = static_cast<IMediaSample*>(buffer->sample);
  CMpgAudioDecOutputPin* out = m_pFilter->m_ppOutput[0];
  sample->SetSyncPoint(info.syncPoint);
  HRESULT hr = sample->SetActualDataLength(info.length);
  // An early return leaves the sample with the caller, who still has to call ReleaseBuffer.
  if (FAILED(hr)) return hr;
  if (info.hasTimes) {
    // SetTime takes pointers to non-const values, hence the local copies of the const info.
    REFERENCE_TIME start = info.start, stop = info.stop;
    sample->SetTime(&start, &stop);
  }
  // The type travels on the first sample in the new format, so downstream switches exactly at that
  // data. If it cannot be attached, the sample is not delivered, because it would be read in the
  // old format.
  if (info.newFormat) {
    CMediaType type;
    hr = out->BuildType(*info.newFormat, &type);
    if (SUCCEEDED(hr)) hr = sample->SetMediaType(&type);
    if (FAILED(hr)) return hr;
  }
  return out->Deliver(sample);
}

void CMpgAudioDec::Delivery::ReleaseBuffer(OutputBuffer* buffer) {
  // This drops only the engine's reference; a downstream filter that keeps the sample holds its
  // own. Clearing the buffer afterwards makes a second call do nothing.
  if (buffer->sample) static_cast<IMediaSample*>(buffer->sample)->Release();
  *buffer = OutputBuffer{};
}

HRESULT CMpgAudioDec::Delivery::DeliverEndOfStream() {
  CMpgAudioDecOutputPin* out = m_pFilter->m_ppOutput[0];
  // An unconnected output counts as success here and in the two flush calls, where the base pin
  // would report VFW_E_NOT_CONNECTED.
  return out->IsConnected() ? out->DeliverEndOfStream() : S_OK;
}

HRESULT CMpgAudioDec::Delivery::DeliverBeginFlush() {
  CMpgAudioDecOutputPin* out = m_pFilter->m_ppOutput[0];
  return out->IsConnected() ? out->DeliverBeginFlush() : S_OK;
}

HRESULT CMpgAudioDec::Delivery::DeliverEndFlush() {
  CMpgAudioDecOutputPin* out = m_pFilter->m_ppOutput[0];
  return out->IsConnected() ? out->DeliverEndFlush() : S_OK;
}

void CMpgAudioDec::Delivery::NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2) {
  m_pFilter->CBaseFilter::NotifyEvent(code, param1, param2);
}

HRESULT CMpgAudioDec::Delivery::ProposeOutputFormat(const WAVEFORMATEX& format) {
  CMpgAudioDecOutputPin* out = m_pFilter->m_ppOutput[0];
  // GetConnected adds no reference, so there is none to release. Without a peer nobody can refuse
  // the format.
  IPin* peer = out->GetConnected();
  if (!peer) return S_OK;
  CMediaType type;
  const HRESULT hr = out->BuildType(format, &type);
  if (FAILED(hr)) return hr;
  // A pin refuses with S_FALSE, which SUCCEEDED would take for consent; comparing with S_OK turns
  // it into a real failure code.
  return peer->QueryAccept(&type) == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

}  // namespace orv::audiodec
