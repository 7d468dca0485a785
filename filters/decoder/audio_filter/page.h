// The audio decoder filter's property page (filters/decoder/decoder_page.h).
#pragma once

#include "filters/decoder/decoder_page.h"

namespace orv::audiodec {

// The page's dialog and its title in the module's string table.
inline constexpr int kAudioPageDialog = 101;
inline constexpr int kAudioPageTitle = 1;

class CMpgAudioDecPage : public decfilters::DecoderPage<CMpgAudioDecPage> {
 private:
  friend class decfilters::DecoderPage<CMpgAudioDecPage>;
  explicit CMpgAudioDecPage(LPUNKNOWN pUnk) : DecoderPage(pUnk, kAudioPageDialog, kAudioPageTitle) {}
};

}  // namespace orv::audiodec
