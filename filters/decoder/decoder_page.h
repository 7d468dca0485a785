// The decoder filters' property pages. Their dialogs and controls are not
// built yet: a page is made, connects to a filter and has its title, and
// shows nothing.
#pragma once

#include <new>

#include "dshow/baseclasses.h"

namespace orv::decfilters {

// A page of its dialog and title (in the module's string table). Page is
// the derived class, made through its constructor from the outer unknown.
template <class Page>
class DecoderPage : public CBasePropertyPage {
 public:
  // The class factory's creation function (the module's second template).
  static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* page = new (std::nothrow) Page(pUnk);
    if (!page && phr) *phr = E_OUTOFMEMORY;
    return page;
  }

 protected:
  DecoderPage(LPUNKNOWN pUnk, int dialog, int title) : CBasePropertyPage(nullptr, pUnk, dialog, title) {}
};

}  // namespace orv::decfilters
