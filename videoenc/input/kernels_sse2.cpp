// SSE2 pixel kernels of the input conversion. Each gives exactly the
// results of its portable twin in kernels.cpp; the AVX2 tier's twins are in
// kernels_avx2.cpp, over the same lanes (kernels_sse2.h).
#include <emmintrin.h>

#include "input/convert_internal.h"
#include "input/kernels_sse2.h"

namespace venc::input {

using namespace sse2;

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

namespace {

// The SSE2 block: samples widened to 16 bits, centre x its weight plus the
// neighbours' sum x k, shifted down and packed. The centre weights come per
// half (low and high eight samples); a neighbour that does not count is 0
// in its lanes.
inline __m128i SmoothWidened(__m128i l, __m128i c, __m128i r, __m128i centreLow, __m128i centreHigh, __m128i side) {
  const __m128i zero = _mm_setzero_si128();
  auto half = [&](__m128i l16, __m128i c16, __m128i r16, __m128i centre) {
    return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(c16, centre), _mm_mullo_epi16(_mm_add_epi16(l16, r16), side)),
                          5);
  };
  return _mm_packus_epi16(
      half(_mm_unpacklo_epi8(l, zero), _mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(r, zero), centreLow),
      half(_mm_unpackhi_epi8(l, zero), _mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(r, zero), centreHigh));
}

}  // namespace

uint8_t* SmoothRowSse2(int n, const uint8_t* s, uint8_t* d, int k) {
  if (n < 2 * kSmoothBlock) return SmoothRowPortable(n, s, d, k);
  const int16_t inner = int16_t(32 - 2 * k), edge = int16_t(32 - k);
  const __m128i centre = _mm_set1_epi16(inner), side = _mm_set1_epi16(int16_t(k));
  const __m128i firstCentre = _mm_setr_epi16(edge, edge, edge, edge, inner, inner, inner, inner);
  const __m128i lastCentre = _mm_setr_epi16(inner, inner, inner, inner, edge, edge, edge, edge);
  {
    // The left neighbours: the block shifted by one sample, lanes 0 to 3
    // (no left neighbour) cleared.
    const __m128i c = LoadBlock(s);
    const __m128i l = _mm_slli_si128(_mm_srli_si128(_mm_slli_si128(c, 1), 4), 4);
    StoreBlock(d, SmoothWidened(l, c, LoadBlock(s + 1), firstCentre, centre, side));
  }
  int i = kSmoothBlock;
  for (; i + kSmoothBlock < n; i += kSmoothBlock) {
    StoreBlock(d + i, SmoothWidened(LoadBlock(s + i - 1), LoadBlock(s + i), LoadBlock(s + i + 1), centre, centre, side));
  }
  i = n - kSmoothBlock;
  // The right neighbours: the block shifted by one sample, lanes 12 to 15
  // (no right neighbour) cleared.
  const __m128i c = LoadBlock(s + i);
  const __m128i r = _mm_srli_si128(_mm_slli_si128(_mm_srli_si128(c, 1), 4), 4);
  StoreBlock(d + i, SmoothWidened(LoadBlock(s + i - 1), c, r, centre, lastCentre, side));
  return d + n;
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
