// SSE2 versions of the prediction, residual and reconstruction kernels: one
// row of eight samples, or eight words of an entry, per step. Source rows are
// read with 8-byte loads only, so a prediction touches no sample outside the
// ones it averages.
#include <emmintrin.h>

#include "slice/predict.h"

namespace venc {

namespace {

// Reads exactly 8 samples and widens each into a word with a zero high byte. The zero register is
// passed in so that callers create it once, outside their loops.
inline __m128i LoadRow(const uint8_t* src, __m128i zero) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src)), zero);
}

inline __m128i LoadWords(const int16_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void StoreWords(int16_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

}  // namespace

void PredictCopySse2(int16_t* dst, int32_t dstStep, const uint8_t* src, int32_t srcStep,
                     int32_t rows) {
  const __m128i zero = _mm_setzero_si128();
  for (int32_t r = 0; r < rows; ++r, dst += dstStep, src += srcStep) StoreWords(dst, LoadRow(src, zero));
}

void PredictAvg2Sse2(int16_t* dst, int32_t dstStep, const uint8_t* src, int32_t srcStep,
                     int32_t other, int32_t rows) {
  const __m128i zero = _mm_setzero_si128();
  // The unsigned word average computes (a + b + 1) >> 1, the same rounding as PredictAvg2C.
  for (int32_t r = 0; r < rows; ++r, dst += dstStep, src += srcStep)
    StoreWords(dst, _mm_avg_epu16(LoadRow(src, zero), LoadRow(src + other, zero)));
}

void PredictAvg4Sse2(int16_t* dst, int32_t dstStep, const uint8_t* src, int32_t srcStep,
                     int32_t below, int32_t rows) {
  // The sum needs words: four samples of 255 plus 2 make 1022, too large for a byte but well
  // within 16 bits.
  const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
  for (int32_t r = 0; r < rows; ++r, dst += dstStep, src += srcStep) {
    const uint8_t* q = src + below;
    __m128i sum = _mm_add_epi16(LoadRow(src, zero), LoadRow(src + 1, zero));
    sum = _mm_add_epi16(sum, _mm_add_epi16(LoadRow(q, zero), LoadRow(q + 1, zero)));
    StoreWords(dst, _mm_srli_epi16(_mm_add_epi16(sum, two), 2));
  }
}

void SubtractPredictionSse2(int16_t* entry, const int16_t* prediction) {
  // kEntryWords is a multiple of 8, so the last step ends exactly at the end of the entry; the
  // other entry loops here rely on this too. The subtraction wraps, as Wrap16 does in the portable
  // version.
  for (int i = 0; i < kEntryWords; i += 8)
    StoreWords(entry + i, _mm_sub_epi16(LoadWords(entry + i), LoadWords(prediction + i)));
}

void SubtractBidirPredictionSse2(int16_t* rf, int16_t* rb, int16_t* ri, const int16_t* p1,
                                 const int16_t* p2) {
  for (int i = 0; i < kEntryWords; i += 8) {
    // Each prediction is loaded once and serves two subtractions: its own and, through the
    // average, the one for ri.
    const __m128i a = LoadWords(p1 + i), b = LoadWords(p2 + i);
    StoreWords(rf + i, _mm_sub_epi16(LoadWords(rf + i), a));
    StoreWords(rb + i, _mm_sub_epi16(LoadWords(rb + i), b));
    StoreWords(ri + i, _mm_sub_epi16(LoadWords(ri + i), _mm_avg_epu16(a, b)));
  }
}

void AddPredictionSse2(int16_t* entry, const int16_t* prediction) {
  const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi16(255);
  for (int i = 0; i < kEntryWords; i += 8) {
    const __m128i sum = _mm_adds_epi16(LoadWords(entry + i), LoadWords(prediction + i));
    // The signed maximum removes negative sums and the minimum caps the rest: -20 becomes 0 and
    // 300 becomes 255. The result stays in words.
    StoreWords(entry + i, _mm_min_epi16(_mm_max_epi16(sum, zero), top));
  }
}

void AverageBidirBlocksSse2(const int16_t* a, const int16_t* b, int16_t* dst) {
  const __m128i one = _mm_set1_epi16(1);
  for (int i = 0; i < kEntryWords; i += 8) {
    const __m128i sum = _mm_adds_epi16(_mm_adds_epi16(LoadWords(a + i), LoadWords(b + i)), one);
    // The shift is arithmetic so that negative words keep their sign: -5 and 2 give -2 >> 1 = -1,
    // where a logical shift would give 32767.
    StoreWords(dst + i, _mm_srai_epi16(sum, 1));
  }
}

namespace {

// One row of 16 predicted samples (bytes) into row r of the left and the
// right block of a block pair.
inline void StoreLumaRow(int16_t* pair, int32_t r, __m128i bytes, __m128i zero) {
  StoreWords(pair + 8 * r, _mm_unpacklo_epi8(bytes, zero));
  StoreWords(pair + 64 + 8 * r, _mm_unpackhi_epi8(bytes, zero));
}

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

}  // namespace

void PredictLumaCopySse2(int16_t* entry, const uint8_t* src, int32_t stride) {
  const __m128i zero = _mm_setzero_si128();
  // row >> 3 selects the upper or lower block pair, 128 words apart. Row 11 goes to row 3 of
  // blocks 2 and 3, at words 152 and 216.
  for (int32_t row = 0; row < 16; ++row, src += stride)
    StoreLumaRow(entry + (row >> 3) * 128, row & 7, Load16(src), zero);
}

void PredictLumaAvg2Sse2(int16_t* entry, const uint8_t* src, int32_t stride, int32_t other) {
  const __m128i zero = _mm_setzero_si128();
  // The average can be taken on bytes because the instruction keeps the carry internally: 255 and
  // 254 give 255. Widening to words comes afterwards.
  for (int32_t row = 0; row < 16; ++row, src += stride)
    StoreLumaRow(entry + (row >> 3) * 128, row & 7, _mm_avg_epu8(Load16(src), Load16(src + other)), zero);
}

void PredictLumaAvg4Sse2(int16_t* entry, const uint8_t* src, int32_t stride) {
  const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
  // The neighbour sums of the first row are prepared here, so that each step of the loop loads
  // just one new row. In total 17 rows of 17 samples are read.
  __m128i p = Load16(src), p1 = Load16(src + 1);
  __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(p, zero), _mm_unpacklo_epi8(p1, zero));
  __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(p, zero), _mm_unpackhi_epi8(p1, zero));
  for (int32_t row = 0; row < 16; ++row) {
    // src moves on before the loads, so q is the row below the one being predicted.
    src += stride;
    const __m128i q = Load16(src), q1 = Load16(src + 1);
    const __m128i qlo = _mm_add_epi16(_mm_unpacklo_epi8(q, zero), _mm_unpacklo_epi8(q1, zero));
    const __m128i qhi = _mm_add_epi16(_mm_unpackhi_epi8(q, zero), _mm_unpackhi_epi8(q1, zero));
    int16_t* pair = entry + (row >> 3) * 128;
    StoreWords(pair + 8 * (row & 7), _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(lo, qlo), two), 2));
    StoreWords(pair + 64 + 8 * (row & 7), _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(hi, qhi), two), 2));
    // The lower row's sums become the upper row's sums of the next step. They are carried
    // unrounded, because the 2 may be added only once per result.
    lo = qlo;
    hi = qhi;
  }
}

}  // namespace venc
