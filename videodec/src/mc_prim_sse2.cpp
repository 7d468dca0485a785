// SSE2 versions of the motion-compensation primitives (16-byte rows and
// the 8-byte rows of planar chroma) and of the residual adds; bit-identical
// to the portable ones.
#include <emmintrin.h>

#include "kernels.h"

namespace vdec {

namespace {

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline __m128i Half(__m128i a) { return _mm_and_si128(_mm_srli_epi16(a, 1), _mm_set1_epi8(0x7F)); }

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
struct OpTrunc {
  static __m128i Avg(__m128i a, __m128i b) { return _mm_add_epi8(Half(a), Half(b)); }
  static __m128i Quad(__m128i a, __m128i, __m128i, __m128i) { return a; }  // unused
};
struct OpPair {
  static __m128i Avg(__m128i a, __m128i b) { return _mm_avg_epu8(a, b); }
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
template <int W>
inline void StoreRow(uint8_t* p, __m128i v) {
  if constexpr (W == 16) Store(p, v);
  else _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

template <class Op, int W, bool Average, int Case, int N>
void OneSse2(uint8_t* d, const uint8_t* s, int ds, int ss, int rows) {
  for (int y = 0; y < rows; ++y, d += ds, s += ss) {
    __m128i p;
    if constexpr (Case == 0) p = LoadRow<W>(s);
    else if constexpr (Case == 1) p = Op::Avg(LoadRow<W>(s), LoadRow<W>(s + ss));
    else p = Op::Quad(LoadRow<W>(s), LoadRow<W>(s + N), LoadRow<W>(s + ss), LoadRow<W>(s + ss + N));
    if (Average) p = Op::Avg(p, LoadRow<W>(d));
    StoreRow<W>(d, p);
  }
}

template <class Op, int W, bool Average>
void TwoSse2(uint8_t* d, const uint8_t* a, const uint8_t* b, int ds, int ss, int rows) {
  for (int y = 0; y < rows; ++y, d += ds, a += ss, b += ss) {
    __m128i p = Op::Avg(LoadRow<W>(a), LoadRow<W>(b));
    if (Average) p = Op::Avg(p, LoadRow<W>(d));
    StoreRow<W>(d, p);
  }
}

template <class Op, int W, bool Average, int Case, int N>
VDEC_AVX2_TWIN void OneAvx2(uint8_t* d, const uint8_t* s, int ds, int ss, int rows) {
  OneSse2<Op, W, Average, Case, N>(d, s, ds, ss, rows);
}

template <class Op, int W, bool Average>
VDEC_AVX2_TWIN void TwoAvx2(uint8_t* d, const uint8_t* a, const uint8_t* b, int ds, int ss, int rows) {
  TwoSse2<Op, W, Average>(d, a, b, ds, ss, rows);
}

template <bool Avx2, class Op, int W, bool Average, int Case, int N>
constexpr McOneFn One() {
  if constexpr (Avx2) return OneAvx2<Op, W, Average, Case, N>;
  else return OneSse2<Op, W, Average, Case, N>;
}

template <bool Avx2, class Op, bool Average, bool HasQuad = true, int W = 16>
McMembers Members() {
  McMembers m{};
  m.copy = One<Avx2, Op, W, Average, 0, 1>();
  m.vertical = One<Avx2, Op, W, Average, 1, 1>();
  if (HasQuad) {
    m.fourPoint1 = One<Avx2, Op, W, Average, 2, 1>();
    m.fourPoint2 = One<Avx2, Op, W, Average, 2, 2>();
  }
  if constexpr (Avx2) m.twoPoint = TwoAvx2<Op, W, Average>;
  else m.twoPoint = TwoSse2<Op, W, Average>;
  return m;
}

// The put and average members of every family, 16-byte rows and planar.
template <bool Avx2>
void FillMembers(McKernels* k) {
  k->put[kMcExact] = Members<Avx2, OpExact, false>();
  k->put[kMcUp] = Members<Avx2, OpUp, false>();
  k->put[kMcTrunc] = Members<Avx2, OpTrunc, false, false>();
  k->put[kMcPair] = Members<Avx2, OpPair, false>();
  k->average[kMcExact] = Members<Avx2, OpExact, true>();
  k->average[kMcUp] = Members<Avx2, OpUp, true>();
  k->average[kMcTrunc] = Members<Avx2, OpTrunc, true, false>();
  k->average[kMcPair] = Members<Avx2, OpPair, true>();
  k->planarPut[kMcExact] = Members<Avx2, OpExact, false, true, 8>();
  k->planarPut[kMcUp] = Members<Avx2, OpUp, false, true, 8>();
  k->planarPut[kMcTrunc] = Members<Avx2, OpTrunc, false, false, 8>();
  k->planarPut[kMcPair] = Members<Avx2, OpPair, false, true, 8>();
  k->planarAverage[kMcExact] = Members<Avx2, OpExact, true, true, 8>();
  k->planarAverage[kMcUp] = Members<Avx2, OpUp, true, true, 8>();
  k->planarAverage[kMcTrunc] = Members<Avx2, OpTrunc, true, false, 8>();
  k->planarAverage[kMcPair] = Members<Avx2, OpPair, true, true, 8>();
}

}  // namespace

void InitMcKernelsSse2(McKernels* k) {
  FillMembers<false>(k);
  InitMcPhaseKernelsSse2(k);
}

void InitMcKernelsAvx2(McKernels* k) { FillMembers<true>(k); }

void AddBlockSse2(const int16_t* residual, const uint8_t* pred, int predStride, uint8_t* dest, int stride) {
  const __m128i z = _mm_setzero_si128();
  for (int y = 0; y < 8; ++y, pred += predStride, dest += stride) {
    __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pred)), z);
    __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual + 8 * y));
    __m128i v = _mm_packus_epi16(_mm_adds_epi16(p, r), z);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dest), v);
  }
}

void AddPairSse2(const int16_t* left, const int16_t* right, const uint8_t* pred, int predStride, uint8_t* dest,
                 int stride) {
  const __m128i z = _mm_setzero_si128();
  for (int y = 0; y < 8; ++y, pred += predStride, dest += stride) {
    __m128i p = Load(pred);
    __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + 8 * y));
    __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right + 8 * y));
    Store(dest, _mm_packus_epi16(_mm_adds_epi16(_mm_unpacklo_epi8(p, z), l), _mm_adds_epi16(_mm_unpackhi_epi8(p, z), r)));
  }
}

void AddChromaSse2(const int16_t* cb, const int16_t* cr, const uint8_t* pred, uint8_t* dest, int stride) {
  const __m128i z = _mm_setzero_si128();
  for (int y = 0; y < 8; ++y, pred += 16, dest += stride) {
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + 8 * y));
    __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + 8 * y));
    __m128i p = Load(pred);
    __m128i lo = _mm_adds_epi16(_mm_unpacklo_epi8(p, z), _mm_unpacklo_epi16(b, r));
    __m128i hi = _mm_adds_epi16(_mm_unpackhi_epi8(p, z), _mm_unpackhi_epi16(b, r));
    Store(dest, _mm_packus_epi16(lo, hi));
  }
}

VDEC_AVX2_TWIN void AddBlockAvx2(const int16_t* residual, const uint8_t* pred, int predStride, uint8_t* dest,
                                 int stride) {
  AddBlockSse2(residual, pred, predStride, dest, stride);
}
VDEC_AVX2_TWIN void AddChromaAvx2(const int16_t* cb, const int16_t* cr, const uint8_t* pred, uint8_t* dest, int stride) {
  AddChromaSse2(cb, cr, pred, dest, stride);
}
VDEC_AVX2_TWIN void AddPairAvx2(const int16_t* left, const int16_t* right, const uint8_t* pred, int predStride,
                                uint8_t* dest, int stride) {
  AddPairSse2(left, right, pred, predStride, dest, stride);
}

}  // namespace vdec
