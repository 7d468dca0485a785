// The video decoder filter: its creation, interfaces and state changes, and
// the host it is to its engine.
#include "filters/decoder/video_filter/video_filter.h"
#include "filters/decoder/filter_common.h"

#include <new>

#include "dshow/formats.h"
#include "filters/decoder/video_filter/video_formats.h"
#include "win32/system.h"

namespace orv::videofilter {

namespace {

// Live filters in the process: only the first may send its output to the
// Overlay Mixer.
std::atomic<int> g_nInstances{0};

// Process-wide motion-compensation switches and the capability mask of the
// surface types the filter would offer the Overlay Mixer.
std::atomic<DWORD> g_bMcAssist{0};
std::atomic<DWORD> g_bLockOld{0};
std::atomic<DWORD> g_bMcBob{0};
std::atomic<DWORD> g_dwMcCaps{0};

}  // namespace

// ---------------------------------------------------------------------------
// Creation and destruction.

CUnknown* CMpgVideoDec::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  HRESULT hr = S_OK;
  auto* filter = new (std::nothrow) CMpgVideoDec(pUnk, &hr);
  if (!filter) hr = E_OUTOFMEMORY;
  // A filter without its pins or its engine (its library copies) would
  // fail at its first sample: it is not made at all.
  if (filter && FAILED(hr)) {
    delete filter;
    filter = nullptr;
  }
  if (phr) *phr = hr;
  return filter;
}

CMpgVideoDec::CMpgVideoDec(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(L"OrvKxVideo", pUnk, &m_csFilter, CLSID_OrvKxVideo, phr) {
  m_nInputs = 1;
  m_nOutputs = 1;
  const int instances = ++g_nInstances;

  m_bOverlayMixer = RegReadDwordCreate("OverlayMixer", 0) ? 1 : 0;
  if (instances >= 2) m_bOverlayMixer = 0;

  HRESULT hr = CreatePins();
  if (SUCCEEDED(hr)) hr = CMpgVideoDecEngine::Create(this, nullptr, &m_pEngine);
  // With MultiRun 0 a filter is made only while no other program's overlay
  // is shown, as this instance's display copy sees it.
  if (SUCCEEDED(hr) && RegReadDword("MultiRun", 1) == 0 && m_pEngine->CanUpdateOverlay() == 0) hr = E_FAIL;
  if (FAILED(hr)) {
    if (phr) *phr = hr;
    return;
  }

  g_bMcAssist = RegReadDword("mcAssist", 0);
  g_bLockOld = RegReadDword("LockOld", 0);
  g_bMcBob = RegReadDword("mcBob", 0);
  if (!m_bOverlayMixer) g_bMcAssist = 0;
  hr = m_pEngine->InstallMcasStubs();
  if (g_bMcAssist) {
    DWORD caps = 0x3F;
    caps &= LOBYTE(LOWORD(GetVersion())) == 5 ? 0xD0 : 0xEF;
    g_dwMcCaps = caps;
  }

  m_nDownScale = int(RegReadDword("DownScale", 0));
  const DownScaleShifts shifts = ShiftsOfDownScale(m_nDownScale);
  m_nWidthShift = shifts.width;
  m_nHeightShift = shifts.height;

  // What the settings interface reports until it is told otherwise: the
  // engine's de-interlace choice as it reads it, and output mode 0.
  m_nVFilter = RegReadDword("VFilter", 1);
  if (m_nVFilter >= 33 && m_nVFilter <= 35) m_nVFilter = 1;
  if (phr) *phr = hr;
}

HRESULT CMpgVideoDec::CreatePins() {
  HRESULT hr = S_OK;
  m_ppOutput = new (std::nothrow) CMpgVideoDecOutputPin*[1]();
  if (!m_ppOutput) return E_OUTOFMEMORY;
  m_ppOutput[0] = new (std::nothrow) CMpgVideoDecOutputPin(this, &hr);
  if (!m_ppOutput[0]) return E_OUTOFMEMORY;
  if (FAILED(hr)) return hr;
  m_ppInput = new (std::nothrow) CMpgVideoDecInputPin*[1]();
  if (!m_ppInput) return E_OUTOFMEMORY;
  m_ppInput[0] = new (std::nothrow) CMpgVideoDecInputPin(this, &hr, 0);
  if (!m_ppInput[0]) return E_OUTOFMEMORY;
  return hr;
}

CMpgVideoDec::~CMpgVideoDec() {
  // The engine's worker calls into the pins: it stops (and the library
  // copies go) before the pins do.
  m_pEngine.reset();
  if (m_ppInput) {
    delete m_ppInput[0];
    delete[] m_ppInput;
  }
  if (m_ppOutput) {
    delete m_ppOutput[0];
    delete[] m_ppOutput;
  }
  --g_nInstances;
}

HRESULT CMpgVideoDec::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IMpegVideoDecSettings))
    return GetInterface(static_cast<IMpegVideoDecSettings*>(this), ppv);
  if (IsEqualIID(riid, IID_ISpecifyPropertyPages))
    return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  if (IsEqualIID(riid, IID_IKsPropertySet)) return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CMpgVideoDec::GetPin(int n) {
  if (n == 0) return InputPin();
  return OutputPin();
}

// ---------------------------------------------------------------------------
// State changes.

HRESULT CMpgVideoDec::CheckPinTypes() {
  CMpgVideoDecInputPin* in = InputPin();
  if (!in) return E_FAIL;
  if (in->IsConnected() && !in->CurrentMediaType().IsValid()) return E_FAIL;
  CMpgVideoDecOutputPin* out = OutputPin();
  if (out && out->IsConnected() && !out->CurrentMediaType().IsValid()) return E_FAIL;
  return S_OK;
}

HRESULT CMpgVideoDec::OnStopToPause() {
  m_bEosDelivered = false;
  if (InputPin()->IsConnected()) m_pEngine->ReloadSettings();
  return S_OK;
}

HRESULT CMpgVideoDec::OnPauseToStop() {
  if (InputPin()->IsConnected()) m_pEngine->StopWorker();
  return S_OK;
}

HRESULT CMpgVideoDec::Stop() {
  m_nStreamState = 0;
  // Ends a wait for ring space, so that the streaming thread lets go of
  // the receive lock.
  m_pEngine->SetStopRequest(true);
  CAutoLock receive(&m_csReceive);
  CAutoLock lock(&m_csFilter);
  if (m_State == State_Stopped) return S_OK;
  for (int i = 0; i < GetPinCount(); ++i) {
    CBasePin* pin = GetPin(i);
    if (pin && pin->IsConnected()) pin->Inactive();
  }
  HRESULT hr = CheckPinTypes();
  if (FAILED(hr)) return hr;
  hr = OnPauseToStop();
  if (FAILED(hr)) return hr;
  m_State = State_Stopped;
  m_bEosDelivered = false;
  return S_OK;
}

HRESULT CMpgVideoDec::Pause() {
  CAutoLock lock(&m_csFilter);
  if (m_State == State_Paused) return S_OK;
  HRESULT hr = CheckPinTypes();
  if (FAILED(hr)) {
    CMpgVideoDecOutputPin* out = OutputPin();
    if (out && out->IsConnected()) {
      out->DeliverEndOfStream();
      m_bEosDelivered = true;
    }
    m_State = State_Paused;
    m_nStreamState = 1;
    return hr;
  }
  if (m_State == State_Stopped) {
    CAutoLock receive(&m_csReceive);
    hr = OnStopToPause();
    if (FAILED(hr)) return hr;
  }
  hr = CBaseFilter::Pause();
  if (FAILED(hr)) return hr;
  m_nStreamState = 1;
  m_pEngine->SetStopRequest(false);
  return S_OK;
}

HRESULT CMpgVideoDec::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(&m_csFilter);
  // A filter whose pins could not be made active is not running: the
  // failure is the caller's to see.
  HRESULT hr = CBaseFilter::Run(tStart);
  if (FAILED(hr)) return hr;
  m_nStreamState = 2;
  m_pEngine->SetStopRequest(false);
  m_tRunStart = tStart;
  hr = CheckPinTypes();
  if (FAILED(hr)) return hr;
  // A renderer's buffers have the pitch of the connection's type.
  m_pEngine->SetPitchKnown(true);
  return S_OK;
}

// ---------------------------------------------------------------------------
// IMpegVideoDecSettings.

HRESULT CMpgVideoDec::GetSettings(MpegVideoDecSettings* pSettings) {
  if (!pSettings) return E_POINTER;
  m_Settings.VFilter = m_nVFilter;
  m_Settings.VQuality = m_nOutputMode;
  m_Settings.OverlayMixer = RegReadDwordCreate("OverlayMixer", 0);
  *pSettings = m_Settings;
  return S_OK;
}

HRESULT CMpgVideoDec::SetSettings(const MpegVideoDecSettings* pSettings) {
  if (!pSettings) return E_POINTER;
  m_Settings = *pSettings;
  if (pSettings->VQuality != m_nOutputMode) {
    m_nOutputMode = pSettings->VQuality;
    const DWORD oneField = m_nOutputMode != 0 && m_nOutputMode != 5 ? 1 : 0;
    RegWriteDword("OddField", oneField);
    RegWriteDword("VQuality", m_nOutputMode);
  }
  if (pSettings->VFilter != m_nVFilter) {
    m_nVFilter = 0;
    if (m_nOutputMode == 0 || m_nOutputMode == 5) m_nVFilter = pSettings->VFilter;
    RegWriteDword("VFilter", m_nVFilter);
  }
  return S_OK;
}

// ---------------------------------------------------------------------------
// ISpecifyPropertyPages.

HRESULT CMpgVideoDec::GetPages(CAUUID* pPages) {
  return decfilters::OnePropertyPage(CLSID_OrvKxVideoPropertyPage, pPages);
}

// ---------------------------------------------------------------------------
// IKsPropertySet of the filter.

HRESULT CMpgVideoDec::Set(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData,
                          LPVOID pPropData, DWORD cbPropData) {
  CMpgVideoDecInputPin* in = InputPin();
  return decfilters::ForwardRateChange(CLSID_OrvKxVideo, guidPropSet, dwPropID, in, in, pInstanceData, cbInstanceData,
                                       pPropData, cbPropData);
}

HRESULT CMpgVideoDec::Get(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD, DWORD*) { return S_OK; }

HRESULT CMpgVideoDec::QuerySupported(REFGUID, DWORD, DWORD*) { return S_OK; }

// ---------------------------------------------------------------------------
// The engine's host.

bool CMpgVideoDec::IsStopped() { return m_State == State_Stopped; }

// Only the renderer path is built: the engine is never told of a mixer.
bool CMpgVideoDec::OverlayMixer() { return false; }

int CMpgVideoDec::InputsConnected() { return m_nInputsConnected; }

HRESULT CMpgVideoDec::InputStreamingCheck() {
  CMpgVideoDecInputPin* in = InputPin();
  return in ? in->CheckStreaming() : E_UNEXPECTED;
}

bool CMpgVideoDec::OutputConnected() {
  CMpgVideoDecOutputPin* out = OutputPin();
  return out && out->IsConnected();
}

HRESULT CMpgVideoDec::StreamTime(REFERENCE_TIME* now) {
  if (!now) return E_POINTER;
  if (m_State != State_Running) return VFW_E_NOT_RUNNING;
  CRefTime t;
  const HRESULT hr = CBaseFilter::StreamTime(t);
  if (FAILED(hr)) return hr;
  *now = t;
  return S_OK;
}

void CMpgVideoDec::NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2) {
  CBaseFilter::NotifyEvent(code, param1, param2);
}

HRESULT CMpgVideoDec::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                        DWORD flags) {
  CMpgVideoDecOutputPin* out = OutputPin();
  if (!out || !out->IsConnected()) return VFW_E_NOT_CONNECTED;
  return out->GetDeliveryBuffer(sample, start, stop, flags);
}

HRESULT CMpgVideoDec::Deliver(IMediaSample* sample) {
  CMpgVideoDecOutputPin* out = OutputPin();
  if (!out || !out->IsConnected()) return VFW_E_NOT_CONNECTED;
  return out->Deliver(sample);
}

void CMpgVideoDec::OutputTypeAttached(const AM_MEDIA_TYPE& type) {
  CMpgVideoDecOutputPin* out = OutputPin();
  if (!out) return;
  CMediaType changed(type);
  out->SetMediaType(&changed);
}

}  // namespace orv::videofilter
