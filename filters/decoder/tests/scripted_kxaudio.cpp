// A stand-in for KxAudio.dll with a script in its frames, for the engine's
// concealment: frames are 576 bytes behind the header FF FD A4 00 (Layer
// II, 192 kbit/s, 48 kHz, stereo); byte 4 of a frame is the value of every
// PCM sample it decodes to, and 0xEE makes its decode fail.
#include <cstring>

#include "outside/kxaudio/kxaudio.h"

namespace {

constexpr uint32_t kFrameBytes = 576;
constexpr uint32_t kPcmSamples = 1152 * 2;
constexpr uint8_t kFailing = 0xEE;

bool HeaderAt(const KxAudioContext* c, uint32_t at) {
  const uint8_t* p = c->base + at;
  return at + 4 <= c->endOffset && p[0] == 0xFF && p[1] == 0xFD && p[2] == 0xA4 && p[3] == 0x00;
}

}  // namespace

ORV_API int32_t WINAPI AudioOpen() { return 0; }
ORV_API int32_t WINAPI AudioClose() { return 0; }
ORV_API int32_t WINAPI AudioDecodeStop() { return 0; }
ORV_API int32_t WINAPI AudioSetPCMFormat(const KxAudioPcmRequest*) { return 0; }

ORV_API int32_t WINAPI AudioSearchStartCode(KxAudioContext* c) {
  for (uint32_t at = c->readOffset; at + 4 <= c->endOffset; ++at)
    if (HeaderAt(c, at)) {
      c->readOffset = at;
      return 0;
    }
  return 1;
}

ORV_API int32_t WINAPI AudioGetFormat(KxAudioContext* c) {
  *c->format = KxAudioFormat{2, 1, 10, 1, 0, 0, 0, 0, 0, 0, 0};
  return 0;
}

ORV_API int32_t WINAPI AudioDecode(KxAudioContext* c) {
  if (!HeaderAt(c, c->readOffset) || c->readOffset + kFrameBytes > c->endOffset) return 2;
  const uint8_t value = c->base[c->readOffset + 4];
  if (value == kFailing) return 2;
  int16_t* out = static_cast<int16_t*>(c->output);
  for (uint32_t i = 0; i < kPcmSamples; ++i) out[i] = value;
  c->readOffset += kFrameBytes;
  return 0;
}
