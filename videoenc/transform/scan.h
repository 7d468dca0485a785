// Coefficient scan orders and the fixed matrices and quantiser scales that
// the transforms, the quantiser, the table generator and the writers share.
#pragma once

#include <cstdint>

namespace venc {

// Raster index (8 v + u) of the coefficient at each scan position.
inline constexpr uint8_t kZigzagScan[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

inline constexpr uint8_t kAlternateScan[64] = {
    0,  8,  16, 24, 1,  9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49,
    41, 33, 26, 18, 3,  11, 4,  12, 19, 27, 34, 42, 50, 58, 35, 43,
    51, 59, 20, 28, 5,  13, 6,  14, 21, 29, 36, 44, 52, 60, 37, 45,
    53, 61, 22, 30, 7,  15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63};

inline const uint8_t* ScanOrder(int alternateScan) {
  return alternateScan ? kAlternateScan : kZigzagScan;
}

// Quantiser scale by quantiser_scale_code for the non-linear scale.
inline constexpr int16_t kNonLinearQuantiserScale[32] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 14, 16, 18, 20,  22,
    24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112};

// The default intra matrix of MPEG-2 video, raster order.
inline constexpr uint16_t kDefaultIntraMatrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37,
    19, 22, 26, 27, 29, 34, 34, 38, 22, 22, 26, 27, 29, 34, 37, 40,
    22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32, 35, 40, 48, 58,
    26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

// The encoder's own non-intra matrix, raster order (not the flat default).
inline constexpr uint16_t kBuiltinNonIntraMatrix[64] = {
    16, 17, 18, 19, 20, 21, 22, 23, 17, 18, 19, 20, 21, 22, 23, 24,
    18, 19, 20, 21, 22, 23, 24, 25, 19, 20, 21, 22, 23, 24, 26, 27,
    20, 21, 22, 23, 25, 26, 27, 28, 21, 22, 23, 24, 26, 27, 28, 30,
    22, 23, 24, 26, 27, 28, 30, 31, 23, 24, 25, 27, 28, 30, 31, 33};

// The built-in intra matrix is the default one.
inline constexpr const uint16_t* kBuiltinIntraMatrix = kDefaultIntraMatrix;

// The flat matrix of 16s: the comparison matrix of the non-intra side.
inline constexpr uint16_t kFlatMatrix[64] = {
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};

// One reciprocal entry: (65536 + d / 2) / d, clamped to the signed 16-bit
// range; *clamped is set when the clamp acted.
inline int32_t QuantReciprocal(int32_t d, bool* clamped) {
  int32_t v = (65536 + d / 2) / d;
  if (v > 32767) { v = 32767; if (clamped) *clamped = true; }
  if (v < -32768) { v = -32768; if (clamped) *clamped = true; }
  return v;
}

}  // namespace venc
