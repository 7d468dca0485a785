// The video decoder filter's property page (filters/decoder/decoder_page.h).
#pragma once

#include "filters/decoder/decoder_page.h"

namespace orv::videofilter {

// The page's dialog and its title in the module's string table.
inline constexpr int kVideoPageDialog = 102;
inline constexpr int kVideoPageTitle = 1;

class CMpgVideoDecPage : public decfilters::DecoderPage<CMpgVideoDecPage> {
 private:
  friend class decfilters::DecoderPage<CMpgVideoDecPage>;
  explicit CMpgVideoDecPage(LPUNKNOWN pUnk) : DecoderPage(pUnk, kVideoPageDialog, kVideoPageTitle) {}
};

}  // namespace orv::videofilter
