// Seeking passed upstream: a filter that does not seek by itself answers
// IMediaSeeking on its output pin with a CPosPassThru over its input pin,
// which hands every call to the pin that input pin is connected to.
#pragma once

#include "dshow/unknown.h"

// CheckCapabilities from the capabilities an object has: keeps in *asked
// the bits of it that `has` holds; S_OK when all of them, S_FALSE when
// some, E_FAIL when none.
inline HRESULT CheckSeekingCapabilities(DWORD has, DWORD* asked) {
  if (!asked) return E_POINTER;
  const DWORD wanted = *asked;
  *asked = wanted & has;
  if (*asked == wanted) return S_OK;
  return *asked ? S_FALSE : E_FAIL;
}

class CPosPassThru : public CUnknown, public IMediaSeeking {
 public:
  CPosPassThru(const WCHAR* pName, LPUNKNOWN pUnk, HRESULT* phr, IPin* pPin);
  ~CPosPassThru() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Each answers VFW_E_NOT_CONNECTED while the input pin is unconnected and
  // E_NOTIMPL when the upstream pin does not seek.
  STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP IsFormatSupported(const GUID* pFormat) override;
  STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override;
  STDMETHODIMP GetTimeFormat(GUID* pFormat) override;
  STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
  STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
  STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                 const GUID* pSourceFormat) override;
  STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
  STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
  STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
  STDMETHODIMP SetRate(double dRate) override;
  STDMETHODIMP GetRate(double* pdRate) override;
  STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override;

 protected:
  // The upstream pin's IMediaSeeking, with a reference.
  HRESULT GetPeerSeeking(IMediaSeeking** ppMS);

 private:
  IPin* m_pPin;  // not held: the pin's filter owns the pass-through
};
