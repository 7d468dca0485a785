// The lanes the SSE2 and AVX2 pixel kernels of the input conversion share
// (kernels_sse2.cpp, kernels_avx2.cpp).
//
// An RGB pixel sits in a 32-bit lane with blue in byte 0, green in byte 1
// and red in byte 2. Masking with 0x00FF00FF leaves the 16-bit pair (blue,
// red), and shifting right by 8 and masking with 0xFF leaves (green, 0), so
// two multiply-adds against the weight pairs (wB, wR) and (wG, 0) give the
// 32-bit weighted sum of each pixel; the fourth byte never takes part.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "input/convert_internal.h"

namespace venc::input::sse2 {

inline int32_t WeightPair(int16_t low, int16_t high) {
  return int32_t(uint32_t(uint16_t(low)) | uint32_t(uint16_t(high)) << 16);
}

inline __m128i Load32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

inline void Store32(uint8_t* p, __m128i v) {
  const int32_t x = _mm_cvtsi128_si32(v);
  std::memcpy(p, &x, 4);
}

// Four 3-byte pixels into the lanes of a vector; reads the twelve bytes of
// the pixels and the one after them.
inline __m128i LoadFourRgb24(const uint8_t* p) {
  const __m128i ab = _mm_unpacklo_epi32(Load32(p), Load32(p + 3));
  const __m128i cd = _mm_unpacklo_epi32(Load32(p + 6), Load32(p + 9));
  return _mm_unpacklo_epi64(ab, cd);
}

inline __m128i EvenLanes(__m128i a, __m128i b) {
  return _mm_castps_si128(
      _mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
}

struct RowWeights {
  __m128i maskBR, maskG;
  __m128i yBR, yG, yRound, yOffset;
  __m128i cbBR, cbG, crBR, crG, c128;

  explicit RowWeights(const RgbYuvCoefficients& w)
      : maskBR(_mm_set1_epi32(0x00FF00FF)),
        maskG(_mm_set1_epi32(0xFF)),
        yBR(_mm_set1_epi32(WeightPair(w.lumaB, w.lumaR))),
        yG(_mm_set1_epi32(WeightPair(w.lumaG, 0))),
        yRound(_mm_set1_epi32(w.lumaRounding)),
        yOffset(_mm_set1_epi32(w.lumaOffset)),
        cbBR(_mm_set1_epi32(WeightPair(w.cbB, w.cbR))),
        cbG(_mm_set1_epi32(WeightPair(w.cbG, 0))),
        crBR(_mm_set1_epi32(WeightPair(w.crB, w.crR))),
        crG(_mm_set1_epi32(WeightPair(w.crG, 0))),
        c128(_mm_set1_epi32(128)) {}
};

// Luma of the four pixels of each vector, eight bytes.
inline void LumaEight(const RowWeights& rw, __m128i br0, __m128i g0, __m128i br1, __m128i g1,
                      uint8_t* y) {
  __m128i s0 = _mm_add_epi32(_mm_madd_epi16(br0, rw.yBR), _mm_madd_epi16(g0, rw.yG));
  __m128i s1 = _mm_add_epi32(_mm_madd_epi16(br1, rw.yBR), _mm_madd_epi16(g1, rw.yG));
  s0 = _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(s0, rw.yRound), 8), rw.yOffset);
  s1 = _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(s1, rw.yRound), 8), rw.yOffset);
  const __m128i words = _mm_packs_epi32(s0, s1);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(y), _mm_packus_epi16(words, words));
}

// One chroma component of four pixels (the even lanes), four bytes.
inline void ChromaFour(__m128i br, __m128i g, __m128i wBR, __m128i wG, __m128i c128, uint8_t* out) {
  __m128i s = _mm_add_epi32(_mm_madd_epi16(br, wBR), _mm_madd_epi16(g, wG));
  s = _mm_add_epi32(_mm_srai_epi32(s, 8), c128);
  const __m128i words = _mm_packs_epi32(s, s);
  Store32(out, _mm_packus_epi16(words, words));
}

// Eight pixels given as two vectors of four.
inline void PixelsEight(const RowWeights& rw, __m128i v0, __m128i v1, uint8_t* y, uint8_t* cb,
                        uint8_t* cr) {
  const __m128i br0 = _mm_and_si128(v0, rw.maskBR);
  const __m128i br1 = _mm_and_si128(v1, rw.maskBR);
  const __m128i g0 = _mm_and_si128(_mm_srli_epi32(v0, 8), rw.maskG);
  const __m128i g1 = _mm_and_si128(_mm_srli_epi32(v1, 8), rw.maskG);
  LumaEight(rw, br0, g0, br1, g1, y);
  if (cb) {
    const __m128i brE = EvenLanes(br0, br1);
    const __m128i gE = EvenLanes(g0, g1);
    ChromaFour(brE, gE, rw.cbBR, rw.cbG, rw.c128, cb);
    ChromaFour(brE, gE, rw.crBR, rw.crG, rw.c128, cr);
  }
}

// The smoothing kernels work in blocks of 16 samples: the first block at 0,
// the inner blocks every 16 samples after it and the last block ending at
// n (overlapping the one before when n is not a multiple of 16; it writes
// the same values again). The four samples at each end take their one
// neighbour by per-sample weights in the end blocks: the centre weight is
// 32 - k there and the missing neighbour's weight 0, its lanes filled from
// a shifted load of the block itself so that nothing outside the row is
// read. Rows shorter than two blocks go to the portable kernel.
inline constexpr int kSmoothBlock = 16;

inline __m128i LoadBlock(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void StoreBlock(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

}  // namespace venc::input::sse2
