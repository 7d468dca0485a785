// Stateless PCM converters: bit-depth expansion and integer up-sampling.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv::audioenc {

// 8-bit unsigned to 16-bit signed: (in - 128) x 256.
void Expand8To16(const uint8_t* in, size_t count, int16_t* out);
// 16-bit signed to 8-bit unsigned: (in + 32896) / 256, at most 255.
void Reduce16To8(const int16_t* in, size_t count, uint8_t* out);

struct UpsampleKernels {
  // Up-samples `frames` sample frames of `channels` interleaved channels by
  // 2 or 4 with linear interpolation; writes frames x factor frames.
  void (*upsample2)(const int16_t* in, size_t frames, int channels, int16_t* out);
  void (*upsample4)(const int16_t* in, size_t frames, int channels, int16_t* out);
};
void InitUpsampleKernels(UpsampleKernels* k, uint32_t cpuFeatures);

void Upsample2Portable(const int16_t* in, size_t frames, int channels, int16_t* out);
void Upsample4Portable(const int16_t* in, size_t frames, int channels, int16_t* out);

}  // namespace orv::audioenc
