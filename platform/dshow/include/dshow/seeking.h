// Seeking passed upstream: a filter that does not seek by itself answers
// IMediaSeeking on its output pin with a CPosPassThru over its input pin,
// which hands every call to the pin that input pin is connected to.
#pragma once

#include "dshow/unknown.h"

class CPosPassThru : public CUnknown, public IMediaSeeking {
 public:
  CPosPassThru(const WCHAR* pName, LPUNKNOWN pUnk, HRESULT* phr, IPin* pPin);
  ~CPosPassThru() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Each answers VFW_E_NOT_CONNECTED while the input pin is unconnected and
  // E_NOTIMPL when the upstream pin does not seek.
  STDMETHODIMP IsFormatSupported(const GUID* pFormat) override;
  STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override;
  STDMETHODIMP GetTimeFormat(GUID* pFormat) override;
  STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
  STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
  STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
  STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;

 protected:
  // The upstream pin's IMediaSeeking, with a reference.
  HRESULT GetPeerSeeking(IMediaSeeking** ppMS);

 private:
  IPin* m_pPin;  // not held: the pin's filter owns the pass-through
};
