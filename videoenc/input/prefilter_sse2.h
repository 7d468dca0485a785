// The temporal filter's blocks, shared by its SSE2 and AVX2 kernels
// (prefilter_sse2.cpp, prefilter_avx2.cpp).
//
// The temporal stage works on 16 samples at a time in bytes: the size of
// the difference |picture - reference| is the larger of the two saturating
// differences, clamped to one past the range it is stepped in; the size of
// the step comes from a chain of comparisons (the sizes grow by 1 or 2 at
// fixed differences), and the step goes up or down with the difference's
// sign, never past the picture's sample.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "input/convert_internal.h"
#include "input/prefilter.h"

namespace venc::input::sse2 {

inline constexpr int kBlock = 16;

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline __m128i Select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// The step sizes of a range, by size of difference 0 .. range: the
// differences at which the size grows and by how much.
struct StepRise {
  int at, by;
};

template <size_t N>
inline __m128i StepSize(__m128i size, const StepRise (&rises)[N]) {
  __m128i step = _mm_setzero_si128();
  for (const StepRise& r : rises) {
    const __m128i reached = _mm_cmpgt_epi8(size, _mm_set1_epi8(char(r.at - 1)));
    step = _mm_add_epi8(step, _mm_and_si128(reached, _mm_set1_epi8(char(r.by))));
  }
  return step;
}

// Luma sizes 0 0 0 1 1 2 3 3 4 6 7 8 10 11 13 for differences 0 to 14;
// chroma 0 0 1 1 2 3 4 5 7 8 for 0 to 9 (the steps' tables in
// prefilter.cpp, which the kernel check holds these to).
inline constexpr StepRise kLumaRises[] = {{3, 1}, {5, 1}, {6, 1}, {8, 1}, {9, 2}, {10, 1}, {11, 1}, {12, 2}, {13, 1}, {14, 2}};
inline constexpr StepRise kChromaRises[] = {{2, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 2}, {9, 1}};

// One block: the new reference, and the size of its move in *moved.
template <int kRange, typename StepOf>
inline __attribute__((always_inline)) __m128i TemporalBlock(__m128i old, __m128i picture, StepOf stepOf,
                                                           __m128i* moved) {
  const __m128i up = _mm_subs_epu8(picture, old), down = _mm_subs_epu8(old, picture);
  const __m128i size = _mm_or_si128(up, down);
  const __m128i clamped = _mm_min_epu8(size, _mm_set1_epi8(char(kRange + 1)));
  const __m128i outside = _mm_cmpeq_epi8(clamped, _mm_set1_epi8(char(kRange + 1)));
  const __m128i step = stepOf(clamped);
  const __m128i falling = _mm_cmpeq_epi8(up, _mm_setzero_si128());
  const __m128i stepped = Select(falling, _mm_subs_epu8(old, step), _mm_adds_epu8(old, step));
  *moved = Select(outside, size, step);
  return Select(outside, picture, stepped);
}

// Whole blocks of a row, the rest by the portable row; changes null for
// chroma.
template <int kRange, typename StepOf, typename Rest>
inline __attribute__((always_inline)) void TemporalRow(size_t n, uint8_t* reference, const uint8_t* picture,
                                                      uint8_t* changes, StepOf stepOf, Rest rest) {
  size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    __m128i moved;
    Store(reference + i, TemporalBlock<kRange>(Load(reference + i), Load(picture + i), stepOf, &moved));
    if (changes) Store(changes + i, moved);
  }
  rest(n - i, reference + i, picture + i, changes ? changes + i : nullptr);
}

inline void LumaRest(size_t n, uint8_t* reference, const uint8_t* picture, uint8_t* changes) {
  TemporalLumaRow(n, reference, picture, changes);
}
inline void ChromaRest(size_t n, uint8_t* reference, const uint8_t* picture, uint8_t*) {
  TemporalChromaRow(n, reference, picture);
}

}  // namespace venc::input::sse2
