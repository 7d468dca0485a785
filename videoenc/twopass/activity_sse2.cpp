// SSE2 versions of the activity and luma-statistics kernels, bit-identical
// to the portable ones (32-bit sums that wrap the same way).
#include <emmintrin.h>

#include "twopass/activity_groups.h"
#include "twopass/twopass.h"

namespace venc {

namespace {

// The 16-bit words of a row of 8 widened to two vectors of four 32-bit lanes.
inline void Widen(__m128i v, __m128i& lo, __m128i& hi) {
  lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
  hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
}

inline int32_t HorizontalSum(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(v);
}

inline __m128i Abs32(__m128i v) {
  const __m128i sign = _mm_srai_epi32(v, 31);
  return _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
}

// Sum of |x - m| over 8 rows of 8 words, m the rounded mean of the group.
uint32_t GroupActivity(const int16_t* const* rows) {
  __m128i lo[8], hi[8];
  __m128i sum = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r) {
    Widen(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r])), lo[r], hi[r]);
    sum = _mm_add_epi32(sum, _mm_add_epi32(lo[r], hi[r]));
  }
  const __m128i mean = _mm_set1_epi32((HorizontalSum(sum) + 32) >> 6);
  __m128i activity = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r) {
    activity = _mm_add_epi32(activity, Abs32(_mm_sub_epi32(lo[r], mean)));
    activity = _mm_add_epi32(activity, Abs32(_mm_sub_epi32(hi[r], mean)));
  }
  return static_cast<uint32_t>(HorizontalSum(activity));
}

}  // namespace

uint32_t BlockActivityLumaSse2(const int16_t* entry) { return activity::Luma<GroupActivity>(entry); }
uint32_t BlockActivityChromaSse2(const int16_t* entry) { return activity::Chroma<GroupActivity>(entry); }
uint32_t BlockActivityLumaFieldSse2(const int16_t* entry) { return activity::LumaField<GroupActivity>(entry); }

LumaStatistics LumaStatisticsSse2(const int16_t* entry) {
  __m128i sum = _mm_setzero_si128(), sad = _mm_setzero_si128(), ssq = _mm_setzero_si128();
  for (int i = 0; i < 256; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entry + i));
    __m128i lo, hi;
    Widen(v, lo, hi);
    sum = _mm_add_epi32(sum, _mm_add_epi32(lo, hi));
    sad = _mm_add_epi32(sad, _mm_add_epi32(Abs32(lo), Abs32(hi)));
    ssq = _mm_add_epi32(ssq, _mm_madd_epi16(v, v));
  }
  return LumaStatistics{HorizontalSum(sum), HorizontalSum(sad), HorizontalSum(ssq)};
}

}  // namespace venc
