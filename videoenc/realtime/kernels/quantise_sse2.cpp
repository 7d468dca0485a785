// Real-time quantisers, SSE2: a group of eight coefficients in one
// register; signs and zero tests are masks, the zero mask of the group one
// compare and pmovmskb.
#include <emmintrin.h>

#include "realtime/kernels/quantise_internal.h"
#include "realtime/kernels/quantise_walk.h"

namespace rtvenc::quant {

namespace {

// The kernels take plain int16_t pointers with no stated alignment, so loads and stores are the
// unaligned forms.
inline __m128i Load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

struct Sse2Ops {
  template <bool Rounding, bool DeadZone>
  static __m128i Levels(const int16_t* cp, const int16_t* r, const int16_t* t) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i c = Load(cp);
    // All ones (-1) where c is negative, 0 elsewhere. It later negates the rounding term, and
    // subtracting it adds 1.
    const __m128i negative = _mm_srai_epi16(c, 15);
    __m128i u = _mm_slli_epi16(c, 4);
    // The arithmetic shift rounds down after the negation, so T = 5 adds 2 to a positive u but -3
    // to a negative one.
    if constexpr (Rounding) {
      // T where c is non-zero, negated (wrapping) where c is negative.
      __m128i term = _mm_andnot_si128(_mm_cmpeq_epi16(c, zero), Load(t));
      term = _mm_sub_epi16(_mm_xor_si128(term, negative), negative);
      u = _mm_adds_epi16(u, _mm_srai_epi16(term, 1));
    }
    // The high half rounds towards minus infinity, and subtracting the mask adds 1 to negative
    // results. With R = 4096, c = 5 gives 5 and c = -6 gives -6 + 1 = -5.
    __m128i level = _mm_sub_epi16(_mm_mulhi_epi16(u, Load(r)), negative);
    level = _mm_max_epi16(_mm_min_epi16(level, _mm_set1_epi16(kLevelLimit)), _mm_set1_epi16(-kLevelLimit));
    // This runs on the clamped level: 1 and -1 become 0, while 2 and -2 stay.
    if constexpr (DeadZone) {
      const __m128i one = _mm_set1_epi16(1);
      const __m128i unit = _mm_or_si128(_mm_cmpeq_epi16(level, one), _mm_cmpeq_epi16(level, _mm_sub_epi16(zero, one)));
      level = _mm_andnot_si128(unit, level);
    }
    return level;
  }
  // Bit i is set when level i is zero. Packing with zeros leaves the upper eight mask bits clear,
  // so levels 3, 0, 0, 0, 0, 0, 0, 0 give 0xFE.
  static uint32_t ZeroMask(__m128i level) {
    const __m128i zero = _mm_setzero_si128();
    return uint32_t(_mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(level, zero), zero)));
  }

  template <bool Rounding, bool DeadZone>
  static uint32_t Quantise(const int16_t* c, const int16_t* r, const int16_t* t, int16_t* levels) {
    const __m128i level = Levels<Rounding, DeadZone>(c, r, t);
    Store(levels, level);
    return ZeroMask(level);
  }
  // In group 0 the values written for position 0 are provisional: QuantiseCodeIntra then puts 0 in
  // levels[0] and the DC x 8 in the output.
  template <bool Rounding>
  static uint32_t QuantiseDequantise(const int16_t* c, const int16_t* r, const int16_t* t, const int16_t* qw,
                                     int16_t* levels, int16_t* out) {
    const __m128i level = Levels<Rounding, false>(c, r, t);
    Store(levels, level);
    const __m128i v = _mm_srai_epi16(_mm_mullo_epi16(level, Load(qw)), 4);
    Store(out, _mm_max_epi16(_mm_min_epi16(v, _mm_set1_epi16(2047)), _mm_set1_epi16(-2048)));
    return ZeroMask(level);
  }
};

}  // namespace

void InstallSse2QuantiserKernels(QuantiserKernels* k) { FillQuantiserKernels<Sse2Ops>(k); }

}  // namespace rtvenc::quant
