// The detector's distance kernel with SSE2: sixteen bytes per step.
#include <emmintrin.h>

#include <cstdlib>

#include "input/scenecut.h"

namespace venc::input {

uint32_t AbsDiffSumSse2(const uint8_t* a, const uint8_t* b, size_t n) {
  __m128i total = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    // Each step yields two sums, one per eight-byte half, in separate 64-bit lanes, so they are
    // added as 64-bit values and joined only after the loop.
    total = _mm_add_epi64(total, _mm_sad_epu8(x, y));
  }
  uint64_t sum = uint64_t(_mm_cvtsi128_si64(total)) +
                 uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total)));
  for (; i < n; ++i) sum += uint64_t(std::abs(int(b[i]) - int(a[i])));
  // Keeps the low 32 bits, which equals the wrapping 32-bit sum of the portable kernel.
  return uint32_t(sum);
}

}  // namespace venc::input
