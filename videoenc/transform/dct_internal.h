// Internal declarations of the transform kernels.
#pragma once

#include <cstdint>

#include "transform/dct.h"

namespace venc::dct {

inline int16_t Sat(int32_t v) {
  return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}
inline int16_t Wrap(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v))); }
// floor(a x k / 65536): the high half of a signed 16 x 16-bit product.
inline int16_t MulHi(int16_t a, int16_t k) { return static_cast<int16_t>((static_cast<int32_t>(a) * k) >> 16); }

// Portable block kernels. `scan` is the output (forward) or input (inverse)
// scan; rowStep gives where the eight rows lie: row r at base + rowOffset[r].
void FdctBlockPortable(const int16_t* const rows[8], int16_t* dst, const uint8_t* scan);
void IdctBlockPortable(const int16_t* src, int16_t* const rows[8], const uint8_t* scan);
void FdctIntBlockPortable(const int16_t* const rows[8], int16_t* dst, const uint8_t* scan);
void IdctIntBlockPortable(const int16_t* src, int16_t* const rows[8], const uint8_t* scan);

// Row addresses of the three placements: frame (rows 0-7), field read or
// written as rows 0, 2, 4, 6 of the block and of the block 128 words further.
inline void FrameRows(const int16_t* base, const int16_t* rows[8]) {
  for (int r = 0; r < 8; ++r) rows[r] = base + 8 * r;
}
inline void FieldRows(const int16_t* base, const int16_t* rows[8]) {
  for (int r = 0; r < 4; ++r) {
    rows[r] = base + 16 * r;
    rows[r + 4] = base + 128 + 16 * r;
  }
}
inline void FrameRows(int16_t* base, int16_t* rows[8]) {
  for (int r = 0; r < 8; ++r) rows[r] = base + 8 * r;
}
inline void FieldRows(int16_t* base, int16_t* rows[8]) {
  for (int r = 0; r < 4; ++r) {
    rows[r] = base + 16 * r;
    rows[r + 4] = base + 128 + 16 * r;
  }
}

// SSE2 overrides (dct_sse2.cpp).
void InstallSse2TransformKernels(TransformKernels* k);
// The AVX2 tier's overrides of the 16-bit kernels (dct_avx2.cpp).
void InstallAvx2TransformKernels(TransformKernels* k);

}  // namespace venc::dct
