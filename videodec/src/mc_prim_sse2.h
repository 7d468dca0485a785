// The motion-compensation primitives (16-byte rows and the 8-byte rows of
// planar chroma) and the residual adds in SSE2 lanes, shared by the SSE2
// kernels (mc_prim_sse2.cpp) and their AVX2 twins (mc_prim_avx2.cpp), which
// compile the same bodies for that processor; bit-identical to the portable
// ones.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "kernels.h"

namespace vdec::mc_sse2 {

// The load and store take unaligned addresses, since a motion vector can place the source row at
// any byte.
inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
// SSE2 has no byte shift, so this shifts 16-bit lanes and masks off the bit that falls from the
// upper byte into the lower one. Bytes 0x03 and 0x05 form 0x0503, which shifts to 0x0281; the mask
// turns 0x81 into 0x01, giving 1 and 2.
inline __m128i Half(__m128i a) { return _mm_and_si128(_mm_srli_epi16(a, 1), _mm_set1_epi8(0x7F)); }

// Rounds to nearest with halves up. Quad widens to 16 bits because four samples plus the rounding
// 2 reach 1022, too large for a byte.
struct OpExact {
  static __m128i Avg(__m128i a, __m128i b) { return _mm_avg_epu8(a, b); }
  static __m128i Quad(__m128i a, __m128i b, __m128i c, __m128i d) {
    const __m128i z = _mm_setzero_si128(), two = _mm_set1_epi16(2);
    __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z)),
                               _mm_add_epi16(_mm_unpacklo_epi8(c, z), _mm_unpacklo_epi8(d, z)));
    __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z)),
                               _mm_add_epi16(_mm_unpackhi_epi8(c, z), _mm_unpackhi_epi8(d, z)));
    lo = _mm_srli_epi16(_mm_add_epi16(lo, two), 2);
    hi = _mm_srli_epi16(_mm_add_epi16(hi, two), 2);
    return _mm_packus_epi16(lo, hi);
  }
};
// Halves each sample before adding, so the low bits are lost, then adds 1 regardless. Two samples
// of 4 give 2 + 2 + 1 = 5, where OpExact gives 4. The largest result is 127 + 127 + 1 = 255, so
// the sum never passes a byte.
struct OpUp {
  static __m128i Avg(__m128i a, __m128i b) {
    return _mm_adds_epu8(_mm_add_epi8(Half(a), Half(b)), _mm_set1_epi8(1));
  }
  static __m128i Quad(__m128i a, __m128i b, __m128i c, __m128i d) {
    __m128i ab = Half(_mm_add_epi8(Half(a), Half(b)));
    __m128i cd = Half(_mm_add_epi8(Half(c), Half(d)));
    return _mm_adds_epu8(_mm_add_epi8(ab, cd), _mm_set1_epi8(1));
  }
};
// Like OpUp without the final 1, so results fall low: 3 and 5 give 1 + 2 = 3, and two samples of
// 255 give 254.
struct OpTrunc {
  static __m128i Avg(__m128i a, __m128i b) { return _mm_add_epi8(Half(a), Half(b)); }
  // Has to exist for the build: the plain if in Members instantiates the four-point kernels even
  // when HasQuad is false.
  static __m128i Quad(__m128i a, __m128i, __m128i, __m128i) { return a; }  // unused
};
struct OpPair {
  static __m128i Avg(__m128i a, __m128i b) { return _mm_avg_epu8(a, b); }
  // Averages of averages, rounding up at both levels: 0, 0, 0, 1 gives avg(0, 1) = 1, where
  // OpExact gives 3 >> 2 = 0.
  static __m128i Quad(__m128i a, __m128i b, __m128i c, __m128i d) {
    return _mm_avg_epu8(_mm_avg_epu8(a, b), _mm_avg_epu8(c, d));
  }
};

// Rows of 16 bytes, or of 8 (one plane of a planar pair) in the low half.
template <int W>
inline __m128i LoadRow(const uint8_t* p) {
  if constexpr (W == 16) return Load(p);
  else return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
// With W of 8 only eight bytes are written, so whatever lies to the right of the block stays
// intact.
template <int W>
inline void StoreRow(uint8_t* p, __m128i v) {
  if constexpr (W == 16) Store(p, v);
  else _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

// Case 0 copies, 1 blends with the row below, and the other value blends four neighbours. N is the
// byte distance to the horizontal neighbour: 1 within a plane, 2 in interleaved chroma, where the
// next byte belongs to the other component. Cases 1 and 2 read one row past rows, and case 2 also
// N bytes past the width, so the caller must keep those readable.
template <class Op, int W, bool Average, int Case, int N>
inline void One(uint8_t* d, const uint8_t* s, int ds, int ss, int rows) {
  for (int y = 0; y < rows; ++y, d += ds, s += ss) {
    __m128i p;
    if constexpr (Case == 0) p = LoadRow<W>(s);
    else if constexpr (Case == 1) p = Op::Avg(LoadRow<W>(s), LoadRow<W>(s + ss));
    else p = Op::Quad(LoadRow<W>(s), LoadRow<W>(s + N), LoadRow<W>(s + ss), LoadRow<W>(s + ss + N));
    // The area must already hold the first prediction. The new one is rounded before this blend,
    // so the two roundings add up and must stay separate steps.
    if (Average) p = Op::Avg(p, LoadRow<W>(d));
    StoreRow<W>(d, p);
  }
}

// The caller sets the offset between the two sources: b = a + 1 gives a horizontal half-sample
// blend. Both advance by the same stride.
template <class Op, int W, bool Average>
inline void Two(uint8_t* d, const uint8_t* a, const uint8_t* b, int ds, int ss, int rows) {
  for (int y = 0; y < rows; ++y, d += ds, a += ss, b += ss) {
    __m128i p = Op::Avg(LoadRow<W>(a), LoadRow<W>(b));
    if (Average) p = Op::Avg(p, LoadRow<W>(d));
    StoreRow<W>(d, p);
  }
}

// The members of a family from one tier's kernels: Tier::One<Op, W,
// Average, Case, N>() and Tier::Two<Op, W, Average>() give the functions.
template <class Tier, class Op, bool Average, bool HasQuad = true, int W = 16>
McMembers Members() {
  // With HasQuad false the four-point members keep this initial value, so such a family must take
  // its diagonals through twoPoint.
  McMembers m{};
  m.copy = Tier::template One<Op, W, Average, 0, 1>();
  m.vertical = Tier::template One<Op, W, Average, 1, 1>();
  if (HasQuad) {
    m.fourPoint1 = Tier::template One<Op, W, Average, 2, 1>();
    m.fourPoint2 = Tier::template One<Op, W, Average, 2, 2>();
  }
  m.twoPoint = Tier::template Two<Op, W, Average>();
  return m;
}

// The put and average members of every family, 16-byte rows and planar.
template <class Tier>
void FillMembers(McKernels* k) {
  k->put[kMcExact] = Members<Tier, OpExact, false>();
  k->put[kMcUp] = Members<Tier, OpUp, false>();
  k->put[kMcTrunc] = Members<Tier, OpTrunc, false, false>();
  k->put[kMcPair] = Members<Tier, OpPair, false>();
  k->average[kMcExact] = Members<Tier, OpExact, true>();
  k->average[kMcUp] = Members<Tier, OpUp, true>();
  k->average[kMcTrunc] = Members<Tier, OpTrunc, true, false>();
  k->average[kMcPair] = Members<Tier, OpPair, true>();
  // W is the last template parameter, so the planar lines have to state HasQuad as well.
  k->planarPut[kMcExact] = Members<Tier, OpExact, false, true, 8>();
  k->planarPut[kMcUp] = Members<Tier, OpUp, false, true, 8>();
  k->planarPut[kMcTrunc] = Members<Tier, OpTrunc, false, false, 8>();
  k->planarPut[kMcPair] = Members<Tier, OpPair, false, true, 8>();
  k->planarAverage[kMcExact] = Members<Tier, OpExact, true, true, 8>();
  k->planarAverage[kMcUp] = Members<Tier, OpUp, true, true, 8>();
  k->planarAverage[kMcTrunc] = Members<Tier, OpTrunc, true, false, 8>();
  k->planarAverage[kMcPair] = Members<Tier, OpPair, true, true, 8>();
}

// Adds one 8x8 residual, stored as 64 consecutive values, to its prediction and clips to 0..255:
// 250 + 20 stores 255, and 5 - 9 stores 0.
inline void AddBlock(const int16_t* residual, const uint8_t* pred, int predStride, uint8_t* dest, int stride) {
  const __m128i z = _mm_setzero_si128();
  for (int y = 0; y < 8; ++y, pred += predStride, dest += stride) {
    __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pred)), z);
    __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual + 8 * y));
    // The add must saturate: a wrapped sum would turn a large positive residual negative, and the
    // pack would store 0 instead of 255.
    __m128i v = _mm_packus_epi16(_mm_adds_epi16(p, r), z);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dest), v);
  }
}

// Two side-by-side blocks per pass: the low eight prediction bytes take left, the high eight take
// right. Neither pointer may be null, so a block without coefficients needs a block of zeros.
inline void AddPair(const int16_t* left, const int16_t* right, const uint8_t* pred, int predStride, uint8_t* dest,
                    int stride) {
  const __m128i z = _mm_setzero_si128();
  for (int y = 0; y < 8; ++y, pred += predStride, dest += stride) {
    __m128i p = Load(pred);
    __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + 8 * y));
    __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right + 8 * y));
    Store(dest, _mm_packus_epi16(_mm_adds_epi16(_mm_unpacklo_epi8(p, z), l), _mm_adds_epi16(_mm_unpackhi_epi8(p, z), r)));
  }
}

// The prediction is interleaved with a fixed row step of 16; only the destination stride varies.
inline void AddChroma(const int16_t* cb, const int16_t* cr, const uint8_t* pred, uint8_t* dest, int stride) {
  const __m128i z = _mm_setzero_si128();
  for (int y = 0; y < 8; ++y, pred += 16, dest += stride) {
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + 8 * y));
    __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + 8 * y));
    __m128i p = Load(pred);
    // Interleaving the residuals as cb0, cr0, cb1, cr1 matches the byte order of the prediction,
    // so one add serves both components.
    __m128i lo = _mm_adds_epi16(_mm_unpacklo_epi8(p, z), _mm_unpacklo_epi16(b, r));
    __m128i hi = _mm_adds_epi16(_mm_unpackhi_epi8(p, z), _mm_unpackhi_epi16(b, r));
    Store(dest, _mm_packus_epi16(lo, hi));
  }
}

}  // namespace vdec::mc_sse2
