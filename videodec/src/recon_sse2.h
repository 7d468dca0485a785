// Block reconstruction in SSE2 lanes, shared by the SSE2 kernels
// (recon_sse2.cpp) and their AVX2 twins (recon_avx2.cpp): pack with
// unsigned saturation clips to 0..255 exactly as the portable versions do.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace vdec::recon_sse2 {

// Two block lines are packed per step: line y lands in the low eight bytes and line y + 1 in the
// high eight, hence the shift before the second store.
inline void StoreLumaFull(const int16_t* block, uint8_t* dest, int stride) {
  for (int y = 0; y < 8; y += 2) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * y));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * y + 8));
    __m128i p = _mm_packus_epi16(a, b);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dest + y * stride), p);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dest + (y + 1) * stride), _mm_srli_si128(p, 8));
  }
}

// The four 64-word blocks lie one after another: 0 and 1 side by side go to top, 2 and 3 (from
// words 128 and 192) to bottom. As the halves have separate pointers, bottom need not follow eight
// lines below top.
inline void StoreLumaMacroblockFull(const int16_t* blocks, uint8_t* top, uint8_t* bottom, int stride) {
  for (int half = 0; half < 2; ++half) {
    const int16_t* left = blocks + 128 * half;
    const int16_t* right = left + 64;
    uint8_t* dest = half ? bottom : top;
    for (int y = 0; y < 8; ++y) {
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + 8 * y));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right + 8 * y));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + y * stride), _mm_packus_epi16(a, b));
    }
  }
}

inline void StoreChromaFull(const int16_t* cb, const int16_t* cr, uint8_t* dest, int stride) {
  for (int y = 0; y < 8; ++y) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + 8 * y));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + 8 * y));
    // lo holds Cb0 Cr0 to Cb3 Cr3 and hi samples 4 to 7; packing keeps that order, giving one
    // 16-byte line of alternating Cb and Cr.
    __m128i lo = _mm_unpacklo_epi16(a, b), hi = _mm_unpackhi_epi16(a, b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + y * stride), _mm_packus_epi16(lo, hi));
  }
}

}  // namespace vdec::recon_sse2
