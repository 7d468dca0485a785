// The audio decoder filter's property page. Its dialog and controls are not
// built yet: the page is made, connects to a filter and has its title, and
// shows nothing.
#pragma once

#include "dshow/baseclasses.h"

namespace orv::audiodec {

// The page's dialog and its title in the module's string table.
inline constexpr int kAudioPageDialog = 101;
inline constexpr int kAudioPageTitle = 1;

class CMpgAudioDecPage : public CBasePropertyPage {
 public:
  // The class factory's creation function (the second template).
  static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

 private:
  explicit CMpgAudioDecPage(LPUNKNOWN pUnk);
};

}  // namespace orv::audiodec
