// SSE2 row kernels: the same bytes as the portable ones, 16 pixels a step; the pixels that do not fill a step go through the portable
// arithmetic.
#include <emmintrin.h>

#include "display/convert/pixel_ops.h"
#include "display/convert/tables.h"

namespace disp {
namespace {

// Unaligned access, because x advances from a row start that need not lie on a 16-byte boundary. A
// load touches all 16 bytes, so callers check that many remain.
inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// The same min/max formula as ops::Median3, on unsigned bytes. For a = 10, b = 50, c = 30: min(a,
// c) = 10, min(max(a, c), b) = 30, and the larger of the two is 30.
inline __m128i Median(__m128i a, __m128i b, __m128i c) {
  return _mm_max_epu8(_mm_min_epu8(a, c), _mm_min_epu8(_mm_max_epu8(a, c), b));
}
// (a >> 1) + (b >> 1), byte by byte.
inline __m128i AverageDown(__m128i a, __m128i b) {
  // SSE2 has no byte shift, so words are shifted and the mask removes the bit that falls from each
  // high byte into bit 7 of the low one. The sum is at most 127 + 127 = 254 and cannot wrap.
  const __m128i low7 = _mm_set1_epi8(0x7F);
  return _mm_add_epi8(_mm_and_si128(_mm_srli_epi16(a, 1), low7), _mm_and_si128(_mm_srli_epi16(b, 1), low7));
}
// (a + 2b + c + 2) >> 2 = AverageUp(floor((a + c) / 2), b).
inline __m128i SmoothMmx(__m128i a, __m128i b, __m128i c) {
  // _mm_avg_epu8 rounds up, so 1 is taken off where a + c is odd. For a = 0, b = 0, c = 1 the
  // average 1 becomes 0 and the result is 0, as (0 + 0 + 1 + 2) >> 2 gives; without the correction
  // it would be 1.
  const __m128i floorAc = _mm_sub_epi8(_mm_avg_epu8(a, c), _mm_and_si128(_mm_xor_si128(a, c), _mm_set1_epi8(1)));
  return _mm_avg_epu8(floorAc, b);
}

// Each source type here inherits the scalar At of its namesake in ops and adds a Get for 16 bytes.
// PackRow can then use one type for both the vector steps and the leftover pixels, and the two
// must compute the same values.
struct LumaRow : ops::LumaRow {
  static __m128i Get(const RowSources& s, uint32_t x) { return Load(s.row + x); }
};
struct LumaMedian : ops::LumaMedian {
  static __m128i Get(const RowSources& s, uint32_t x) {
    return Median(Load(s.above + x), Load(s.row + x), Load(s.below + x));
  }
};
struct LumaSmoothMmx : ops::LumaSmoothMmx {
  static __m128i Get(const RowSources& s, uint32_t x) {
    return SmoothMmx(Load(s.above + x), Load(s.row + x), Load(s.below + x));
  }
};
struct LumaSmoothUp : ops::LumaSmoothUp {
  static __m128i Get(const RowSources& s, uint32_t x) {
    // The outer rows are averaged first, as in ops::SmoothUp; another nesting would round
    // differently. For above 0, row 0, below 1 the inner average is 1 and the result 1, where
    // SmoothMmx gives 0.
    return _mm_avg_epu8(Load(s.row + x), _mm_avg_epu8(Load(s.above + x), Load(s.below + x)));
  }
};
struct ChromaRow : ops::ChromaRow {
  static __m128i Get(const RowSources& s, uint32_t x) { return Load(s.chroma + x); }
};
struct LumaAverageUp : ops::LumaAverageUp {
  static __m128i Get(const RowSources& s, uint32_t x) { return _mm_avg_epu8(Load(s.row + x), Load(s.below + x)); }
};
struct ChromaAverageDown : ops::ChromaAverageDown {
  static __m128i Get(const RowSources& s, uint32_t x) {
    return AverageDown(Load(s.chroma + x), Load(s.chromaBelow + x));
  }
};
struct ChromaAverageUp : ops::ChromaAverageUp {
  static __m128i Get(const RowSources& s, uint32_t x) {
    return _mm_avg_epu8(Load(s.chroma + x), Load(s.chromaBelow + x));
  }
};
struct ChromaMedian : ops::ChromaMedian {
  static __m128i Get(const RowSources& s, uint32_t x) {
    return Median(Load(s.chromaAbove + x), Load(s.chroma + x), Load(s.chromaBelow + x));
  }
};

// YUY2 (lumaFirst) or UYVY byte order.
template <class Luma, class Chroma, bool lumaFirst = true>
void PackRow(const RowSources& s, uint32_t width, uint8_t* out) {
  uint32_t x = 0;
  // Only full steps run here, so no load or store passes the end of the row. A width of 20 takes
  // one step for pixels 0 to 15 and leaves 16 to 19 to PackPixels.
  for (; x + 16 <= width; x += 16) {
    const __m128i y = Luma::Get(s, x);
    const __m128i c = Chroma::Get(s, x);
    const __m128i first = lumaFirst ? y : c, second = lumaFirst ? c : y;
    // Interleaving 16 luma and 16 chroma bytes gives 32 output bytes: the low halves make pixels 0
    // to 7 of the step, the high halves pixels 8 to 15.
    Store(out + 2 * x, _mm_unpacklo_epi8(first, second));
    Store(out + 2 * x + 16, _mm_unpackhi_epi8(first, second));
  }
  ops::PackPixels<Luma, Chroma, lumaFirst>(s, x, width, out);
}

// ---------------------------------------------------------------------
// Reduced rows, 16 output pixels a step: the picked luma bytes and the
// picked chroma bytes (Cb, Cr of every f-th macropixel) interleaved.

// The low 16 bits of each 32-bit lane, as words, from two registers.
inline __m128i EvenWords(__m128i a, __m128i b) {
  // The shift pair sign-extends the low word, so the signed pack returns its bits unchanged. A
  // grey pair 0x8080 becomes -32640, which fits; zero-extended it would be 32896 and saturate to
  // 0x7FFF.
  return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16), _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
}
// Lanes 0 and 2 (32 bits each) of a register, in its low half.
inline __m128i Lanes02(__m128i a) { return _mm_shuffle_epi32(a, _MM_SHUFFLE(2, 0, 2, 0)); }

// Half: luma bytes 0, 2, 4, ... of 32; chroma words 0, 2, 4, ... of 16.
inline void ReduceHalfStep(const uint8_t* luma, const uint8_t* chroma, __m128i* y, __m128i* c) {
  // Masking leaves the even luma bytes as words of at most 255, which the unsigned pack narrows
  // without saturating.
  const __m128i low = _mm_set1_epi16(0x00FF);
  *y = _mm_packus_epi16(_mm_and_si128(Load(luma), low), _mm_and_si128(Load(luma + 16), low));
  *c = EvenWords(Load(chroma), Load(chroma + 16));
}
// Quarter: luma bytes 0, 4, 8, ... of 64; chroma words 0, 4, 8, ... of 32.
inline void ReduceQuarterStep(const uint8_t* luma, const uint8_t* chroma, __m128i* y, __m128i* c) {
  // Keeps byte 0 of each 32-bit lane, that is every fourth luma byte. Two rounds of packing, to
  // words and then to bytes, bring 64 source bytes down to 16 in order.
  const __m128i low = _mm_set1_epi32(0xFF);
  const __m128i w0 = _mm_packs_epi32(_mm_and_si128(Load(luma), low), _mm_and_si128(Load(luma + 16), low));
  const __m128i w1 = _mm_packs_epi32(_mm_and_si128(Load(luma + 32), low), _mm_and_si128(Load(luma + 48), low));
  *y = _mm_packus_epi16(w0, w1);
  // A register holds chroma words 0 to 7, and the low words of its lanes 0 and 2 are words 0 and
  // 4. Two registers give words 0, 4, 8 and 12; EvenWords then drops the unwanted high word of
  // each lane.
  const __m128i c01 = _mm_unpacklo_epi64(Lanes02(Load(chroma)), Lanes02(Load(chroma + 16)));
  const __m128i c23 = _mm_unpacklo_epi64(Lanes02(Load(chroma + 32)), Lanes02(Load(chroma + 48)));
  *c = EvenWords(c01, c23);
}
// Eighth: luma bytes 0, 8, 16, ... of 128; chroma words 0, 8, 16, ... of 64.
inline void ReduceEighthStep(const uint8_t* luma, const uint8_t* chroma, __m128i* y, __m128i* c) {
  // The arguments run from the highest lane down, so lanes 0 and 2 keep their lowest byte: bytes 0
  // and 8 of the register.
  const __m128i low = _mm_set_epi32(0, 0xFF, 0, 0xFF);
  // Gathers bytes 0, 8, 16 and 24 of 32 source bytes as four 32-bit values. Four such picks cover
  // the 128 luma bytes of a step.
  auto pick = [&](const uint8_t* p) {
    return _mm_unpacklo_epi64(Lanes02(_mm_and_si128(Load(p), low)), Lanes02(_mm_and_si128(Load(p + 16), low)));
  };
  *y = _mm_packus_epi16(_mm_packs_epi32(pick(luma), pick(luma + 32)), _mm_packs_epi32(pick(luma + 64), pick(luma + 96)));
  // Only the first word of each register is wanted: register i starts at chroma word 8 * i.
  auto first = [&](int i) { return Load(chroma + 16 * i); };
  // The word interleave puts the first words of two registers side by side, and the 32-bit
  // interleave joins two such pairs. The low half of c03 then holds chroma words 0, 8, 16 and 24;
  // its high half is not used.
  const __m128i c03 = _mm_unpacklo_epi32(_mm_unpacklo_epi16(first(0), first(1)), _mm_unpacklo_epi16(first(2), first(3)));
  const __m128i c47 = _mm_unpacklo_epi32(_mm_unpacklo_epi16(first(4), first(5)), _mm_unpacklo_epi16(first(6), first(7)));
  *c = _mm_unpacklo_epi64(c03, c47);
}

// f and Step must belong together: Step reads 16 * f luma and 16 * f chroma bytes and returns 16
// of each.
template <uint32_t f, void (*Step)(const uint8_t*, const uint8_t*, __m128i*, __m128i*)>
void ReduceRow(const RowSources& s, uint32_t width, uint8_t* out) {
  const uint32_t pixels = ops::ReducedPixels(f, width);
  uint32_t i = 0;
  for (; i + 16 <= pixels; i += 16) {
    __m128i y, c;
    // Luma and chroma share the offset, as a packed chroma row also has one byte per pixel. With f
    // = 4 the second step (i = 16) starts at byte 64 of both. i stays even, so each step begins on
    // a Cb byte.
    Step(s.row + f * i, s.chroma + f * i, &y, &c);
    Store(out + 2 * i, _mm_unpacklo_epi8(y, c));
    Store(out + 2 * i + 16, _mm_unpackhi_epi8(y, c));
  }
  // Finishes from output pixel i, not source pixel i; ReducePixels applies the factor itself.
  ops::ReducePixels(f, s, i, pixels, out);
}

void FillBlack(const RowSources&, uint32_t width, uint8_t* out) {
  // Stored little-endian, the word 0x8000 is the byte pair 0x00, 0x80: luma 0, then chroma 128.
  const __m128i black = _mm_set1_epi16(int16_t(0x8000));
  uint32_t x = 0;
  for (; x + 16 <= width; x += 16) Store(out + x, black);
  // x is a multiple of 16 here, so the even and odd positions of BlackByte carry on the vector
  // pattern.
  for (; x < width; ++x) out[x] = ops::BlackByte(x);
}

// width counts bytes of whichever plane the rows come from; the planar conversions use this for
// luma and chroma alike. Rows shorter than 16 bytes go wholly through the scalar loop.
void Median3Rows(const RowSources& s, uint32_t width, uint8_t* out) {
  uint32_t x = 0;
  for (; x + 16 <= width; x += 16) Store(out + x, Median(Load(s.above + x), Load(s.row + x), Load(s.below + x)));
  for (; x < width; ++x) out[x] = ops::Median3(s.above[x], s.row[x], s.below[x]);
}

// Must list its kernels in the same order as the portable ClassRows, since both fill the same
// positional struct and callers cannot tell the tables apart.
template <class ChromaAverage, class LumaSmooth>
constexpr Yuy2RowKernels ClassRows() {
  return {PackRow<LumaRow, ChromaRow>,
          PackRow<LumaRow, ChromaAverage>,
          PackRow<LumaMedian, ChromaRow>,
          PackRow<LumaMedian, ChromaAverage>,
          PackRow<LumaSmooth, ChromaRow>,
          PackRow<LumaSmooth, ChromaAverage>,
          PackRow<LumaAverageUp, ChromaRow>,
          ReduceRow<2, ReduceHalfStep>,
          ReduceRow<4, ReduceQuarterStep>,
          ReduceRow<8, ReduceEighthStep>};
}

// ---------------------------------------------------------------------
// RGB, 16 pixels a step in 16-bit lanes with saturation. The chroma terms
// are computed once per pair (pmaddwd on U, V word pairs) and then given to
// both pixels of the pair.

struct RgbBytes {
  __m128i r, g, b;  // 16 pixels each, saturated to 0..255
};

// The chroma terms of 4 pairs from chroma words U0 V0 .. U3 V3: 408 v for
// red, 208 v + 100 u for green, 516 u for blue (saturated to 16 bits, which
// only ever turns a blue sum that is negative anyway into another negative
// one), with u = (U - 128) >> 1 and v = (V - 128) >> 1.
struct ChromaTerms {
  __m128i red, green, blue;  // 8 pairs
};
inline ChromaTerms Terms(__m128i chroma16) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i bias = _mm_set1_epi16(128);
  // Widening with zero before subtracting gives signed words of -128 to 127. The arithmetic shift
  // rounds towards minus infinity, as the scalar >> does, and leaves -64 to 63.
  const __m128i lo = _mm_srai_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(chroma16, zero), bias), 1);
  const __m128i hi = _mm_srai_epi16(_mm_sub_epi16(_mm_unpackhi_epi8(chroma16, zero), bias), 1);
  // The arguments run from the highest word down, so in each pair the right-hand factor multiplies
  // U and the left-hand one V. Here U gets 0 and V gets 408.
  const __m128i red = _mm_set_epi16(408, 0, 408, 0, 408, 0, 408, 0);
  const __m128i green = _mm_set_epi16(208, 100, 208, 100, 208, 100, 208, 100);
  const __m128i blue = _mm_set_epi16(0, 516, 0, 516, 0, 516, 0, 516);
  // Red and green fit 16 bits; green, for instance, lies between -19712 and 19404. Only blue can
  // saturate: 516 * -64 = -33024 becomes -32768, and even with the largest luma term, 32631, the
  // sum stays negative and ends as 0.
  return {_mm_packs_epi32(_mm_madd_epi16(lo, red), _mm_madd_epi16(hi, red)),
          _mm_packs_epi32(_mm_madd_epi16(lo, green), _mm_madd_epi16(hi, green)),
          _mm_packs_epi32(_mm_madd_epi16(lo, blue), _mm_madd_epi16(hi, blue))};
}

// 149 * clamp(Y - 16, 0, 219) for 8 luma words.
inline __m128i LumaTerm(__m128i y) {
  // The unsigned saturating subtraction stops at 0 for Y below 16. The largest product, 149 * 219
  // = 32631, still fits a signed word, which the signed additions in Convert16 depend on.
  return _mm_mullo_epi16(_mm_min_epi16(_mm_subs_epu16(y, _mm_set1_epi16(16)), _mm_set1_epi16(219)),
                         _mm_set1_epi16(149));
}

inline RgbBytes Convert16(const uint8_t* luma, const uint8_t* chroma) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i y = Load(luma);
  const __m128i l0 = LumaTerm(_mm_unpacklo_epi8(y, zero));
  const __m128i l1 = LumaTerm(_mm_unpackhi_epi8(y, zero));
  const ChromaTerms t = Terms(Load(chroma));
  // Each pair's term for both of its pixels.
  auto channel = [&](__m128i term, bool subtract) {
    // Interleaving a term with itself doubles each word, so pair 0 serves pixels 0 and 1. t0
    // covers pixels 0 to 7 and t1 pixels 8 to 15, matching l0 and l1.
    const __m128i t0 = _mm_unpacklo_epi16(term, term), t1 = _mm_unpackhi_epi16(term, term);
    // Saturation replaces the wider sums of the scalar code. 32631 + 25704 would wrap to a
    // negative word; held at 32767 it shifts to 255, which is what ClampByte would return.
    const __m128i s0 = subtract ? _mm_subs_epi16(l0, t0) : _mm_adds_epi16(l0, t0);
    const __m128i s1 = subtract ? _mm_subs_epi16(l1, t1) : _mm_adds_epi16(l1, t1);
    // The shift must be arithmetic so that negative sums stay negative; the unsigned pack then
    // turns them into 0.
    return _mm_packus_epi16(_mm_srai_epi16(s0, 7), _mm_srai_epi16(s1, 7));
  };
  // The green term holds 208 v + 100 u as a positive sum, hence the subtraction.
  return {channel(t.red, false), channel(t.green, true), channel(t.blue, false)};
}

void Rgb32Row(const uint8_t* luma, const uint8_t* chroma, uint32_t width, uint8_t* out, uint32_t) {
  const __m128i zero = _mm_setzero_si128();
  // There is no scalar tail: a width that is not a multiple of 16 would be read and written past
  // its end. DrawRgb rounds the width up before calling, so its planes and destination must hold
  // the rounded rows.
  for (uint32_t x = 0; x < width; x += 16) {
    const RgbBytes c = Convert16(luma + x, chroma + x);
    // Byte interleaving makes B, G and R, 0 pairs; the word interleaving below joins them into B,
    // G, R, 0 pixels, the order Store32 writes.
    const __m128i bgLo = _mm_unpacklo_epi8(c.b, c.g), bgHi = _mm_unpackhi_epi8(c.b, c.g);
    const __m128i r0Lo = _mm_unpacklo_epi8(c.r, zero), r0Hi = _mm_unpackhi_epi8(c.r, zero);
    uint8_t* o = out + 4 * x;
    Store(o, _mm_unpacklo_epi16(bgLo, r0Lo));
    Store(o + 16, _mm_unpackhi_epi16(bgLo, r0Lo));
    Store(o + 32, _mm_unpacklo_epi16(bgHi, r0Hi));
    Store(o + 48, _mm_unpackhi_epi16(bgHi, r0Hi));
  }
}

void Rgb24Row(const uint8_t* luma, const uint8_t* chroma, uint32_t width, uint8_t* out, uint32_t) {
  alignas(16) uint8_t quad[64];
  for (uint32_t x = 0; x < width; x += 16) {
    // Converts one step into a scratch block of 16 four-byte pixels. The loop below copies three
    // bytes of each and drops the zero, so exactly 48 bytes reach the row.
    Rgb32Row(luma + x, chroma + x, 16, quad, 0);
    for (int i = 0; i < 16; ++i) {
      out[3 * (x + i)] = quad[4 * i];
      out[3 * (x + i) + 1] = quad[4 * i + 1];
      out[3 * (x + i) + 2] = quad[4 * i + 2];
    }
  }
}

// 5-6-5 (greenBits 6) or 5-5-5 words from 8 pixels' bytes.
template <int greenBits>
inline __m128i Pack16(__m128i r, __m128i g, __m128i b) {
  // Red starts at bit 11 in 5-6-5 and at bit 10 in 5-5-5.
  constexpr int redShift = 5 + greenBits;
  const __m128i keep5 = _mm_set1_epi16(0xF8);
  const __m128i keepGreen = _mm_set1_epi16(greenBits == 6 ? 0xFC : 0xF8);
  // Each masked byte is moved from its own position. Red's kept bits start at bit 3, so they shift
  // by redShift - 3; green's start at bit 8 - greenBits, giving a left shift of 3 for 6 bits and 2
  // for 5. Blue needs no mask, as its right shift drops the low bits.
  return _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_and_si128(r, keep5), redShift - 3),
                                   _mm_slli_epi16(_mm_and_si128(g, keepGreen), 5 - (8 - greenBits))),
                      _mm_srli_epi16(b, 3));
}

template <int greenBits>
void Rgb16Row(const uint8_t* luma, const uint8_t* chroma, uint32_t width, uint8_t* out, uint32_t) {
  const __m128i zero = _mm_setzero_si128();
  for (uint32_t x = 0; x < width; x += 16) {
    const RgbBytes c = Convert16(luma + x, chroma + x);
    // Words are stored low byte first on x86, as the portable stores write them. The low halves of
    // the channels give pixels 0 to 7, the high halves below pixels 8 to 15.
    Store(out + 2 * x, Pack16<greenBits>(_mm_unpacklo_epi8(c.r, zero), _mm_unpacklo_epi8(c.g, zero),
                                         _mm_unpacklo_epi8(c.b, zero)));
    Store(out + 2 * x + 16, Pack16<greenBits>(_mm_unpackhi_epi8(c.r, zero), _mm_unpackhi_epi8(c.g, zero),
                                              _mm_unpackhi_epi8(c.b, zero)));
  }
}

void Dither8Row(const uint8_t* luma, const uint8_t* chroma, uint32_t width, uint8_t* out, uint32_t ditherRow) {
  const __m128i zero = _mm_setzero_si128();
  // One matrix row, widened to words, serves every step: x advances by 8, so lane i is always
  // matrix column i.
  const __m128i d = _mm_unpacklo_epi8(
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kDitherMatrix[ditherRow & 7])), zero);
  // Luma: Y - 24 + d / 2; chroma: sample + d - 80.
  const __m128i lumaOffset = _mm_sub_epi16(_mm_srli_epi16(d, 1), _mm_set1_epi16(24));
  const __m128i chromaOffset = _mm_sub_epi16(d, _mm_set1_epi16(80));
  const __m128i chromaMax = _mm_set1_epi16(127);
  // Steps of 8 with no tail, so the width must be a multiple of 8.
  for (uint32_t x = 0; x < width; x += 8) {
    const __m128i y = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(luma + x)), zero);
    const __m128i c = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(chroma + x)), zero);
    // c holds U0 V0 U1 V1 and so on. This copies the U of each pair over its V, so both pixels of
    // the pair see it; the next line does the same with V.
    const __m128i u = _mm_shufflehi_epi16(_mm_shufflelo_epi16(c, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 2, 0, 0));
    const __m128i v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(c, _MM_SHUFFLE(3, 3, 1, 1)), _MM_SHUFFLE(3, 3, 1, 1));
    // The words are signed, so a dark pixel goes below zero and is clamped before 16 is added. Y =
    // 16 with d = 0 gives -8, then 0, then 16: level 1. Y = 235 with d = 31 gives 226, then 242,
    // cut to 239: level 14.
    const __m128i yl = _mm_min_epi16(
        _mm_add_epi16(_mm_max_epi16(_mm_add_epi16(y, lumaOffset), zero), _mm_set1_epi16(16)), _mm_set1_epi16(239));
    // The clamp to 0 to 127 leaves levels 0 to 3 after the shift by 5. U = 128 gives 58, level 1,
    // with d = 10 and 68, level 2, with d = 20.
    const __m128i ul = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(u, chromaOffset), zero), chromaMax);
    const __m128i vl = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(v, chromaOffset), zero), chromaMax);
    // Shifting luma down and up again clears its low 4 bits, where the two chroma levels go. The
    // largest index is 14 * 16 + 3 * 4 + 3 = 239, so the pack below does not saturate.
    const __m128i index = _mm_add_epi16(_mm_slli_epi16(_mm_srli_epi16(yl, 4), 4),
                                        _mm_add_epi16(_mm_slli_epi16(_mm_srli_epi16(ul, 5), 2), _mm_srli_epi16(vl, 5)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(index, zero));
  }
}

}  // namespace

// Entries stand in the same class order as kYuy2RowsPortable, because InitYuy2RowKernels uses one
// index for either table.
const Yuy2RowKernels kYuy2RowsSse2[kCpuClasses] = {
    ClassRows<ChromaAverageDown, LumaSmoothMmx>(),  // MMX
    ClassRows<ChromaAverageUp, LumaSmoothUp>(),     // 3DNow!
    ClassRows<ChromaAverageUp, LumaSmoothUp>(),     // integer SSE
};
const UyvyRowKernels kUyvyRowsSse2 = {PackRow<LumaRow, ChromaRow, false>, PackRow<LumaMedian, ChromaRow, false>,
                                      PackRow<LumaRow, ChromaMedian, false>, PackRow<LumaMedian, ChromaMedian, false>};
const ByteRowKernels kByteRowsSse2 = {Median3Rows, FillBlack};
// Rgb16Row<6> must stand in the 5-6-5 place and Rgb16Row<5> in the 5-5-5 place, as in
// kRgbRowsPortable; the shared signature means the compiler would not notice a swap.
const RgbRowKernels kRgbRowsSse2 = {Rgb32Row, Rgb24Row, Rgb16Row<6>, Rgb16Row<5>, Dither8Row};

}  // namespace disp
