// AVX2 distance kernels, bit-identical to the portable ones: the whole sums
// two 16-sample rows per packed SAD, the current block's rows beside each
// other or (rows of candidates) the same row of two candidates beside each
// other against the current row in both halves.
#include <immintrin.h>

#include "motion/distance_internal.h"

namespace venc::sad {

namespace {

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Row `lo` in the low half, row `hi` in the high half.
inline __m256i Load2(const uint8_t* lo, const uint8_t* hi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(Load(lo)), Load(hi), 1);
}

// The four 64-bit lanes of a packed SAD accumulator, added.
inline uint32_t Total(__m256i acc) {
  const __m128i s = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(s, _mm_srli_si128(s, 8))));
}

// Whole-sample SADs over `rows` rows `step` pitches apart, two rows a SAD.
template <int rows, int step>
uint32_t Sad(int32_t pitch, const uint8_t* ref, const uint8_t* cur) {
  const intptr_t s = step * intptr_t(pitch);
  __m256i a0 = _mm256_setzero_si256(), a1 = _mm256_setzero_si256();
  for (int y = 0; y < rows; y += 4) {
    a0 = _mm256_add_epi32(a0, _mm256_sad_epu8(Load2(ref + y * s, ref + (y + 1) * s),
                                              Load2(cur + y * s, cur + (y + 1) * s)));
    a1 = _mm256_add_epi32(a1, _mm256_sad_epu8(Load2(ref + (y + 2) * s, ref + (y + 3) * s),
                                              Load2(cur + (y + 2) * s, cur + (y + 3) * s)));
  }
  return Total(_mm256_add_epi32(a0, a1));
}

uint32_t SadAltLines16x16(int32_t pitch, const uint8_t* ref, const uint8_t* cur) {
  return Sad<8, 2>(pitch, ref, cur) >> 1;
}

// Candidates a and a + step side by side: row y of each against the current
// row y (in both halves); the four 64-bit lanes hold a's two partial sums,
// then b's.
inline __m256i PairSums(const uint8_t* a, intptr_t step, intptr_t s, const __m256i c[8]) {
  __m256i acc0 = _mm256_setzero_si256(), acc1 = _mm256_setzero_si256();
  for (int y = 0; y < 8; y += 2) {
    acc0 = _mm256_add_epi32(acc0, _mm256_sad_epu8(Load2(a + y * s, a + step + y * s), c[y]));
    acc1 = _mm256_add_epi32(acc1, _mm256_sad_epu8(Load2(a + (y + 1) * s, a + step + (y + 1) * s), c[y + 1]));
  }
  return _mm256_add_epi32(acc0, acc1);
}

// Four candidates a call of PairSums twice, two, then one.
void SadAltLines16x16Row(int32_t pitch, const uint8_t* ref, const uint8_t* cur, int32_t candidateStep,
                         int32_t count, uint32_t* out) {
  const intptr_t s = 2 * intptr_t(pitch);
  const intptr_t step = candidateStep;
  __m256i c[8];
  for (int y = 0; y < 8; ++y) c[y] = _mm256_broadcastsi128_si256(Load(cur + y * s));
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m256i ab = PairSums(ref + intptr_t(i) * step, step, s, c);
    const __m256i cd = PairSums(ref + intptr_t(i + 2) * step, step, s, c);
    // 64-bit lanes a, c | b, d, halved; dwords 0, 4, 2, 6 in candidate order.
    const __m256i t = _mm256_srli_epi32(
        _mm256_add_epi32(_mm256_unpacklo_epi64(ab, cd), _mm256_unpackhi_epi64(ab, cd)), 1);
    const __m256i ordered = _mm256_permutevar8x32_epi32(t, _mm256_setr_epi32(0, 4, 2, 6, 1, 3, 5, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_castsi256_si128(ordered));
  }
  if (i + 2 <= count) {
    const __m256i ab = PairSums(ref + intptr_t(i) * step, step, s, c);
    const __m128i lo = _mm256_castsi256_si128(ab), hi = _mm256_extracti128_si256(ab, 1);
    out[i] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(lo, _mm_srli_si128(lo, 8)))) >> 1;
    out[i + 1] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(hi, _mm_srli_si128(hi, 8)))) >> 1;
    i += 2;
  }
  if (i < count) out[i] = SadAltLines16x16(pitch, ref + intptr_t(i) * step, cur);
}

}  // namespace

void InstallAvx2DistanceKernels(DistanceKernels* k) {
  k->sad16x16 = Sad<16, 1>;
  k->sadField16x8 = Sad<8, 2>;
  k->sadAltLines16x16 = SadAltLines16x16;
  k->sadAltLines16x16Row = SadAltLines16x16Row;
}

}  // namespace venc::sad
