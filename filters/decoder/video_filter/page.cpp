/*
 * Builds the property page from its dialog and title resources; a failed allocation returns null
 * and sets E_OUTOFMEMORY if phr is given.
 */
#include "filters/decoder/video_filter/page.h"

#include <new>

namespace orv::videofilter {

CMpgVideoDecPage::CMpgVideoDecPage(LPUNKNOWN pUnk)
    : CBasePropertyPage(nullptr, pUnk, kVideoPageDialog, kVideoPageTitle) {}

CUnknown* CMpgVideoDecPage::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  auto* page = new (std::nothrow) CMpgVideoDecPage(pUnk);
  if (!page && phr) *phr = E_OUTOFMEMORY;
  return page;
}

}  // namespace orv::videofilter
