// SSE2 versions of the luma statistics kernels: eight words per step, squares
// summed in pairs (pmaddwd) into 32-bit lanes that wrap exactly as the
// portable 32-bit sums do.
#include <emmintrin.h>

#include "slice/inter_common.h"
#include "slice/predict.h"

namespace venc {

namespace {

// The loads and stores here are the unaligned forms, so entries need no 16-byte alignment for
// these kernels.
inline __m128i LoadWords(const int16_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void StoreWords(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Adds the four 32-bit lanes modulo 2^32: the first step adds the swapped 64-bit halves, the
// second the swapped neighbours. Lanes 1, 2, 3, 4 become 4, 6, 4, 6 and then 10 in each, of which
// the lowest is returned.
inline uint32_t HorizontalSum(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

}  // namespace

// Two accumulators each take every other group of eight words and meet only at the end. Since
// 32-bit addition wraps, the grouping cannot change the result.
uint32_t LumaEnergySse2(const int16_t* entry) {
  __m128i a = _mm_setzero_si128(), b = _mm_setzero_si128();
#pragma GCC unroll 2
  for (int i = 0; i < 256; i += 16) {
    const __m128i x = LoadWords(entry + i), y = LoadWords(entry + i + 8);
    // Even two words of -32768 keep the sum exact modulo 2^32: their squares add to 2^31, which
    // fills the lane as an unsigned value. The lanes must therefore be read as unsigned, as
    // HorizontalSum does.
    a = _mm_add_epi32(a, _mm_madd_epi16(x, x));
    b = _mm_add_epi32(b, _mm_madd_epi16(y, y));
  }
  return HorizontalSum(_mm_add_epi32(a, b));
}

void LumaSumsSse2(const int16_t* entry, int32_t* sum, uint32_t* sumSquares) {
  const __m128i ones = _mm_set1_epi16(1);
  __m128i s = _mm_setzero_si128(), ss = _mm_setzero_si128();
  for (int i = 0; i < 256; i += 8) {
    const __m128i x = LoadWords(entry + i);
    // Multiplying by one widens the signed words to 32 bits while adding neighbours: 3 and -5 give
    // -2. Adding the words in 16-bit lanes could overflow for arbitrary entries.
    s = _mm_add_epi32(s, _mm_madd_epi16(x, ones));
    ss = _mm_add_epi32(ss, _mm_madd_epi16(x, x));
  }
  *sum = static_cast<int32_t>(HorizontalSum(s));
  *sumSquares = HorizontalSum(ss);
}

namespace {

// The five sums over the pairs of even and odd lines that pair(top) loads.
template <class Pair>
inline void SumFieldPairs(Pair pair, int32_t* sums) {
  const __m128i ones = _mm_set1_epi16(1);
  __m128i sx = _mm_setzero_si128(), sy = sx, sxx = sx, syy = sx, sxy = sx;
  // Unrolled whole, the loop keeps its products in memory.
#pragma GCC unroll 2
  for (int top = 0; top < 256; top += 16) {
    __m128i x, y;
    // A step of 16 words covers two block lines: eight words of the even line at top and the eight
    // below them at top + 8. Lane k of x and of y thus hold the same column, which the cross
    // product needs; 16 steps of eight make the 128 pairs.
    pair(top, &x, &y);
    sx = _mm_add_epi32(sx, _mm_madd_epi16(x, ones));
    sy = _mm_add_epi32(sy, _mm_madd_epi16(y, ones));
    sxx = _mm_add_epi32(sxx, _mm_madd_epi16(x, x));
    syy = _mm_add_epi32(syy, _mm_madd_epi16(y, y));
    sxy = _mm_add_epi32(sxy, _mm_madd_epi16(x, y));
  }
  // The order here is the layout callers read from sums: x, y, x x, y y, x y.
  const __m128i all[5] = {sx, sy, sxx, syy, sxy};
  for (int i = 0; i < 5; ++i) sums[i] = static_cast<int32_t>(HorizontalSum(all[i]));
}

}  // namespace

// The subtraction saturates, unlike the wrapping one of the residual kernels: 32767 - (-1) stays
// 32767 here and would become -32768 there.
void FieldDctSumsSse2(const int16_t* prediction, const int16_t* macroblock, int32_t* sums) {
  SumFieldPairs(
      [&](int top, __m128i* x, __m128i* y) {
        *x = _mm_subs_epi16(LoadWords(macroblock + top), LoadWords(prediction + top));
        *y = _mm_subs_epi16(LoadWords(macroblock + top + 8), LoadWords(prediction + top + 8));
      },
      sums);
}

void ResidualFieldDctSumsSse2(const int16_t* residual, int32_t* sums) {
  SumFieldPairs(
      [&](int top, __m128i* x, __m128i* y) {
        *x = LoadWords(residual + top);
        *y = LoadWords(residual + top + 8);
      },
      sums);
}

// Both groups of a step are loaded before either is stored, and the energy comes from the
// registers, not from r read back.
uint32_t ResidualEnergySse2(const int16_t* s, const int16_t* p, int16_t* r) {
  __m128i a = _mm_setzero_si128(), b = _mm_setzero_si128();
#pragma GCC unroll 2
  for (int i = 0; i < 256; i += 16) {
    const __m128i x = _mm_sub_epi16(LoadWords(s + i), LoadWords(p + i));
    const __m128i y = _mm_sub_epi16(LoadWords(s + i + 8), LoadWords(p + i + 8));
    StoreWords(r + i, x);
    StoreWords(r + i + 8, y);
    a = _mm_add_epi32(a, _mm_madd_epi16(x, x));
    b = _mm_add_epi32(b, _mm_madd_epi16(y, y));
  }
  // The chroma words are stored as well, but stay out of the returned energy. The step of eight
  // relies on kEntryWords being a multiple of eight.
  for (int i = 256; i < kEntryWords; i += 8) StoreWords(r + i, _mm_sub_epi16(LoadWords(s + i), LoadWords(p + i)));
  return HorizontalSum(_mm_add_epi32(a, b));
}

void BidirResidualsSse2(const int16_t* s, const int16_t* p1, const int16_t* p2, int16_t* rf, int16_t* rb,
                        int16_t* ri, uint32_t* sums) {
  const __m128i ones = _mm_set1_epi16(1);
  __m128i ef = _mm_setzero_si128(), eb = ef, ei = ef, sum = ef, squares = ef;
  // Eight words of each residual, stored; x the samples.
  __m128i x, f, g, h;
  // Leaves its results in the captured x, f, g and h, so the luma loop can add up their squares
  // while the chroma loop uses the same code for its stores alone.
  const auto residuals = [&](int i) {
    x = LoadWords(s + i);
    const __m128i a = LoadWords(p1 + i), b = LoadWords(p2 + i);
    f = _mm_sub_epi16(x, a);
    g = _mm_sub_epi16(x, b);
    // The average rounds up on halves without losing the carry: words 10 and 13 give 12, so a
    // sample of 20 leaves 8. It treats words as unsigned, so a negative prediction word would
    // count as a large positive one.
    h = _mm_sub_epi16(x, _mm_avg_epu16(a, b));
    StoreWords(rf + i, f);
    StoreWords(rb + i, g);
    StoreWords(ri + i, h);
  };
  for (int i = 0; i < 256; i += 8) {
    residuals(i);
    ef = _mm_add_epi32(ef, _mm_madd_epi16(f, f));
    eb = _mm_add_epi32(eb, _mm_madd_epi16(g, g));
    ei = _mm_add_epi32(ei, _mm_madd_epi16(h, h));
    // The sample statistics are independent of both predictions; they are gathered here because x
    // is already loaded.
    sum = _mm_add_epi32(sum, _mm_madd_epi16(x, ones));
    squares = _mm_add_epi32(squares, _mm_madd_epi16(x, x));
  }
  // Chroma needs its three residuals stored but adds nothing to the sums, so the f, g, h and x
  // left behind are ignored.
  for (int i = 256; i < kEntryWords; i += 8) residuals(i);
  sums[0] = HorizontalSum(ef);
  sums[1] = HorizontalSum(eb);
  sums[2] = HorizontalSum(ei);
  sums[3] = HorizontalSum(sum);
  sums[4] = HorizontalSum(squares);
}

namespace {

inline __m128i LoadBytes16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Reads exactly eight bytes, so a chroma line is never read past its block, and widens them to
// words of 0..255 by interleaving with zero.
inline __m128i LoadBytes8(const uint8_t* p, __m128i zero) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
}

// Word i of an entry's luma blocks that a line's first sample goes to: lines
// 0-7 in blocks 0 and 1, lines 8-15 in blocks 2 and 3 (64 words on).
inline int LumaLineWord(int line) { return (line >> 3) * 128 + (line & 7) * 8; }

}  // namespace

void SampleEnergiesSse2(const uint8_t* y, int32_t lumaStride, const int16_t* p1, const int16_t* p2,
                        uint32_t* sums) {
  const __m128i zero = _mm_setzero_si128();
  __m128i ef = zero, eb = zero, ei = zero, sum = zero, squares = zero;
  // Eight samples x against eight words of each prediction.
  const auto eight = [&](__m128i x, int i) {
    // i is the word offset within an entry, so the samples of a picture line meet the prediction
    // words of the same block line.
    const __m128i a = LoadWords(p1 + i), b = LoadWords(p2 + i);
    const __m128i f = _mm_sub_epi16(x, a), g = _mm_sub_epi16(x, b), h = _mm_sub_epi16(x, _mm_avg_epu16(a, b));
    ef = _mm_add_epi32(ef, _mm_madd_epi16(f, f));
    eb = _mm_add_epi32(eb, _mm_madd_epi16(g, g));
    ei = _mm_add_epi32(ei, _mm_madd_epi16(h, h));
    squares = _mm_add_epi32(squares, _mm_madd_epi16(x, x));
  };
  for (int line = 0; line < 16; ++line, y += lumaStride) {
    const __m128i bytes = LoadBytes16(y);
    // The absolute difference from zero is the sample itself, so this adds eight samples into each
    // 64-bit half. A half reaches at most 16 x 8 x 255 = 32640, leaving its upper 32 bits zero.
    sum = _mm_add_epi64(sum, _mm_sad_epu8(bytes, zero));
    eight(_mm_unpacklo_epi8(bytes, zero), LumaLineWord(line));
    eight(_mm_unpackhi_epi8(bytes, zero), LumaLineWord(line) + 64);
  }
  sums[0] = HorizontalSum(ef);
  sums[1] = HorizontalSum(eb);
  sums[2] = HorizontalSum(ei);
  // Only the low 32 bits of each half carry a count, so one swap of the halves and one addition
  // finish the sum; the total is at most 65280.
  sums[3] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)))));
  sums[4] = HorizontalSum(squares);
}

void SampleResidualSse2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t lumaStride,
                        int32_t chromaStride, const int16_t* p1, const int16_t* p2, int16_t* r) {
  const __m128i zero = _mm_setzero_si128();
  const auto eight = [&](__m128i x, int i) {
    // Averaging two equal words returns the word, (2p + 1) >> 1 = p, which is why passing the same
    // prediction twice gives the plain residual without a separate path.
    StoreWords(r + i, _mm_sub_epi16(x, _mm_avg_epu16(LoadWords(p1 + i), LoadWords(p2 + i))));
  };
#pragma GCC unroll 16
  for (int line = 0; line < 16; ++line, y += lumaStride) {
    const __m128i bytes = LoadBytes16(y);
    eight(_mm_unpacklo_epi8(bytes, zero), LumaLineWord(line));
    eight(_mm_unpackhi_epi8(bytes, zero), LumaLineWord(line) + 64);
  }
#pragma GCC unroll 8
  for (int line = 0; line < 8; ++line, cb += chromaStride, cr += chromaStride) {
    // The cb block fills words 256..319 and the cr block 320..383, following the four luma blocks.
    eight(LoadBytes8(cb, zero), 256 + 8 * line);
    eight(LoadBytes8(cr, zero), 320 + 8 * line);
  }
}

void SampleResidualFieldSumsSse2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t lumaStride,
                                 int32_t chromaStride, const int16_t* p1, const int16_t* p2, int16_t* r,
                                 int32_t* sums) {
  const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi16(1);
  const auto eight = [&](__m128i x, int i) {
    // The difference is both stored and returned, so the field sums below need no second read of
    // r.
    const __m128i d = _mm_sub_epi16(x, _mm_avg_epu16(LoadWords(p1 + i), LoadWords(p2 + i)));
    StoreWords(r + i, d);
    return d;
  };
  // x on an even line, y on the odd line below. Residuals of samples and
  // predictions of 0..255 are within 255, so the 128 of each line sum in
  // 16 bits.
  __m128i sx = zero, sy = zero, sxx = zero, syy = zero, sxy = zero;
#pragma GCC unroll 8
  for (int line = 0; line < 16; line += 2, y += 2 * lumaStride) {
    const __m128i top = LoadBytes16(y), bottom = LoadBytes16(y + lumaStride);
    // An even line and the one below it always fall in the same block, so j is i + 8 and the pairs
    // are those that ResidualFieldDctSumsSse2 forms from the stored entry.
    const int i = LumaLineWord(line), j = LumaLineWord(line + 1);
    const __m128i x0 = eight(_mm_unpacklo_epi8(top, zero), i), x1 = eight(_mm_unpackhi_epi8(top, zero), i + 64);
    const __m128i y0 = eight(_mm_unpacklo_epi8(bottom, zero), j);
    const __m128i y1 = eight(_mm_unpackhi_epi8(bottom, zero), j + 64);
    // Each 16-bit lane takes two residuals per step, 16 in all, so it stays within 16 x 255 = 4080
    // in magnitude. Predictions outside 0..255 would void this bound.
    sx = _mm_add_epi16(sx, _mm_add_epi16(x0, x1));
    sy = _mm_add_epi16(sy, _mm_add_epi16(y0, y1));
    sxx = _mm_add_epi32(sxx, _mm_add_epi32(_mm_madd_epi16(x0, x0), _mm_madd_epi16(x1, x1)));
    syy = _mm_add_epi32(syy, _mm_add_epi32(_mm_madd_epi16(y0, y0), _mm_madd_epi16(y1, y1)));
    // The left half is multiplied with the left half below and the right with the right, keeping
    // each product within one column.
    sxy = _mm_add_epi32(sxy, _mm_add_epi32(_mm_madd_epi16(x0, y0), _mm_madd_epi16(x1, y1)));
  }
#pragma GCC unroll 8
  for (int line = 0; line < 8; ++line, cb += chromaStride, cr += chromaStride) {
    // The returned chroma residuals are dropped: the frame/field choice rests on luma alone.
    eight(LoadBytes8(cb, zero), 256 + 8 * line);
    eight(LoadBytes8(cr, zero), 320 + 8 * line);
  }
  // The multiplication by one sign-extends the 16-bit lanes into 32-bit pairs before they are
  // added across, which HorizontalSum needs as it works on 32-bit lanes.
  sums[0] = static_cast<int32_t>(HorizontalSum(_mm_madd_epi16(sx, ones)));
  sums[1] = static_cast<int32_t>(HorizontalSum(_mm_madd_epi16(sy, ones)));
  sums[2] = static_cast<int32_t>(HorizontalSum(sxx));
  sums[3] = static_cast<int32_t>(HorizontalSum(syy));
  sums[4] = static_cast<int32_t>(HorizontalSum(sxy));
}

}  // namespace venc
