// Macroblock fetch kernels, SSE2: a luma line is one 16-byte register
// widened to two rows of words; DiffShift joins aligned 64-bit words with
// psrlq/psllq, whose count of 64 gives 0 as the method needs.
#include <emmintrin.h>

#include <cstring>
#include <type_traits>

#include "realtime/kernels/kernels_internal.h"

namespace rtvenc {

namespace {

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void Store(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Bytes of the reference line: plain, or two (luma: three) aligned words
// joined by the line's shift.
struct Plain {
  explicit Plain(const uint8_t*) {}
  static __m128i Line16(const uint8_t* p) { return Load16(p); }
  static __m128i Line8(const uint8_t* p) { return Load8(p); }
};
// The offset is taken once, from the block's first line, and reused for the others. Later words
// therefore stay on 8-byte boundaries only while the line step is a multiple of 8, as 320 and its
// chroma step 160 are; the joined bytes come out right for any step.
struct Shifted {
  __m128i right, left;
  uintptr_t misalign;
  explicit Shifted(const uint8_t* ref) : misalign(reinterpret_cast<uintptr_t>(ref) & 7) {
    // With misalign 3 the counts are 24 and 40: bytes 3 to 7 of one word move down to places 0 to
    // 4, and bytes 0 to 2 of the next fill places 5 to 7. With misalign 0 the left count is 64, so
    // the next word adds nothing.
    right = _mm_cvtsi32_si128(int(misalign * 8));
    left = _mm_cvtsi32_si128(int(64 - misalign * 8));
  }
  __m128i Line16(const uint8_t* p) const {
    const uint8_t* base = p - misalign;
    const __m128i w1 = Load8(base + 8);
    // The shifts act on each 64-bit half separately, so the middle word must sit in both
    // registers, as the upper half of low and the lower half of high.
    const __m128i low = _mm_unpacklo_epi64(Load8(base), w1), high = _mm_unpacklo_epi64(w1, Load8(base + 16));
    return _mm_or_si128(_mm_srl_epi64(low, right), _mm_sll_epi64(high, left));
  }
  __m128i Line8(const uint8_t* p) const {
    const uint8_t* base = p - misalign;
    return _mm_or_si128(_mm_srl_epi64(Load8(base), right), _mm_sll_epi64(Load8(base + 8), left));
  }
};

template <typename W>
void FetchYIntra(const uint8_t* src, int16_t* dst, W width) {
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < 16; ++r) {
    const __m128i s = Load16(src + r * int(width));
    // Rows 0 to 7 fill Y0 and Y1, rows 8 to 15 fill Y2 and Y3. Row 10 starts at word 128 + 16 =
    // 144, and its right half at 208.
    int16_t* row = dst + (r >> 3) * 128 + (r & 7) * 8;
    Store(row, _mm_unpacklo_epi8(s, zero));
    Store(row + 64, _mm_unpackhi_epi8(s, zero));
  }
}

template <int Byte>
inline __m128i ChromaWords(__m128i pairs) {
  // The first byte of a pair is the low half of its word. The shift is logical, so a second byte
  // of 200 stays 200 instead of turning negative.
  return Byte == 0 ? _mm_and_si128(pairs, _mm_set1_epi16(0x00FF)) : _mm_srli_epi16(pairs, 8);
}

template <int Byte, typename W>
void FetchCIntra(const uint8_t* src, int16_t* dst, W width) {
  for (int r = 0; r < 8; ++r) Store(dst + r * 8, ChromaWords<Byte>(Load16(src + r * int(width))));
}

template <typename Ref, typename W>
void FetchYDiff(const uint8_t* src, const uint8_t* ref, int16_t* dst, W width) {
  const __m128i zero = _mm_setzero_si128();
  const Ref reader(ref);
  for (int r = 0; r < 16; ++r) {
    const __m128i s = Load16(src + r * int(width));
    const __m128i p = reader.Line16(ref + r * int(width));
    int16_t* row = dst + (r >> 3) * 128 + (r & 7) * 8;
    // Both operands are 0 to 255 after widening, so the wrapping subtraction cannot overflow.
    Store(row, _mm_sub_epi16(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(p, zero)));
    Store(row + 64, _mm_sub_epi16(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(p, zero)));
  }
}

template <int Byte, typename Ref, typename W>
void FetchCDiff(const uint8_t* src, const uint8_t* ref, int16_t* dst, W width) {
  const __m128i zero = _mm_setzero_si128();
  const Ref reader(ref);
  for (int r = 0; r < 8; ++r) {
    // The reference plane holds one component, so it steps half the width while the interleaved
    // source steps the full width.
    const __m128i p = _mm_unpacklo_epi8(reader.Line8(ref + r * (int(width) / 2)), zero);
    Store(dst + r * 8, _mm_sub_epi16(ChromaWords<Byte>(Load16(src + r * int(width))), p));
  }
}

struct Sse2 {
  template <typename W>
  static void YIntra(const uint8_t* s, int16_t* d, W w) { FetchYIntra(s, d, w); }
  template <int Byte, typename W>
  static void CIntra(const uint8_t* s, int16_t* d, W w) { FetchCIntra<Byte>(s, d, w); }
  template <bool Shift, typename W>
  static void YDiff(const uint8_t* s, const uint8_t* r, int16_t* d, W w) {
    FetchYDiff<std::conditional_t<Shift, Shifted, Plain>>(s, r, d, w);
  }
  template <int Byte, bool Shift, typename W>
  static void CDiff(const uint8_t* s, const uint8_t* r, int16_t* d, W w) {
    FetchCDiff<Byte, std::conditional_t<Shift, Shifted, Plain>>(s, r, d, w);
  }
};

}  // namespace

void InstallSse2FetchKernels(FetchKernels* k) { FillFetchKernels<Sse2>(k); }

}  // namespace rtvenc
