// SSE2 twins of the filter-bank kernels; bit-identical to the portable ones.
#include <emmintrin.h>

#include "filterbank.h"

namespace orv::audioenc {

namespace {

// Low 16 bits of four 32-bit words, sign-extended, as the portable code's
// int16 casts see them.
inline __m128i Low16(__m128i v) { return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16); }

// 16 x 16 -> 32-bit products of eight words of a and b (given as two
// vectors of four 32-bit words each).
inline void Products8(__m128i a0, __m128i a1, __m128i b0, __m128i b1, __m128i* lo, __m128i* hi) {
  __m128i a = _mm_packs_epi32(Low16(a0), Low16(a1));
  __m128i b = _mm_packs_epi32(Low16(b0), Low16(b1));
  __m128i pl = _mm_mullo_epi16(a, b);
  __m128i ph = _mm_mulhi_epi16(a, b);
  *lo = _mm_unpacklo_epi16(pl, ph);
  *hi = _mm_unpackhi_epi16(pl, ph);
}

}  // namespace

void WindowSubbandSse2(const int32_t** pcm, int32_t* z, int32_t* x, int32_t* offset, const int32_t* window) {
  const int32_t* p = *pcm;
  int off = *offset;
  const __m128i eight = _mm_set1_epi32(8);
  for (int k = 0; k < 32; k += 4) {
    __m128i v = _mm_srai_epi32(_mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)), eight), 4);
    // x[off + 31 - k - j] = v[j]: store reversed.
    v = _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(x + off + 28 - k), v);
  }
  *pcm = p + 32;
  for (int i = 0; i < 512; i += 8) {
    const int32_t* xs = x + ((i + off) & 511);  // off is a multiple of 32: no wrap inside 8 words
    __m128i lo, hi;
    Products8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(xs)),
              _mm_loadu_si128(reinterpret_cast<const __m128i*>(xs + 4)),
              _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + i)),
              _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + i + 4)), &lo, &hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(z + i), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(z + i + 4), hi);
  }
  *offset = (off + 480) & 511;
}

void MatrixSubbandSse2(const int32_t* z, const int32_t* cosines, int32_t* out) {
  alignas(16) int32_t y[64];
  for (int k = 0; k < 64; k += 4) {
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(z + k));
    for (int j = 1; j < 8; ++j) s = _mm_add_epi32(s, _mm_loadu_si128(reinterpret_cast<const __m128i*>(z + k + 64 * j)));
    _mm_store_si128(reinterpret_cast<__m128i*>(y + k), s);
  }
  alignas(16) int32_t t[32];
  t[0] = y[16] >> 6;
  for (int m = 1; m <= 16; ++m) t[m] = (y[16 + m] + y[16 - m]) >> 6;
  for (int m = 17; m < 32; ++m) t[m] = (y[16 + m] - y[80 - m]) >> 6;

  __m128i tv[8];
  for (int q = 0; q < 8; ++q) tv[q] = _mm_load_si128(reinterpret_cast<const __m128i*>(t + 4 * q));
  int32_t e4[16], e2[16], odd[16];
  for (int i = 0; i < 16; ++i) {
    const int32_t* c = cosines + 32 * i;
    // Lane r of the sum collects the products with m = r (mod 4).
    __m128i acc = _mm_setzero_si128();
    for (int q = 0; q < 8; q += 2) {
      __m128i lo, hi;
      Products8(tv[q], tv[q + 1], _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 4 * q)),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 4 * q + 4)), &lo, &hi);
      acc = _mm_add_epi32(acc, _mm_add_epi32(lo, hi));
    }
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
    e4[i] = lanes[0];
    e2[i] = lanes[2];
    odd[i] = static_cast<int32_t>(static_cast<uint32_t>(lanes[1]) + static_cast<uint32_t>(lanes[3]));
  }
  for (int i = 0; i < 16; ++i) {
    int32_t e = i < 8 ? (e4[i] >> 7) + (e2[i] >> 7) : (e4[15 - i] >> 7) - (e2[15 - i] >> 7);
    int32_t o = odd[i] >> 7;
    out[i] = (e + o) * 2;
    out[31 - i] = (e - o) * 2;
  }
}

}  // namespace orv::audioenc
