// SSE2 kernels of the temporal filter and the weighted smoothing
// (prefilter.h); each gives exactly the results of its portable twin. The
// temporal stage's blocks are in prefilter_sse2.h, shared with the AVX2
// tier's twins (prefilter_avx2.cpp).
#include <emmintrin.h>

#include "input/convert_internal.h"
#include "input/prefilter.h"
#include "input/prefilter_sse2.h"

namespace venc::input {

using namespace sse2;

void TemporalLumaRowSse2(size_t n, uint8_t* reference, const uint8_t* picture, uint8_t* changes) {
  TemporalRow<14>(n, reference, picture, changes, [](__m128i d) { return StepSize(d, kLumaRises); }, LumaRest);
}

void TemporalChromaRowSse2(size_t n, uint8_t* reference, const uint8_t* picture) {
  TemporalRow<9>(n, reference, picture, nullptr, [](__m128i d) { return StepSize(d, kChromaRises); }, ChromaRest);
}

// The smoothing with a weight per sample, widened to 16 bits eight samples
// at a time: centre x (32 - 2k) plus the neighbours' sum x k. The four
// samples at each end have no weight on their missing neighbour (its lanes
// cleared) and 32 - k on themselves.
void SmoothRowWeightedSse2(int n, const uint8_t* s, uint8_t* d, const uint8_t* k) {
  if (n < 2 * kBlock) {
    SmoothRowWeighted(n, s, d, k);
    return;
  }
  const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(32);
  auto half = [&](__m128i l, __m128i c, __m128i r, __m128i side, __m128i edge) {
    // edge: the lanes whose centre weight is 32 - k.
    const __m128i centre = _mm_sub_epi16(_mm_sub_epi16(full, side), _mm_andnot_si128(edge, side));
    return _mm_srli_epi16(
        _mm_add_epi16(_mm_mullo_epi16(c, centre), _mm_mullo_epi16(_mm_add_epi16(l, r), side)), 5);
  };
  auto block = [&](int i, __m128i l, __m128i c, __m128i r, __m128i edgeLow, __m128i edgeHigh) {
    const __m128i w = Load(k + i);
    const __m128i low = half(_mm_unpacklo_epi8(l, zero), _mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(r, zero),
                             _mm_unpacklo_epi8(w, zero), edgeLow);
    const __m128i high = half(_mm_unpackhi_epi8(l, zero), _mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(r, zero),
                              _mm_unpackhi_epi8(w, zero), edgeHigh);
    Store(d + i, _mm_packus_epi16(low, high));
  };
  const __m128i startEdge = _mm_setr_epi16(-1, -1, -1, -1, 0, 0, 0, 0);
  const __m128i endEdge = _mm_setr_epi16(0, 0, 0, 0, -1, -1, -1, -1);
  {
    const __m128i c = Load(s);
    block(0, _mm_slli_si128(_mm_srli_si128(_mm_slli_si128(c, 1), 4), 4), c, Load(s + 1), startEdge, zero);
  }
  int i = kBlock;
  for (; i + kBlock < n; i += kBlock) block(i, Load(s + i - 1), Load(s + i), Load(s + i + 1), zero, zero);
  i = n - kBlock;
  const __m128i c = Load(s + i);
  block(i, Load(s + i - 1), c, _mm_srli_si128(_mm_slli_si128(_mm_srli_si128(c, 1), 4), 4), zero, endEdge);
}

}  // namespace venc::input
