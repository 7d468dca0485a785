/*
 * Measures how badly two 16x16 blocks match by summing absolute differences over 64 of their 256
 * samples, in four steps of 16. Once the sum reaches the bound, checked after two and after three
 * steps, the rest is skipped.
 */
#include <emmintrin.h>

#include <cstring>

#include "realtime/motion/motion_search.h"

namespace rtvenc {

namespace {

__m128i Load8(const uint8_t* p) {
  int64_t v;
  std::memcpy(&v, p, 8);
  return _mm_cvtsi64_si128(v);
}

// Lines 4s (columns 0-7) and 4s + 2 (columns 8-15) of both blocks.
uint32_t Step(const uint8_t* reference, const uint8_t* current, int width, int s) {
  const int top = 4 * s * width, bottom = (4 * s + 2) * width + 8;
  const __m128i r = _mm_unpacklo_epi64(Load8(reference + top), Load8(reference + bottom));
  const __m128i c = _mm_unpacklo_epi64(Load8(current + top), Load8(current + bottom));
  const __m128i sad = _mm_sad_epu8(r, c);
  return uint32_t(_mm_cvtsi128_si32(sad) + _mm_cvtsi128_si32(_mm_srli_si128(sad, 8)));
}

}  // namespace

uint32_t SampledSadSse2(const uint8_t* reference, const uint8_t* current, int width, uint32_t bound) {
  uint32_t sum = Step(reference, current, width, 0) + Step(reference, current, width, 1);
  // A sum returned here is partial: it shows the candidate is no better than the bound, not how
  // bad it is.
  if (sum >= bound) return sum;
  sum += Step(reference, current, width, 2);
  if (sum >= bound) return sum;
  return sum + Step(reference, current, width, 3);
}

}  // namespace rtvenc
