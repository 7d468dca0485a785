// SSE2 pixel kernels of the input conversion. Each gives exactly the
// results of its portable twin in kernels.cpp.
//
// An RGB pixel sits in a 32-bit lane with blue in byte 0, green in byte 1
// and red in byte 2. Masking with 0x00FF00FF leaves the 16-bit pair (blue,
// red), and shifting right by 8 and masking with 0xFF leaves (green, 0), so
// two multiply-adds against the weight pairs (wB, wR) and (wG, 0) give the
// 32-bit weighted sum of each pixel; the fourth byte never takes part.
#include <emmintrin.h>
#include <immintrin.h>

#include <cstring>

#include "input/convert_internal.h"

namespace venc::input {

namespace {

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

}  // namespace

void Rgb32RowSse2(const uint8_t* src, int width, const RgbYuvCoefficients& w, uint8_t* y,
                  uint8_t* cb, uint8_t* cr) {
  const RowWeights rw(w);
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * x));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * x + 16));
    PixelsEight(rw, v0, v1, y + x, cb ? cb + x / 2 : nullptr, cr ? cr + x / 2 : nullptr);
  }
  if (x < width) {
    RgbRowPortable(src + 4 * x, 4, width - x, w, y + x, cb ? cb + x / 2 : nullptr,
                   cr ? cr + x / 2 : nullptr);
  }
}

void Rgb24RowSse2(const uint8_t* src, int width, const RgbYuvCoefficients& w, uint8_t* y,
                  uint8_t* cb, uint8_t* cr) {
  const RowWeights rw(w);
  int x = 0;
  // The second group of four reads one byte past its pixels: stay a pixel
  // short of the row's end.
  for (; x + 9 <= width; x += 8) {
    const __m128i v0 = LoadFourRgb24(src + 3 * x);
    const __m128i v1 = LoadFourRgb24(src + 3 * x + 12);
    PixelsEight(rw, v0, v1, y + x, cb ? cb + x / 2 : nullptr, cr ? cr + x / 2 : nullptr);
  }
  if (x < width) {
    RgbRowPortable(src + 3 * x, 3, width - x, w, y + x, cb ? cb + x / 2 : nullptr,
                   cr ? cr + x / 2 : nullptr);
  }
}

// The AVX2 tier's twin: eight 3-byte pixels from two 16-byte loads (pixels
// 0 to 3 from bytes 0 to 15, pixels 4 to 7 from bytes 8 to 23) spread into
// their lanes by byte shuffles, the fourth byte of each lane zero; no byte
// past the eighth pixel is read.
__attribute__((target("avx2"))) void Rgb24RowAvx2(const uint8_t* src, int width, const RgbYuvCoefficients& w,
                                                  uint8_t* y, uint8_t* cb, uint8_t* cr) {
  const RowWeights rw(w);
  const __m128i low = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i high = _mm_setr_epi8(4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const uint8_t* p = src + 3 * x;
    const __m128i v0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), low);
    const __m128i v1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), high);
    PixelsEight(rw, v0, v1, y + x, cb ? cb + x / 2 : nullptr, cr ? cr + x / 2 : nullptr);
  }
  if (x < width) {
    RgbRowPortable(src + 3 * x, 3, width - x, w, y + x, cb ? cb + x / 2 : nullptr,
                   cr ? cr + x / 2 : nullptr);
  }
}

namespace {

// The body of the smoothing kernel and of its AVX2 tier's twin (the same
// code compiled for that processor: three-operand forms, no register
// copies).
inline __attribute__((always_inline)) uint8_t* SmoothRowBody(int n, const uint8_t* s, uint8_t* d, int k) {
  SmoothEdges(n, s, d, k);
  const __m128i zero = _mm_setzero_si128();
  const __m128i centre = _mm_set1_epi16(int16_t(32 - 2 * k));
  const __m128i side = _mm_set1_epi16(int16_t(k));
  auto smooth = [&](__m128i c, __m128i l, __m128i r) {
    return _mm_srli_epi16(
        _mm_add_epi16(_mm_mullo_epi16(c, centre), _mm_mullo_epi16(_mm_add_epi16(l, r), side)), 5);
  };
  int i = 4;
  for (; i + 16 <= n - 4; i += 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i - 1));
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 1));
    const __m128i lo = smooth(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(l, zero), _mm_unpacklo_epi8(r, zero));
    const __m128i hi = smooth(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(l, zero), _mm_unpackhi_epi8(r, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(lo, hi));
  }
  for (; i + 8 <= n - 4; i += 8) {
    const __m128i c =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + i)), zero);
    const __m128i l =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + i - 1)), zero);
    const __m128i r =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + i + 1)), zero);
    const __m128i v = smooth(c, l, r);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(v, v));
  }
  SmoothSamples(i, n - 4, s, d, k);
  return d + n;
}

}  // namespace

uint8_t* SmoothRowSse2(int n, const uint8_t* s, uint8_t* d, int k) { return SmoothRowBody(n, s, d, k); }

__attribute__((target("avx2"))) uint8_t* SmoothRowAvx2(int n, const uint8_t* s, uint8_t* d, int k) {
  return SmoothRowBody(n, s, d, k);
}

void Rgb555RowSse2(const uint8_t* src, int width, uint8_t* dst) {
  const __m128i five = _mm_set1_epi16(31);
  const __m128i low3 = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
  const __m128i next3 = _mm_set_epi32(0x0000FFFF, int(0xFF000000u), 0x0000FFFF, int(0xFF000000u));
  const __m128i low6 = _mm_set_epi32(0, 0, 0x0000FFFF, -1);
  // Four 32-bit pixels (3 bytes used) to 12 contiguous bytes.
  auto pack12 = [&](__m128i q) {
    const __m128i pairs =
        _mm_or_si128(_mm_and_si128(q, low3), _mm_and_si128(_mm_srli_epi64(q, 8), next3));
    return _mm_or_si128(_mm_and_si128(pairs, low6), _mm_slli_si128(_mm_srli_si128(pairs, 8), 6));
  };
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * x));
    const __m128i b = _mm_slli_epi16(_mm_and_si128(v, five), 3);
    const __m128i g = _mm_slli_epi16(_mm_and_si128(_mm_srli_epi16(v, 5), five), 3);
    const __m128i r = _mm_slli_epi16(_mm_and_si128(_mm_srli_epi16(v, 10), five), 3);
    const __m128i bg = _mm_or_si128(b, _mm_slli_epi16(g, 8));
    const __m128i first = pack12(_mm_unpacklo_epi16(bg, r));
    const __m128i second = pack12(_mm_unpackhi_epi16(bg, r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * x),
                     _mm_or_si128(first, _mm_slli_si128(second, 12)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 3 * x + 16), _mm_srli_si128(second, 4));
  }
  if (x < width) Rgb555RowPortable(src + 2 * x, width - x, dst + 3 * x);
}

}  // namespace venc::input
