// SSE2 distance kernels, bit-identical to the portable ones: packed SADs of
// whole 16-sample rows, byte averages for the two-point half-sample
// prediction and 16-bit sums for the four-point one.
#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>

#include "motion/distance_internal.h"

namespace venc::sad {

namespace {

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

inline __m128i RowSad(const uint8_t* r, const uint8_t* c) { return _mm_sad_epu8(Load(r), Load(c)); }

// Both 64-bit lanes of a packed SAD accumulator, added.
inline uint32_t Total(__m128i acc) {
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(acc, _mm_srli_si128(acc, 8))));
}

// Whole-sample SADs over `rows` rows `step` pitches apart: 16 frame lines or
// the 8 lines of one field.
template <int rows, int step>
uint32_t Sad(int32_t pitch, const uint8_t* ref, const uint8_t* cur) {
  const intptr_t s = step * intptr_t(pitch);
  __m128i a0 = _mm_setzero_si128(), a1 = _mm_setzero_si128();
  for (int y = 0; y < rows; y += 2) {
    a0 = _mm_add_epi32(a0, RowSad(ref + y * s, cur + y * s));
    a1 = _mm_add_epi32(a1, RowSad(ref + (y + 1) * s, cur + (y + 1) * s));
  }
  return Total(_mm_add_epi32(a0, a1));
}

template <int rows, int step>
uint32_t SadBounded(int32_t pitch, const uint8_t* ref, const uint8_t* cur, uint32_t best) {
  const intptr_t s = step * intptr_t(pitch);
  __m128i acc = _mm_setzero_si128();
  for (int y = 0; y < rows; ++y) {
    acc = _mm_add_epi32(acc, RowSad(ref + y * s, cur + y * s));
    const uint32_t total = Total(acc);
    if (total >= best) return total;
  }
  return Total(acc);
}

uint32_t SadAltLines16x16(int32_t pitch, const uint8_t* ref, const uint8_t* cur) {
  return Sad<8, 2>(pitch, ref, cur) >> 1;
}

uint32_t SadAltLines16x16Bounded(int32_t pitch, const uint8_t* ref, const uint8_t* cur, uint32_t best) {
  const intptr_t s = pitch;
  const uint64_t limit = 2ull * best;
  __m128i acc = _mm_setzero_si128();
  for (int pair = 0; pair < 4; ++pair) {
    const intptr_t y = 4 * pair;
    acc = _mm_add_epi32(acc, _mm_add_epi32(RowSad(ref + y * s, cur + y * s),
                                           RowSad(ref + (y + 2) * s, cur + (y + 2) * s)));
    if (pair < 3) {
      const uint32_t total = Total(acc);
      if (total >= limit) return total >> 1;
    }
  }
  return Total(acc) >> 1;
}

// Rows of candidates: the current block's rows loaded once, each candidate
// measured as SadBounded / SadAltLines16x16Bounded measure it.
template <int rows, int step>
void SadRow(int32_t pitch, const uint8_t* ref, const uint8_t* cur, int32_t candidateStep, int32_t count,
            uint32_t bound, int32_t tighten, uint32_t* out) {
  const intptr_t s = step * intptr_t(pitch);
  __m128i c[rows];
  for (int y = 0; y < rows; ++y) c[y] = Load(cur + y * s);
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* r = ref + intptr_t(i) * candidateStep;
    __m128i acc = _mm_setzero_si128();
    uint32_t total = 0;
    for (int y = 0; y < rows; ++y) {
      acc = _mm_add_epi32(acc, _mm_sad_epu8(Load(r + y * s), c[y]));
      total = Total(acc);
      if (total >= bound) break;
    }
    out[i] = total;
    if (tighten && total < bound) bound = total;
  }
}

// Four candidates at a time. Their 32 PSADBW a round are the floor: on some
// processors a single pipe takes them, and it is one of the pipes that add.
// So the sums take as few adds as they can: each row's four results (two
// 64-bit lane sums each, below 2^11) are packed by two rounds of PACKSSDW
// into one vector of 16-bit lanes, lo and hi of each candidate side by side,
// and the eight rows summed in those lanes (below 2^14 each, lo + hi below
// 2^15). The smallest distance is kept on the way, and the list looked
// through for the first one below the bound only when that smallest one is.
int32_t SadAltLines16x16List(int32_t pitch, const uint8_t* ref, const uint8_t* cur, const int32_t* offsets,
                             int32_t count, uint32_t bound, uint32_t* out) {
  const intptr_t s = 2 * intptr_t(pitch);
  __m128i c[8];
  for (int y = 0; y < 8; ++y) c[y] = Load(cur + y * s);
  // Words 0 to 3 (and again 4 to 7): the smallest distance so far of the
  // first, second, third and fourth candidate of a round.
  __m128i least = _mm_set1_epi16(0x7FFF);
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const uint8_t* p[4] = {ref + offsets[i], ref + offsets[i + 1], ref + offsets[i + 2], ref + offsets[i + 3]};
    __m128i sums = _mm_setzero_si128();
    for (int y = 0; y < 8; ++y) {
      const intptr_t at = y * s;
      const __m128i p01 = _mm_packs_epi32(_mm_sad_epu8(Load(p[0] + at), c[y]), _mm_sad_epu8(Load(p[1] + at), c[y]));
      const __m128i p23 = _mm_packs_epi32(_mm_sad_epu8(Load(p[2] + at), c[y]), _mm_sad_epu8(Load(p[3] + at), c[y]));
      sums = _mm_add_epi16(sums, _mm_packs_epi32(p01, p23));
    }
    // lo + hi into the low word of each candidate's lane, then halved and
    // widened to 32 bits.
    const __m128i whole = _mm_add_epi16(sums, _mm_srli_epi32(sums, 16));
    const __m128i t = _mm_srli_epi32(_mm_slli_epi32(whole, 16), 17);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), t);
    // Packed to words (below 2^14: unchanged) without an add pipe's op.
    least = _mm_min_epi16(least, _mm_packs_epi32(t, t));
  }
  least = _mm_min_epi16(least, _mm_srli_si128(least, 4));
  uint32_t smallest = uint32_t(std::min(_mm_extract_epi16(least, 0), _mm_extract_epi16(least, 1)));
  for (; i < count; ++i) {
    const uint8_t* r = ref + offsets[i];
    __m128i acc = _mm_sad_epu8(Load(r), c[0]);
    for (int y = 1; y < 8; ++y) acc = _mm_add_epi32(acc, _mm_sad_epu8(Load(r + y * s), c[y]));
    out[i] = Total(acc) >> 1;
    smallest = std::min(smallest, out[i]);
  }
  if (smallest >= bound) return count;
  int32_t first = 0;
  while (out[first] >= bound) ++first;
  return first;
}

// (a + b + c + d + 2) >> 2 per byte, exact.
inline __m128i Average4(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i z = _mm_setzero_si128();
  const __m128i two = _mm_set1_epi16(2);
  __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z)),
                             _mm_add_epi16(_mm_unpacklo_epi8(c, z), _mm_unpacklo_epi8(d, z)));
  __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z)),
                             _mm_add_epi16(_mm_unpackhi_epi8(c, z), _mm_unpackhi_epi8(d, z)));
  lo = _mm_srli_epi16(_mm_add_epi16(lo, two), 2);
  hi = _mm_srli_epi16(_mm_add_epi16(hi, two), 2);
  return _mm_packus_epi16(lo, hi);
}

template <int rows, int step>
uint32_t HalfPel2(const uint8_t* cur, const uint8_t* p, const uint8_t* q, int32_t pitch, uint32_t best) {
  const intptr_t stride = intptr_t(HalfPelPitch(pitch)) * step;
  __m128i acc = _mm_setzero_si128();
  for (int y = 0; y < rows; ++y) {
    const __m128i pred = _mm_avg_epu8(Load(p), Load(q));
    acc = _mm_add_epi32(acc, _mm_sad_epu8(Load(cur), pred));
    const uint32_t total = Total(acc);
    if (total >= best) return total + 1;
    cur += stride;
    p += stride;
    q += stride;
  }
  return Total(acc);
}

template <int rows, int step>
uint32_t HalfPel4(const uint8_t* cur, const uint8_t* p, int32_t pitch, uint32_t best) {
  const intptr_t stride = intptr_t(HalfPelPitch(pitch)) * step;
  __m128i acc = _mm_setzero_si128();
  for (int y = 0; y < rows; ++y) {
    const __m128i pred = Average4(Load(p), Load(p + 1), Load(p + stride), Load(p + stride + 1));
    acc = _mm_add_epi32(acc, _mm_sad_epu8(Load(cur), pred));
    const uint32_t total = Total(acc);
    if (total >= best) return total + 1;
    cur += stride;
    p += stride;
  }
  return Total(acc);
}

void PrefetchBlockRows(int32_t pitch, const uint8_t* address) {
  for (int y = 0; y < 8; y += 2)
    _mm_prefetch(reinterpret_cast<const char*>(address + intptr_t(y) * pitch), _MM_HINT_NTA);
}

void PrefetchWindowRows(int32_t pitch, const uint8_t* address) {
  for (int y = 0; y < 16; y += 2)
    _mm_prefetch(reinterpret_cast<const char*>(address + intptr_t(y) * pitch), _MM_HINT_T0);
}

}  // namespace

void InstallSse2DistanceKernels(DistanceKernels* k) {
  k->sad16x16 = Sad<16, 1>;
  k->sad16x16Bounded = SadBounded<16, 1>;
  k->sadField16x8 = Sad<8, 2>;
  k->sadField16x8Bounded = SadBounded<8, 2>;
  k->sadAltLines16x16 = SadAltLines16x16;
  k->sadAltLines16x16Bounded = SadAltLines16x16Bounded;
  k->sadHalfPel2 = HalfPel2<16, 1>;
  k->sadHalfPel4 = HalfPel4<16, 1>;
  k->sadFieldHalfPel2 = HalfPel2<8, 2>;
  k->sadFieldHalfPel4 = HalfPel4<8, 2>;
  k->sad16x16Row = SadRow<16, 1>;
  k->sadField16x8Row = SadRow<8, 2>;
  k->sadAltLines16x16List = SadAltLines16x16List;
  k->prefetchBlockRows = PrefetchBlockRows;
  k->prefetchWindowRows = PrefetchWindowRows;
}

}  // namespace venc::sad
