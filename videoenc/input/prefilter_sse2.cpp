// SSE2 kernels of the temporal filter (prefilter.h); each gives exactly the
// results of its portable twin.
//
// The temporal stage works on 16 samples at a time in bytes: the size of
// the difference |picture - reference| is the larger of the two saturating
// differences, clamped to one past the range it is stepped in; the size of
// the step comes from a chain of comparisons (the sizes grow by 1 or 2 at
// fixed differences), and the step goes up or down with the difference's
// sign, never past the picture's sample.
#include <emmintrin.h>
#include <immintrin.h>

#include "input/convert_internal.h"
#include "input/prefilter.h"

namespace venc::input {

namespace {

constexpr int kBlock = 16;

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline __m128i Select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// The step sizes of a range, by size of difference 0 .. range: the
// differences at which the size grows and by how much.
struct StepRise {
  int at, by;
};

template <size_t N>
inline __m128i StepSize(__m128i size, const StepRise (&rises)[N]) {
  __m128i step = _mm_setzero_si128();
  for (const StepRise& r : rises) {
    const __m128i reached = _mm_cmpgt_epi8(size, _mm_set1_epi8(char(r.at - 1)));
    step = _mm_add_epi8(step, _mm_and_si128(reached, _mm_set1_epi8(char(r.by))));
  }
  return step;
}

// Luma sizes 0 0 0 1 1 2 3 3 4 6 7 8 10 11 13 for differences 0 to 14;
// chroma 0 0 1 1 2 3 4 5 7 8 for 0 to 9 (the steps' tables in
// prefilter.cpp, which the kernel check holds these to).
constexpr StepRise kLumaRises[] = {{3, 1}, {5, 1}, {6, 1}, {8, 1}, {9, 2}, {10, 1}, {11, 1}, {12, 2}, {13, 1}, {14, 2}};
constexpr StepRise kChromaRises[] = {{2, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 2}, {9, 1}};

// The sizes of a range as a table by size of difference (0 to 15), for the
// AVX2 tier's byte shuffle.
template <size_t N>
struct StepTable {
  alignas(16) int8_t size[16] = {};
  explicit constexpr StepTable(const StepRise (&rises)[N]) {
    for (int d = 0; d < 16; ++d)
      for (const StepRise& r : rises) size[d] = int8_t(size[d] + (d >= r.at ? r.by : 0));
  }
};
constexpr StepTable kLumaTable(kLumaRises);
constexpr StepTable kChromaTable(kChromaRises);

// One block: the new reference, and the size of its move in *moved.
template <int kRange, typename StepOf>
inline __attribute__((always_inline)) __m128i TemporalBlock(__m128i old, __m128i picture, StepOf stepOf,
                                                           __m128i* moved) {
  const __m128i up = _mm_subs_epu8(picture, old), down = _mm_subs_epu8(old, picture);
  const __m128i size = _mm_or_si128(up, down);
  const __m128i clamped = _mm_min_epu8(size, _mm_set1_epi8(char(kRange + 1)));
  const __m128i outside = _mm_cmpeq_epi8(clamped, _mm_set1_epi8(char(kRange + 1)));
  const __m128i step = stepOf(clamped);
  const __m128i falling = _mm_cmpeq_epi8(up, _mm_setzero_si128());
  const __m128i stepped = Select(falling, _mm_subs_epu8(old, step), _mm_adds_epu8(old, step));
  *moved = Select(outside, size, step);
  return Select(outside, picture, stepped);
}

// Whole blocks of a row, the rest by the portable row; changes null for
// chroma.
template <int kRange, typename StepOf, typename Rest>
inline __attribute__((always_inline)) void TemporalRow(size_t n, uint8_t* reference, const uint8_t* picture,
                                                      uint8_t* changes, StepOf stepOf, Rest rest) {
  size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    __m128i moved;
    Store(reference + i, TemporalBlock<kRange>(Load(reference + i), Load(picture + i), stepOf, &moved));
    if (changes) Store(changes + i, moved);
  }
  rest(n - i, reference + i, picture + i, changes ? changes + i : nullptr);
}

void LumaRest(size_t n, uint8_t* reference, const uint8_t* picture, uint8_t* changes) {
  TemporalLumaRow(n, reference, picture, changes);
}
void ChromaRest(size_t n, uint8_t* reference, const uint8_t* picture, uint8_t*) {
  TemporalChromaRow(n, reference, picture);
}

}  // namespace

void TemporalLumaRowSse2(size_t n, uint8_t* reference, const uint8_t* picture, uint8_t* changes) {
  TemporalRow<14>(n, reference, picture, changes, [](__m128i d) { return StepSize(d, kLumaRises); }, LumaRest);
}

void TemporalChromaRowSse2(size_t n, uint8_t* reference, const uint8_t* picture) {
  TemporalRow<9>(n, reference, picture, nullptr, [](__m128i d) { return StepSize(d, kChromaRises); }, ChromaRest);
}

// The AVX2 tier's twins look the sizes up with a byte shuffle.
__attribute__((target("avx2"))) void TemporalLumaRowAvx2(size_t n, uint8_t* reference, const uint8_t* picture,
                                                         uint8_t* changes) {
  const __m128i table = _mm_load_si128(reinterpret_cast<const __m128i*>(kLumaTable.size));
  TemporalRow<14>(
      n, reference, picture, changes,
      [table](__m128i d) __attribute__((target("avx2"))) { return _mm_shuffle_epi8(table, d); }, LumaRest);
}

__attribute__((target("avx2"))) void TemporalChromaRowAvx2(size_t n, uint8_t* reference, const uint8_t* picture) {
  const __m128i table = _mm_load_si128(reinterpret_cast<const __m128i*>(kChromaTable.size));
  TemporalRow<9>(
      n, reference, picture, nullptr,
      [table](__m128i d) __attribute__((target("avx2"))) { return _mm_shuffle_epi8(table, d); }, ChromaRest);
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
