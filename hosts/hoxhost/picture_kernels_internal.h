// What the portable and the SIMD picture kernels share.
#pragma once

#include <algorithm>
#include <cstdint>

#include "hosts/hoxhost/picture_kernels.h"

namespace hoxhost {

constexpr int kInverseShift = 16;

// Whether the encoder turns the colour B, G, R (c, unclipped) into y, cb, cr.
inline bool GivesBack(const venc::RgbYuvCoefficients& w, const int c[3], int y, int cb, int cr) {
  const int luma = ((w.lumaB * c[0] + w.lumaG * c[1] + w.lumaR * c[2] + w.lumaRounding) >> 8) + w.lumaOffset;
  const int u = ((w.cbB * c[0] + w.cbG * c[1] + w.cbR * c[2]) >> 8) + 128;
  const int v = ((w.crB * c[0] + w.crG * c[1] + w.crR * c[2]) >> 8) + 128;
  return std::clamp(luma, 0, 255) == y && std::clamp(u, 0, 255) == cb && std::clamp(v, 0, 255) == cr;
}

// A colour that missed its samples: the nearest colours around it, the
// first that gives them back, else the colour as it is.
void MoveToGivingColour(const venc::RgbYuvCoefficients& w, int c[3], int y, int cb, int cr);

// The display library draws R = (L + 408 cv) >> 7, G = (L - 208 cv - 100 cu)
// >> 7, B = (L + 516 cu) >> 7 with L = 149 (Y - 16), cu = (Cb - 128) >> 1
// and cv = (Cr - 128) >> 1. Each colour stands for the middle of its
// interval, 128 c + 63.5; solved for L, cu and cv, in exact integers:
//  - luma: 16 + (32 S + 177927) / 417498 with S = 1275 B + 6579 G + 3354 R,
//    rounded half up (always 16 to 235);
//  - the chroma of n pixels (n = 1, 2 or 4) from their sums: cu = 4 X /
//    (1401 n) with X = 77 B - 51 G - 26 R, cv = 2 Z / (1401 n) with Z =
//    154 R - 129 G - 25 B, each rounded half away from zero (cu has no
//    halves), and Cb = 128 + 2 cu, Cr = 128 + 2 cv (always 16 to 240): the
//    display halved the differences, and an even one keeps grey neutral.
inline uint8_t DisplayLuma(int b, int g, int r) {
  const int32_t s = 1275 * b + 6579 * g + 3354 * r;
  return uint8_t((32 * s + 7066644) / 417498);
}
// Rounded num / den (den > 0), halves away from zero.
inline __attribute__((always_inline)) int32_t RoundedQuotient(int32_t num, int32_t den) {
  const int32_t q = (2 * (num < 0 ? -num : num) + den) / (2 * den);
  return num < 0 ? -q : q;
}
inline __attribute__((always_inline)) uint8_t DisplayCb(int sumB, int sumG, int sumR, int n) {
  return uint8_t(128 + 2 * RoundedQuotient(4 * (77 * sumB - 51 * sumG - 26 * sumR), 1401 * n));
}
inline __attribute__((always_inline)) uint8_t DisplayCr(int sumB, int sumG, int sumR, int n) {
  return uint8_t(128 + 2 * RoundedQuotient(2 * (154 * sumR - 129 * sumG - 25 * sumB), 1401 * n));
}

// Portable kernels; the SIMD kernels finish rows with them.
void InverseRowPortable(const InverseTables& t, const uint8_t* luma, const uint8_t* cb, const uint8_t* cr, int width,
                        uint8_t* bgr, bool carriesChroma);
void DisplayRowsPortable(const uint8_t* top, const uint8_t* bottom, int bytesPerPixel, int width, uint8_t* lumaTop,
                         uint8_t* lumaBottom, uint8_t* cb, uint8_t* cr);

// SSE2 kernels.
void InverseRowSse2(const InverseTables& t, const uint8_t* luma, const uint8_t* cb, const uint8_t* cr, int width,
                    uint8_t* bgr, bool carriesChroma);
void DisplayRowsSse2(const uint8_t* top, const uint8_t* bottom, int bytesPerPixel, int width, uint8_t* lumaTop,
                     uint8_t* lumaBottom, uint8_t* cb, uint8_t* cr);

}  // namespace hoxhost
