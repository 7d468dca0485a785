// Seeking passed to the upstream pin.
#include "dshow/seeking.h"

// The base constructor ignores phr, so it is written here only for a null pin. The caller has to
// initialise it to a success code.
CPosPassThru::CPosPassThru(const WCHAR* pName, LPUNKNOWN pUnk, HRESULT* phr, IPin* pPin)
    : CUnknown(pName, pUnk, phr), m_pPin(pPin) {
  if (!pPin && phr) *phr = E_POINTER;
}

CPosPassThru::~CPosPassThru() = default;

HRESULT CPosPassThru::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  // Seeking is offered even while the pin is unconnected. The calls themselves then fail with
  // VFW_E_NOT_CONNECTED.
  if (IsEqualIID(riid, IID_IMediaSeeking)) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CPosPassThru::GetPeerSeeking(IMediaSeeking** ppMS) {
  *ppMS = nullptr;
  if (!m_pPin) return E_UNEXPECTED;
  IPin* peer = nullptr;
  if (FAILED(m_pPin->ConnectedTo(&peer)) || !peer) return VFW_E_NOT_CONNECTED;
  // The seeking interface holds its own reference, so the peer pin can be released at once. The
  // caller releases the result.
  const HRESULT hr = peer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(ppMS));
  peer->Release();
  // Whatever error the peer gave, the caller sees E_NOTIMPL, which tells a peer without seeking
  // apart from a missing connection.
  return SUCCEEDED(hr) ? S_OK : E_NOTIMPL;
}

// The macro declares locals and returns, so it must be the whole body of a method whose parameters
// are not called upstream or hr. The peer is looked up on each call, so a reconnected pin is
// followed without any reset.
#define ORV_PASS_UPSTREAM(call)               \
  IMediaSeeking* upstream = nullptr;          \
  HRESULT hr = GetPeerSeeking(&upstream);     \
  if (FAILED(hr)) return hr;                  \
  hr = upstream->call;                        \
  upstream->Release();                        \
  return hr

HRESULT CPosPassThru::GetCapabilities(DWORD* pCapabilities) { ORV_PASS_UPSTREAM(GetCapabilities(pCapabilities)); }
HRESULT CPosPassThru::CheckCapabilities(DWORD* pCapabilities) { ORV_PASS_UPSTREAM(CheckCapabilities(pCapabilities)); }
HRESULT CPosPassThru::IsFormatSupported(const GUID* pFormat) { ORV_PASS_UPSTREAM(IsFormatSupported(pFormat)); }
HRESULT CPosPassThru::QueryPreferredFormat(GUID* pFormat) { ORV_PASS_UPSTREAM(QueryPreferredFormat(pFormat)); }
HRESULT CPosPassThru::GetTimeFormat(GUID* pFormat) { ORV_PASS_UPSTREAM(GetTimeFormat(pFormat)); }
HRESULT CPosPassThru::IsUsingTimeFormat(const GUID* pFormat) { ORV_PASS_UPSTREAM(IsUsingTimeFormat(pFormat)); }
HRESULT CPosPassThru::SetTimeFormat(const GUID* pFormat) { ORV_PASS_UPSTREAM(SetTimeFormat(pFormat)); }
HRESULT CPosPassThru::GetDuration(LONGLONG* pDuration) { ORV_PASS_UPSTREAM(GetDuration(pDuration)); }
HRESULT CPosPassThru::GetStopPosition(LONGLONG* pStop) { ORV_PASS_UPSTREAM(GetStopPosition(pStop)); }
HRESULT CPosPassThru::GetCurrentPosition(LONGLONG* pCurrent) { ORV_PASS_UPSTREAM(GetCurrentPosition(pCurrent)); }
HRESULT CPosPassThru::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                        const GUID* pSourceFormat) {
  // The commas are protected by the inner call's own parentheses, so the macro still sees one
  // argument.
  ORV_PASS_UPSTREAM(ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat));
}
HRESULT CPosPassThru::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) {
  // No position is kept here. Flags and both in-out values go to the peer unchanged.
  ORV_PASS_UPSTREAM(SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags));
}
HRESULT CPosPassThru::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  ORV_PASS_UPSTREAM(GetPositions(pCurrent, pStop));
}
HRESULT CPosPassThru::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  ORV_PASS_UPSTREAM(GetAvailable(pEarliest, pLatest));
}
// The rate is not checked, so zero or negative values are for the peer to judge.
HRESULT CPosPassThru::SetRate(double dRate) { ORV_PASS_UPSTREAM(SetRate(dRate)); }
HRESULT CPosPassThru::GetRate(double* pdRate) { ORV_PASS_UPSTREAM(GetRate(pdRate)); }
HRESULT CPosPassThru::GetPreroll(LONGLONG* pllPreroll) { ORV_PASS_UPSTREAM(GetPreroll(pllPreroll)); }
