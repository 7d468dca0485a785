// What the decoder filters (OrvKxAudio.ax and OrvKxVideo.ax) share: the
// rate-change property records of their input pins, the property page they
// name, the filter's own property set that forwards a simple rate change
// to the input pin, and their pin registration data.
#pragma once

#include <array>
#include <cstring>
#include <new>

#include "dshow/baseclasses.h"
#include "dshow/formats.h"

namespace orv::decfilters {

// What AM_RATE_MaxFullDataRate reports.
inline constexpr LONG kMaxFullDataRate = 8;

// The 16-byte record AM_RATE_ExactRateChange reports: the time the rate
// took effect and the rate.
struct ExactRateRecord {
  REFERENCE_TIME time;
  LONG rate;
};
static_assert(sizeof(ExactRateRecord) == 16 && sizeof(AM_SimpleRateChange) == 16, "the rate records are 16 bytes");

// Whether the property of AM_KSPROPSETID_TSRateChange is one the pins know.
inline bool IsRateProperty(DWORD id) { return id >= AM_RATE_SimpleRateChange && id <= AM_RATE_Step; }

// The size of the record Get writes for a known rate property, and
// whether the caller's block takes it: S_OK with *size, E_POINTER or
// E_INVALIDARG (AM_RATE_Step writes nothing and needs no block).
inline HRESULT RateRecordFits(DWORD id, const void* data, DWORD capacity, DWORD* size) {
  const DWORD sizes[] = {0, sizeof(AM_SimpleRateChange), sizeof(ExactRateRecord), sizeof(LONG), 1};
  *size = sizes[id];
  if (id != AM_RATE_Step) {
    if (!data) return E_POINTER;
    if (capacity < *size) return E_INVALIDARG;
  }
  return S_OK;
}

// Writes the record of a known rate property (which RateRecordFits took):
// the rate in force and when it took effect.
inline void WriteRateRecord(DWORD id, REFERENCE_TIME start, LONG rate, void* data) {
  switch (id) {
    case AM_RATE_SimpleRateChange: {
      const AM_SimpleRateChange current{start, rate};
      std::memcpy(data, &current, sizeof current);
      break;
    }
    case AM_RATE_ExactRateChange: {
      const ExactRateRecord current{start, rate};
      std::memcpy(data, &current, sizeof current);
      break;
    }
    case AM_RATE_MaxFullDataRate: {
      const LONG most = kMaxFullDataRate;
      std::memcpy(data, &most, sizeof most);
      break;
    }
    default:
      break;
  }
}

// The input pins' QuerySupported: every rate property, get and set.
inline HRESULT RateQuerySupported(REFGUID set, DWORD id, DWORD* support) {
  if (!IsEqualGUID(set, AM_KSPROPSETID_TSRateChange)) return E_PROP_SET_UNSUPPORTED;
  if (!IsRateProperty(id)) return E_PROP_ID_UNSUPPORTED;
  if (support) *support = KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET;
  return S_OK;
}

// The filters' ISpecifyPropertyPages: their one page.
inline HRESULT OnePropertyPage(const CLSID& page, CAUUID* pages) {
  if (!pages) return E_POINTER;
  pages->cElems = 0;
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (!pages->pElems) return E_OUTOFMEMORY;
  pages->cElems = 1;
  pages->pElems[0] = page;
  return S_OK;
}

// The filters' own property set (their class identifier), whose property 1
// is a simple rate change handed to the input pin while it is connected.
inline HRESULT ForwardRateChange(const CLSID& filter, REFGUID set, DWORD id, CBasePin* in, IKsPropertySet* inProps,
                                 LPVOID instance, DWORD instanceBytes, LPVOID data, DWORD dataBytes) {
  if (!IsEqualGUID(set, filter) || id != 1) return E_PROP_SET_UNSUPPORTED;
  if (!data) return E_POINTER;
  if (in->IsConnected())
    inProps->Set(AM_KSPROPSETID_TSRateChange, AM_RATE_SimpleRateChange, instance, instanceBytes, data, dataBytes);
  return S_OK;
}

// The output pin's IMediaSeeking: a pass-through to the input pin, made
// (under the pin's lock) on the first query. S_FALSE when the interface
// asked for is not IMediaSeeking.
inline HRESULT SeekingPassThru(CBasePin* out, CCritSec* lock, CPosPassThru** position, CBasePin* in,
                               const wchar_t* name, REFIID riid, void** ppv) {
  if (!IsEqualIID(riid, IID_IMediaSeeking)) return S_FALSE;
  CAutoLock guard(lock);
  if (!*position) {
    HRESULT hr = S_OK;
    auto* made = new (std::nothrow) CPosPassThru(name, static_cast<IPin*>(out), &hr, in);
    if (!made) return E_OUTOFMEMORY;
    if (FAILED(hr)) {
      delete made;
      return hr;
    }
    *position = made;
  }
  return (*position)->NonDelegatingQueryInterface(riid, ppv);
}

// The input pin's NewSegment passed on downstream, after a flush of what
// the output side holds.
inline HRESULT PassNewSegment(CBaseOutputPin* out, REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  if (!out) return S_OK;
  out->DeliverBeginFlush();
  out->DeliverEndFlush();
  return out->DeliverNewSegment(start, stop, rate);
}

// The registration data of a decoder filter's pins: "Input" of the input
// types, and "Output" of the one output type.
template <size_t N>
constexpr std::array<AMOVIESETUP_PIN, 2> DecoderPins(const AMOVIESETUP_MEDIATYPE (&inputs)[N],
                                           const AMOVIESETUP_MEDIATYPE* output) {
  return {{
      {const_cast<LPWSTR>(L"Input"), FALSE, FALSE, FALSE, FALSE, &GUID_NULL, L"Output", UINT(N), inputs},
      {const_cast<LPWSTR>(L"Output"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, L"Input", 1, output},
  }};
}

}  // namespace orv::decfilters
