// Kernels of the input conversion shared between the portable and the SIMD
// files.
#pragma once

#include <cstdint>

#include "input/convert.h"

namespace venc::input {

inline uint8_t ClampSample(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// One pixel's results, exactly as every kernel must give them.
inline uint8_t LumaOf(int b, int g, int r, const RgbYuvCoefficients& w) {
  const int32_t sum = w.lumaB * b + w.lumaG * g + w.lumaR * r + w.lumaRounding;
  return ClampSample((sum >> 8) + w.lumaOffset);
}
inline uint8_t CbOf(int b, int g, int r, const RgbYuvCoefficients& w) {
  return ClampSample(((w.cbB * b + w.cbG * g + w.cbR * r) >> 8) + 128);
}
inline uint8_t CrOf(int b, int g, int r, const RgbYuvCoefficients& w) {
  return ClampSample(((w.crB * b + w.crG * g + w.crR * r) >> 8) + 128);
}

// Portable kernels; the SIMD kernels finish rows with them.
void RgbRowPortable(const uint8_t* src, int bytesPerPixel, int width, const RgbYuvCoefficients& w,
                    uint8_t* y, uint8_t* cb, uint8_t* cr);
void Rgb24RowPortable(const uint8_t* src, int width, const RgbYuvCoefficients& w, uint8_t* y,
                      uint8_t* cb, uint8_t* cr);
void Rgb32RowPortable(const uint8_t* src, int width, const RgbYuvCoefficients& w, uint8_t* y,
                      uint8_t* cb, uint8_t* cr);
uint8_t* SmoothRowPortable(int n, const uint8_t* s, uint8_t* d, int k);
void Rgb555RowPortable(const uint8_t* src, int width, uint8_t* dst);

// SSE2 kernels.
void Rgb24RowSse2(const uint8_t* src, int width, const RgbYuvCoefficients& w, uint8_t* y,
                  uint8_t* cb, uint8_t* cr);
void Rgb32RowSse2(const uint8_t* src, int width, const RgbYuvCoefficients& w, uint8_t* y,
                  uint8_t* cb, uint8_t* cr);
uint8_t* SmoothRowSse2(int n, const uint8_t* s, uint8_t* d, int k);
// The AVX2 tier's twins of SmoothRowSse2 and Rgb24RowSse2.
uint8_t* SmoothRowAvx2(int n, const uint8_t* s, uint8_t* d, int k);
void Rgb24RowAvx2(const uint8_t* src, int width, const RgbYuvCoefficients& w, uint8_t* y, uint8_t* cb,
                  uint8_t* cr);
void Rgb555RowSse2(const uint8_t* src, int width, uint8_t* dst);
void TemporalLumaRowSse2(size_t n, uint8_t* reference, const uint8_t* picture, uint8_t* changes);
void TemporalChromaRowSse2(size_t n, uint8_t* reference, const uint8_t* picture);
void SmoothRowWeightedSse2(int n, const uint8_t* s, uint8_t* d, const uint8_t* k);
// The AVX2 tier's twins of the temporal steps.
void TemporalLumaRowAvx2(size_t n, uint8_t* reference, const uint8_t* picture, uint8_t* changes);
void TemporalChromaRowAvx2(size_t n, uint8_t* reference, const uint8_t* picture);

}  // namespace venc::input
