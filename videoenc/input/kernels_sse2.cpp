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

// The smoothing kernels work in blocks of 16 samples: the first block at 0,
// the inner blocks every 16 samples after it and the last block ending at
// n (overlapping the one before when n is not a multiple of 16; it writes
// the same values again). The four samples at each end take their one
// neighbour by per-sample weights in the end blocks: the centre weight is
// 32 - k there and the missing neighbour's weight 0, its lanes filled from
// a shifted load of the block itself so that nothing outside the row is
// read. Rows shorter than two blocks go to the portable kernel.
constexpr int kSmoothBlock = 16;

namespace {

inline __m128i LoadBlock(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void StoreBlock(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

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

namespace {

// The weights of the AVX2 tier's block, each a 16-bit lane of two byte
// weights for a pair of adjacent samples.
struct PairWeights {
  __m128i even;  // the left neighbour and centre of the even samples
  __m128i odd;   // the left neighbour and centre of the odd samples
  __m128i evenRight, oddRight;  // the right neighbour of each
};

// The AVX2 tier's block in bytes, without widening: multiply-adds of byte
// pairs give the sums of the even samples (from the left-neighbour load and
// the right-neighbour load) and of the odd samples (from the centre load and
// the right-neighbour load) in 16-bit lanes; the even sums shifted down
// land in the low bytes, the odd ones in the high bytes.
__attribute__((target("avx2"))) inline __m128i SmoothPairs(__m128i l, __m128i c, __m128i r, const PairWeights& w) {
  const __m128i even = _mm_add_epi16(_mm_maddubs_epi16(l, w.even), _mm_maddubs_epi16(r, w.evenRight));
  const __m128i odd = _mm_add_epi16(_mm_maddubs_epi16(c, w.odd), _mm_maddubs_epi16(r, w.oddRight));
  return _mm_or_si128(_mm_srli_epi16(even, 5), _mm_and_si128(_mm_slli_epi16(odd, 3), _mm_set1_epi16(int16_t(0xFF00))));
}

}  // namespace

__attribute__((target("avx2"))) uint8_t* SmoothRowAvx2(int n, const uint8_t* s, uint8_t* d, int k) {
  if (n < 2 * kSmoothBlock) return SmoothRowPortable(n, s, d, k);
  // Byte pairs (left neighbour, centre): k and 32 - 2k inside; 0 and 32 - k
  // for the four samples that start the row; k and 32 - k, with 0 for the
  // right neighbour, for the four that end it.
  const int16_t inner = int16_t(k | (32 - 2 * k) << 8);
  const int16_t start = int16_t((32 - k) << 8), end = int16_t(k | (32 - k) << 8);
  const __m128i right = _mm_set1_epi16(int16_t(k)), rightHigh = _mm_set1_epi16(int16_t(k << 8));
  const __m128i mid = _mm_set1_epi16(inner);
  const PairWeights inside{mid, mid, right, rightHigh};
  const __m128i first = _mm_setr_epi16(start, start, inner, inner, inner, inner, inner, inner);
  const PairWeights head{first, first, right, rightHigh};
  const __m128i last = _mm_setr_epi16(inner, inner, inner, inner, inner, inner, end, end);
  const __m128i noRight = _mm_setr_epi16(-1, -1, -1, -1, -1, -1, 0, 0);
  const PairWeights tail{last, last, _mm_and_si128(right, noRight), _mm_and_si128(rightHigh, noRight)};
  {
    const __m128i c = LoadBlock(s);
    StoreBlock(d, SmoothPairs(_mm_slli_si128(c, 1), c, LoadBlock(s + 1), head));
  }
  int i = kSmoothBlock;
  for (; i + kSmoothBlock < n; i += kSmoothBlock) {
    StoreBlock(d + i, SmoothPairs(LoadBlock(s + i - 1), LoadBlock(s + i), LoadBlock(s + i + 1), inside));
  }
  i = n - kSmoothBlock;
  const __m128i c = LoadBlock(s + i);
  StoreBlock(d + i, SmoothPairs(LoadBlock(s + i - 1), c, _mm_srli_si128(c, 1), tail));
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
