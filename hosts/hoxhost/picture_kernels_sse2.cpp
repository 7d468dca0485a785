// SSE2 row kernels of the host's picture conversions.
#include <emmintrin.h>

#include <cstring>

#include "hosts/hoxhost/picture_kernels_internal.h"

namespace hoxhost {
namespace {

inline __m128i Load(const int32_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }

// The sums of the pairs of 32-bit lanes of a (pixel 0, pixel 2) and b (pixel
// 4, pixel 6): one sum for each of the four pixels.
inline __m128i PairSums(__m128i a, __m128i b) {
  const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
  return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                       _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}

// Four bytes as four 32-bit lanes.
inline __m128i Widen4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  const __m128i zero = _mm_setzero_si128();
  return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero), zero);
}

}  // namespace

void InverseRowSse2(const InverseTables& t, const uint8_t* luma, const uint8_t* cb, const uint8_t* cr, int width,
                    uint8_t* bgr, bool carriesChroma) {
  const bool check = t.check && carriesChroma;
  const venc::RgbYuvCoefficients& w = t.weights;
  // The encoder's weights beside B, G, R, 1.
  const __m128i wl = _mm_setr_epi16(w.lumaB, w.lumaG, w.lumaR, w.lumaRounding, w.lumaB, w.lumaG, w.lumaR,
                                    w.lumaRounding);
  const __m128i wu = _mm_setr_epi16(w.cbB, w.cbG, w.cbR, 0, w.cbB, w.cbG, w.cbR, 0);
  const __m128i wv = _mm_setr_epi16(w.crB, w.crG, w.crR, 0, w.crB, w.crG, w.crR, 0);
  const __m128i lumaOffset = _mm_set1_epi32(w.lumaOffset), chromaOffset = _mm_set1_epi32(128);
  const __m128i zero = _mm_setzero_si128(), lowWords = _mm_set1_epi32(0xFFFF);
  int x = 0;
  // Eight pixels a step while a ninth follows: each pixel is stored as four
  // bytes, the fourth of which the next pixel's store writes over.
  for (; x + 9 <= width; x += 8) {
    __m128i p[8];  // B, G, R, 1 of each pixel, unclipped
    for (int j = 0; j < 4; ++j) {
      const __m128i shared = _mm_add_epi32(Load(t.fromCb[cb[x / 2 + j]]), Load(t.fromCr[cr[x / 2 + j]]));
      p[2 * j] = _mm_srai_epi32(_mm_add_epi32(Load(t.fromY[luma[x + 2 * j]]), shared), kInverseShift);
      p[2 * j + 1] = _mm_srai_epi32(_mm_add_epi32(Load(t.fromY[luma[x + 2 * j + 1]]), shared), kInverseShift);
    }
    if (check) {
      // The encoder's samples of the even pixels, clipped as it clips them.
      const __m128i c02 = _mm_packs_epi32(p[0], p[2]), c46 = _mm_packs_epi32(p[4], p[6]);
      const __m128i y = _mm_add_epi32(
          _mm_srai_epi32(PairSums(_mm_madd_epi16(c02, wl), _mm_madd_epi16(c46, wl)), 8), lumaOffset);
      const __m128i u = _mm_add_epi32(
          _mm_srai_epi32(PairSums(_mm_madd_epi16(c02, wu), _mm_madd_epi16(c46, wu)), 8), chromaOffset);
      const __m128i v = _mm_add_epi32(
          _mm_srai_epi32(PairSums(_mm_madd_epi16(c02, wv), _mm_madd_epi16(c46, wv)), 8), chromaOffset);
      const __m128i got = _mm_packus_epi16(_mm_packs_epi32(y, u), _mm_packs_epi32(v, zero));
      // The samples they must give.
      const __m128i evenLuma =
          _mm_and_si128(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(luma + x)), zero), lowWords);
      const __m128i want = _mm_packus_epi16(_mm_packs_epi32(evenLuma, Widen4(cb + x / 2)),
                                            _mm_packs_epi32(Widen4(cr + x / 2), zero));
      const int same = _mm_movemask_epi8(_mm_cmpeq_epi8(got, want));
      if ((same & 0x0FFF) != 0x0FFF) {
        for (int j = 0; j < 4; ++j) {
          if (((same >> j) & (same >> (4 + j)) & (same >> (8 + j)) & 1) != 0) continue;
          alignas(16) int32_t lanes[4];
          _mm_store_si128(reinterpret_cast<__m128i*>(lanes), p[2 * j]);
          int c[3] = {lanes[0], lanes[1], lanes[2]};
          MoveToGivingColour(w, c, luma[x + 2 * j], cb[x / 2 + j], cr[x / 2 + j]);
          p[2 * j] = _mm_setr_epi32(c[0], c[1], c[2], 1);
        }
      }
    }
    const __m128i low = _mm_packus_epi16(_mm_packs_epi32(p[0], p[1]), _mm_packs_epi32(p[2], p[3]));
    const __m128i high = _mm_packus_epi16(_mm_packs_epi32(p[4], p[5]), _mm_packs_epi32(p[6], p[7]));
    uint8_t* out = bgr + 3 * size_t(x);
    alignas(16) uint8_t bytes[32];
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), low);
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes + 16), high);
    for (int j = 0; j < 8; ++j) std::memcpy(out + 3 * j, bytes + 4 * j, 4);
  }
  InverseRowPortable(t, luma + x, cb + x / 2, cr + x / 2, width - x, bgr + 3 * size_t(x), carriesChroma);
}

}  // namespace hoxhost
