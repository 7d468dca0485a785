// The AVX2 tier's pixel kernels of the input conversion: byte shuffles and
// byte multiply-adds over the SSE2 kernels' lanes (kernels_sse2.h), each
// compiled for that processor alone and giving exactly the results of its
// portable twin in kernels.cpp.
#include <immintrin.h>

#include "input/convert_internal.h"
#include "input/kernels_sse2.h"

namespace venc::input {

using namespace sse2;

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

}  // namespace venc::input
