/*
 * Creates the audio filter's property page on the heap for a class factory, reporting failed
 * allocation through phr and a null return.
 */
#include "filters/decoder/audio_filter/page.h"

#include <new>

namespace orv::audiodec {

CMpgAudioDecPage::CMpgAudioDecPage(LPUNKNOWN pUnk)
    : CBasePropertyPage(nullptr, pUnk, kAudioPageDialog, kAudioPageTitle) {}

CUnknown* CMpgAudioDecPage::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  auto* page = new (std::nothrow) CMpgAudioDecPage(pUnk);
  if (!page && phr) *phr = E_OUTOFMEMORY;
  return page;
}

}  // namespace orv::audiodec
