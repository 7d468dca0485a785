// Settings of the decoder under HKEY_CURRENT_USER "Software\Orv\MPEG Decoder".
#include "state.h"

namespace vdec {

// The platform layer's registry is not available in this build yet: every
// value reads as missing, so each setting keeps its default.
bool ReadDecoderSetting(const char* name, uint32_t* value) {
  (void)name;
  (void)value;
  return false;
}

}  // namespace vdec
