// The video decoder filter's property page. Its dialog and controls are not
// built yet: the page is made, connects to a filter and has its title, and
// shows nothing.
#pragma once

#include "dshow/baseclasses.h"

namespace orv::videofilter {

// The page's dialog and its title in the module's string table.
inline constexpr int kVideoPageDialog = 102;
inline constexpr int kVideoPageTitle = 1;

class CMpgVideoDecPage : public CBasePropertyPage {
 public:
  // The class factory's creation function (the second template).
  static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

 private:
  explicit CMpgVideoDecPage(LPUNKNOWN pUnk);
};

}  // namespace orv::videofilter
