// Eight 16-bit lanes in one SSE2 register, with the operations of the
// portable lane arithmetic (lanes.h): paddsw/psubsw, pmulhw, psllw, psraw.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace rtvenc::dct {

struct Sse2 {
  using V = __m128i;
  static V Add(V a, V b) { return _mm_adds_epi16(a, b); }
  static V Sub(V a, V b) { return _mm_subs_epi16(a, b); }
  static V MulHi(V a, int16_t k) { return _mm_mulhi_epi16(a, _mm_set1_epi16(k)); }
  template <int N>
  static V Shl(V a) { return _mm_slli_epi16(a, N); }
  template <int N>
  static V Sar(V a) { return _mm_srai_epi16(a, N); }
};

// Two-source dword shuffle: dwords i0, i1 of a, then i2, i3 of b.
template <int I0, int I1, int I2, int I3>
inline __m128i ShuffleDwords(__m128i a, __m128i b) {
  return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(I3, I2, I1, I0)));
}

}  // namespace rtvenc::dct
