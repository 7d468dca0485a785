// SSE2 versions of the prediction, residual and reconstruction kernels: one
// row of eight samples, or eight words of an entry, per step. Source rows are
// read with 8-byte loads only, so a prediction touches no sample outside the
// ones it averages.
#include <emmintrin.h>

#include "slice/predict.h"

namespace venc {

namespace {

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
  for (int32_t r = 0; r < rows; ++r, dst += dstStep, src += srcStep)
    StoreWords(dst, _mm_avg_epu16(LoadRow(src, zero), LoadRow(src + other, zero)));
}

void PredictAvg4Sse2(int16_t* dst, int32_t dstStep, const uint8_t* src, int32_t srcStep,
                     int32_t below, int32_t rows) {
  const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
  for (int32_t r = 0; r < rows; ++r, dst += dstStep, src += srcStep) {
    const uint8_t* q = src + below;
    __m128i sum = _mm_add_epi16(LoadRow(src, zero), LoadRow(src + 1, zero));
    sum = _mm_add_epi16(sum, _mm_add_epi16(LoadRow(q, zero), LoadRow(q + 1, zero)));
    StoreWords(dst, _mm_srli_epi16(_mm_add_epi16(sum, two), 2));
  }
}

void SubtractPredictionSse2(int16_t* entry, const int16_t* prediction) {
  for (int i = 0; i < kEntryWords; i += 8)
    StoreWords(entry + i, _mm_sub_epi16(LoadWords(entry + i), LoadWords(prediction + i)));
}

void SubtractBidirPredictionSse2(int16_t* rf, int16_t* rb, int16_t* ri, const int16_t* p1,
                                 const int16_t* p2) {
  for (int i = 0; i < kEntryWords; i += 8) {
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
    StoreWords(entry + i, _mm_min_epi16(_mm_max_epi16(sum, zero), top));
  }
}

void AverageBidirBlocksSse2(const int16_t* a, const int16_t* b, int16_t* dst) {
  const __m128i one = _mm_set1_epi16(1);
  for (int i = 0; i < kEntryWords; i += 8) {
    const __m128i sum = _mm_adds_epi16(_mm_adds_epi16(LoadWords(a + i), LoadWords(b + i)), one);
    StoreWords(dst + i, _mm_srai_epi16(sum, 1));
  }
}

}  // namespace venc
