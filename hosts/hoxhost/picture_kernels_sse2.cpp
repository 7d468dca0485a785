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
  // Eight pixels a step, each stored as four bytes (the fourth of which the
  // next pixel's store writes over), the row's last pixel as three.
  for (; x + 8 <= width; x += 8) {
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
    for (int j = 0; j < 7; ++j) std::memcpy(out + 3 * j, bytes + 4 * j, 4);
    if (x + 8 < width) {
      std::memcpy(out + 21, bytes + 28, 4);
    } else {
      std::memcpy(out + 21, bytes + 28, 3);
    }
  }
  InverseRowPortable(t, luma + x, cb + x / 2, cr + x / 2, width - x, bgr + 3 * size_t(x), carriesChroma);
}

namespace {

// Four pixels of 3 or 4 bytes as B, G, R, x in 32-bit lanes (x: whatever
// follows R; with 3 bytes the next pixel's blue, unless the fourth pixel
// ends the row).
template <bool kEndsRow>
inline __m128i FourPixels(const uint8_t* p, int bytesPerPixel) {
  if (bytesPerPixel == 4) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  int32_t v[4];
  for (int i = 0; i < 3; ++i) std::memcpy(&v[i], p + 3 * i, 4);
  if (kEndsRow) {
    v[3] = int32_t(p[9]) | int32_t(p[10]) << 8 | int32_t(p[11]) << 16;
  } else {
    std::memcpy(&v[3], p + 9, 4);
  }
  return _mm_setr_epi32(v[0], v[1], v[2], v[3]);
}

// The weighted sums of B, G and R of four pixels (lanes B, G, R, x as 16-bit
// words in pixels 0, 1 and 2, 3), one per pixel.
inline __m128i WeightedSums(__m128i pixels01, __m128i pixels23, __m128i weights) {
  return PairSums(_mm_madd_epi16(pixels01, weights), _mm_madd_epi16(pixels23, weights));
}

// round(num / 2802) for |num| < 2^23, halves away from zero: the quotient
// of |num| + 1401 in single precision (exact: a quotient that is not whole
// lies at least 1/2802 from one, far beyond the rounding and the margin).
inline __m128i RoundedBy2802(__m128i num) {
  const __m128i sign = _mm_srai_epi32(num, 31);
  const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(num, sign), sign);
  const __m128 q = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_add_epi32(magnitude, _mm_set1_epi32(1401))),
                                         _mm_set1_ps(1.0f / 2802.0f)),
                              _mm_set1_ps(1e-4f));
  const __m128i whole = _mm_cvttps_epi32(q);
  return _mm_sub_epi32(_mm_xor_si128(whole, sign), sign);
}

// floor((32 s + 7066644) / 417498) for the luma sums s of four pixels, in
// double precision (exact: the numerator is below 2^27, and a quotient that
// is not whole lies at least 1/417498 from one).
inline __m128i LumaOfSums(__m128i s) {
  const __m128i t = _mm_add_epi32(_mm_slli_epi32(s, 5), _mm_set1_epi32(7066644));
  const __m128d scale = _mm_set1_pd(1.0 / 417498.0), margin = _mm_set1_pd(1e-9);
  const __m128i low = _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(t), scale), margin));
  const __m128i high = _mm_cvttpd_epi32(
      _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(t, _MM_SHUFFLE(1, 0, 3, 2))), scale), margin));
  return _mm_unpacklo_epi64(low, high);
}

}  // namespace

namespace {

// Eight pixels of both rows: their luma, and the chroma of their four squares.
template <bool kEndsRow>
inline void DisplayEight(const uint8_t* top, const uint8_t* bottom, int bytesPerPixel, uint8_t* lumaTop,
                         uint8_t* lumaBottom, uint8_t* cb, uint8_t* cr) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lumaWeights = _mm_setr_epi16(1275, 6579, 3354, 0, 1275, 6579, 3354, 0);
  const __m128i cbWeights = _mm_setr_epi16(77, -51, -26, 0, 77, -51, -26, 0);
  const __m128i crWeights = _mm_setr_epi16(-25, -129, 154, 0, -25, -129, 154, 0);
  const uint8_t* rows[2] = {top, bottom};
  uint8_t* lumaRows[2] = {lumaTop, lumaBottom};
  __m128i blue[2], red[2];  // the chroma sums of pixels 0-3 and 4-7, both rows added
  for (int r = 0; r < 2; ++r) {
    const __m128i first = FourPixels<false>(rows[r], bytesPerPixel);
    const __m128i second = FourPixels<kEndsRow>(rows[r] + 4 * bytesPerPixel, bytesPerPixel);
    __m128i luma[2];
    int half = 0;
    for (const __m128i four : {first, second}) {
      const __m128i p01 = _mm_unpacklo_epi8(four, zero), p23 = _mm_unpackhi_epi8(four, zero);
      luma[half] = LumaOfSums(WeightedSums(p01, p23, lumaWeights));
      const __m128i u = WeightedSums(p01, p23, cbWeights), v = WeightedSums(p01, p23, crWeights);
      blue[half] = r == 0 ? u : _mm_add_epi32(blue[half], u);
      red[half] = r == 0 ? v : _mm_add_epi32(red[half], v);
      ++half;
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(lumaRows[r]),
                     _mm_packus_epi16(_mm_packs_epi32(luma[0], luma[1]), zero));
  }
  // Each square's sums: cu = X / 1401 = 2 X / 2802, cv = Z / 2802.
  const __m128i x4 = PairSums(blue[0], blue[1]), z4 = PairSums(red[0], red[1]);
  const __m128i centre = _mm_set1_epi32(128);
  const __m128i u = _mm_add_epi32(centre, _mm_slli_epi32(RoundedBy2802(_mm_slli_epi32(x4, 1)), 1));
  const __m128i v = _mm_add_epi32(centre, _mm_slli_epi32(RoundedBy2802(z4), 1));
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(u, v), zero);
  const int32_t u4 = _mm_cvtsi128_si32(bytes), v4 = _mm_cvtsi128_si32(_mm_srli_si128(bytes, 4));
  std::memcpy(cb, &u4, 4);
  std::memcpy(cr, &v4, 4);
}

}  // namespace

void DisplayRowsSse2(const uint8_t* top, const uint8_t* bottom, int bytesPerPixel, int width, uint8_t* lumaTop,
                     uint8_t* lumaBottom, uint8_t* cb, uint8_t* cr) {
  if (!bottom) return DisplayRowsPortable(top, bottom, bytesPerPixel, width, lumaTop, lumaBottom, cb, cr);
  const size_t bpp = size_t(bytesPerPixel);
  int x = 0;
  // Eight pixels of both rows a step; a 3-byte pixel's load reads the next
  // pixel's blue, except at the row's end.
  for (; x + 9 <= width; x += 8)
    DisplayEight<false>(top + size_t(x) * bpp, bottom + size_t(x) * bpp, bytesPerPixel, lumaTop + x,
                        lumaBottom + x, cb + x / 2, cr + x / 2);
  if (x + 8 == width) {
    DisplayEight<true>(top + size_t(x) * bpp, bottom + size_t(x) * bpp, bytesPerPixel, lumaTop + x, lumaBottom + x,
                       cb + x / 2, cr + x / 2);
    x += 8;
  }
  DisplayRowsPortable(top + size_t(x) * bpp, bottom + size_t(x) * bpp, bytesPerPixel, width - x, lumaTop + x,
                      lumaBottom + x, cb + x / 2, cr + x / 2);
}

}  // namespace hoxhost
