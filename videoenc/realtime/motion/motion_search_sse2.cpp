#include <emmintrin.h>

#include "realtime/motion/motion_search.h"

namespace rtvenc {

uint32_t BlockSad16Sse2(const uint8_t* a, const uint8_t* b, int width) {
  __m128i sum = _mm_setzero_si128();
  for (int y = 0; y < 16; ++y, a += width, b += width) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    sum = _mm_add_epi64(sum, _mm_sad_epu8(x, z));
  }
  return uint32_t(_mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_srli_si128(sum, 8)));
}

}  // namespace rtvenc
