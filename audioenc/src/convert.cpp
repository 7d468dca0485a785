/*
 * Changes the sample width or raises the rate of PCM in stateless passes; the up-samplers read one
 * frame ahead, so input and output must be separate buffers.
 */
#include "convert.h"

namespace orv::audioenc {

namespace {
inline int16_t Sat16(int32_t v) { return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v)); }
}  // namespace

void Expand8To16(const uint8_t* in, size_t count, int16_t* out) {
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<int16_t>((in[i] - 128) * 256);
}

void Reduce16To8(const int16_t* in, size_t count, uint8_t* out) {
  for (size_t i = 0; i < count; ++i) {
    // 32896 is 32768 to make the value unsigned plus 128 to round: 0 gives 128, -32768 gives 0,
    // and 32767 gives 256, which the cap lowers to 255.
    int32_t v = (in[i] + 32896) / 256;
    out[i] = static_cast<uint8_t>(v > 255 ? 255 : v);
  }
}

void Upsample2Portable(const int16_t* in, size_t frames, int channels, int16_t* out) {
  if (frames == 0) return;
  for (int c = 0; c < channels; ++c) {
    for (size_t i = 0; i + 1 < frames; ++i) {
      int32_t a = in[i * channels + c], b = in[(i + 1) * channels + c];
      out[(2 * i) * channels + c] = static_cast<int16_t>(a);
      out[(2 * i + 1) * channels + c] = static_cast<int16_t>((a + b) >> 1);
    }
    // The last frame has no successor to interpolate towards, so it is repeated.
    int16_t last = in[(frames - 1) * channels + c];
    out[(2 * frames - 2) * channels + c] = last;
    out[(2 * frames - 1) * channels + c] = last;
  }
}

void Upsample4Portable(const int16_t* in, size_t frames, int channels, int16_t* out) {
  if (frames == 0) return;
  for (int c = 0; c < channels; ++c) {
    for (size_t i = 0; i + 1 < frames; ++i) {
      // Dividing by 4 first lets the weights, which sum to 4, restore the scale: 100 and 200 give
      // 100, 125, 150, 175.
      int32_t q0 = in[i * channels + c] >> 2, q1 = in[(i + 1) * channels + c] >> 2;
      for (int k = 0; k < 4; ++k) out[(4 * i + k) * channels + c] = Sat16((4 - k) * q0 + k * q1);
    }
    int16_t last = Sat16(4 * (in[(frames - 1) * channels + c] >> 2));
    for (int k = 0; k < 4; ++k) out[(4 * frames - 4 + k) * channels + c] = last;
  }
}

void InitUpsampleKernels(UpsampleKernels* k, uint32_t) {
  // The up-sampler runs once per chunk of a stream; a SIMD twin does not pay.
  k->upsample2 = Upsample2Portable;
  k->upsample4 = Upsample4Portable;
}

}  // namespace orv::audioenc
