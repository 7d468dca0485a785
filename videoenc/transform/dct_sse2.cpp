// SSE2 block kernels of the 16-bit fixed-point transforms: eight lanes of
// 16 bits per register, with the same saturating additions, high-half
// multiplications and arithmetic shifts as the portable kernels (the
// butterflies in dct_sse2.h, shared with the AVX2 tier's twins in
// dct_avx2.cpp); and of the integer transforms, in 32-bit lanes.
#include <emmintrin.h>

#include <array>
#include <cstddef>
#include <utility>

#include "transform/dct_internal.h"
#include "transform/dct_sse2.h"
#include "transform/scan.h"

namespace venc::dct {

using namespace sse2;

namespace {

// Position in a transposed block of each scan position: 8 u + v for the
// coefficient F(v, u) at scan position i.
struct TransposedScan {
  uint8_t zigzag[64], alternate[64];
  TransposedScan() {
    for (int i = 0; i < 64; ++i) {
      zigzag[i] = static_cast<uint8_t>((kZigzagScan[i] & 7) * 8 + (kZigzagScan[i] >> 3));
      alternate[i] = static_cast<uint8_t>((kAlternateScan[i] & 7) * 8 + (kAlternateScan[i] >> 3));
    }
  }
};
const TransposedScan kTransposed;

template <bool kField, bool kAlt>
void FdctSse2(const int16_t* src, int16_t* dst) {
  const int16_t* rows[8];
  if (kField) FieldRows(src, rows);
  else FrameRows(src, rows);
  __m128i x[8], t[8];
  for (int r = 0; r < 8; ++r)
    x[r] = _mm_slli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r])), 3);
  ForwardButterfly<true>(x, t);
  Transpose(t);
  ForwardButterfly<false>(t, x);  // x[u], lane v = F(v, u)
  alignas(16) int16_t g[64];
  for (int u = 0; u < 8; ++u) _mm_store_si128(reinterpret_cast<__m128i*>(g + 8 * u), x[u]);
  const uint8_t* pos = kAlt ? kTransposed.alternate : kTransposed.zigzag;
  for (int i = 0; i < 64; ++i) dst[i] = g[pos[i]];
}

template <int kPlace, bool kAlt>
void IdctSse2(const int16_t* src, int16_t* dst) {
  {
    __m128i s[8];
    for (int j = 0; j < 8; ++j) s[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 8 * j));
    if (AllZero(s)) return StoreZeroRows<kPlace>(dst);
  }
  alignas(16) int16_t g[64];
  const uint8_t* pos = kAlt ? kTransposed.alternate : kTransposed.zigzag;
  for (int i = 0; i < 64; ++i) g[pos[i]] = Wrap(src[i] * 16);
  g[0] = Sat(g[0] + 64);
  __m128i X[8], y[8];
  for (int k = 0; k < 8; ++k) X[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(g + 8 * k));
  InverseButterfly(X, y);  // y[x], lane v = intermediate (v, x)
  Transpose(y);            // y[r], lane x
  InverseButterfly(y, X);
  for (int r = 0; r < 8; ++r) X[r] = _mm_srai_epi16(X[r], 3);
  StoreRows<kPlace>(dst, X);
}

// The integer transforms: 32-bit lanes, products taken modulo 2^32 as the
// portable code's wrapping arithmetic does.

// Low 32 bits of a x k in each lane.
inline __m128i Mul32(__m128i a, int32_t k) {
  __m128i kk = _mm_set1_epi32(k);
  __m128i p02 = _mm_mul_epu32(a, kk);
  __m128i p13 = _mm_mul_epu32(_mm_srli_epi64(a, 32), kk);
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(p02, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(p13, _MM_SHUFFLE(0, 0, 2, 0)));
}

// Sum over j of m[j] x in[j], modulo 2^32.
inline __m128i Dot(const __m128i in[8], const int32_t m[8]) {
  __m128i sum = Mul32(in[0], m[0]);
  for (int j = 1; j < 8; ++j) sum = _mm_add_epi32(sum, Mul32(in[j], m[j]));
  return sum;
}

inline __m128i WidenLo(__m128i x) { return _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16); }
inline __m128i WidenHi(__m128i x) { return _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16); }
// The low 16 bits of each 32-bit lane of lo and hi, as eight 16-bit lanes.
inline __m128i Narrow(__m128i lo, __m128i hi) {
  lo = _mm_srai_epi32(_mm_slli_epi32(lo, 16), 16);
  hi = _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16);
  return _mm_packs_epi32(lo, hi);
}
inline __m128i Round(__m128i v, int32_t round, int shift) {
  return _mm_srai_epi32(_mm_add_epi32(v, _mm_set1_epi32(round)), shift);
}

void Transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
  __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(t0, t1);
  b = _mm_unpackhi_epi64(t0, t1);
  c = _mm_unpacklo_epi64(t2, t3);
  d = _mm_unpackhi_epi64(t2, t3);
}

// An 8 x 8 block of 32-bit values: lo[i] holds lanes 0-3 of vector i, hi[i]
// lanes 4-7. Transposed in place.
void Transpose32(__m128i lo[8], __m128i hi[8]) {
  Transpose4(lo[0], lo[1], lo[2], lo[3]);
  Transpose4(hi[4], hi[5], hi[6], hi[7]);
  Transpose4(hi[0], hi[1], hi[2], hi[3]);
  Transpose4(lo[4], lo[5], lo[6], lo[7]);
  for (int i = 0; i < 4; ++i) std::swap(hi[i], lo[i + 4]);
}

// Coefficients of the forward 1-D transform: output k = sum of m[k][j] x[j]
// (outputs 0 and 4 of the column pass are further scaled by 4096).
constexpr int32_t kForward[8][8] = {
    {1, 1, 1, 1, 1, 1, 1, 1},
    {5681, 4816, 3218, 1130, -1130, -3218, -4816, -5681},
    {5352, 2217, -2217, -5352, -5352, -2217, 2217, 5352},
    {4816, -1130, -5681, -3218, 3218, 5681, 1130, -4816},
    {1, -1, -1, 1, 1, -1, -1, 1},
    {3218, -5681, 1130, 4816, -4816, -1130, 5681, -3218},
    {2217, -5352, 5352, -2217, -2217, 5352, -5352, 2217},
    {1130, -3218, 4816, -5681, 5681, -4816, 3218, -1130}};

// Coefficients of the inverse 1-D transform: output y = sum of m[y][k] X[k].
constexpr int32_t kInverse[8][8] = {
    {4096, 5681, 5352, 4816, 4096, 3218, 2217, 1130},
    {4096, 4816, 2217, -1130, -4096, -5681, -5352, -3218},
    {4096, 3218, -2217, -5681, -4096, 1130, 5352, 4816},
    {4096, 1130, -5352, -3218, 4096, 4816, -2217, -5681},
    {4096, -1130, -5352, 3218, 4096, -4816, -2217, 5681},
    {4096, -3218, -2217, 5681, -4096, -1130, 5352, -4816},
    {4096, -4816, 2217, 1130, -4096, 5681, -5352, 3218},
    {4096, -5681, 5352, -4816, 4096, -3218, 2217, -1130}};

template <bool kField, bool kAlt>
void FdctIntSse2(const int16_t* src, int16_t* dst) {
  const int16_t* rows[8];
  if (kField) FieldRows(src, rows);
  else FrameRows(src, rows);
  __m128i x[8];
  for (int r = 0; r < 8; ++r) x[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r]));
  Transpose(x);  // x[j], lane r = sample (r, j)
  __m128i xl[8], xh[8];
  for (int j = 0; j < 8; ++j) {
    xl[j] = WidenLo(x[j]);
    xh[j] = WidenHi(x[j]);
  }
  // Row pass: rl[k], rh[k], lane r = R_k of row r.
  __m128i rl[8], rh[8];
  for (int k = 0; k < 8; ++k) {
    rl[k] = Dot(xl, kForward[k]);
    rh[k] = Dot(xh, kForward[k]);
    if (k != 0 && k != 4) {
      rl[k] = Round(rl[k], 2048, 12);
      rh[k] = Round(rh[k], 2048, 12);
    }
  }
  Transpose32(rl, rh);  // rl[r], rh[r], lane u = R_u of row r
  // Column pass: F(v, u) in lane u.
  alignas(16) int16_t f[64];
  for (int v = 0; v < 8; ++v) {
    __m128i lo = Dot(rl, kForward[v]), hi = Dot(rh, kForward[v]);
    if (v == 0 || v == 4) {
      lo = _mm_slli_epi32(lo, 12);
      hi = _mm_slli_epi32(hi, 12);
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(f + 8 * v), Narrow(Round(lo, 16384, 15), Round(hi, 16384, 15)));
  }
  const uint8_t* scan = ScanOrder(kAlt);
  for (int i = 0; i < 64; ++i) dst[i] = f[scan[i]];
}

template <int kPlace, bool kAlt>
void IdctIntSse2(const int16_t* src, int16_t* dst) {
  alignas(16) int16_t f[64];
  const uint8_t* scan = ScanOrder(kAlt);
  for (int i = 0; i < 64; ++i) f[scan[i]] = src[i];
  // Column pass: lanes u, inputs the rows F(v, .) of the block.
  __m128i fl[8], fh[8];
  for (int v = 0; v < 8; ++v) {
    __m128i row = _mm_load_si128(reinterpret_cast<const __m128i*>(f + 8 * v));
    fl[v] = WidenLo(row);
    fh[v] = WidenHi(row);
  }
  __m128i mid[8];  // mid[r], lane u: the intermediate block's row r
  for (int r = 0; r < 8; ++r)
    mid[r] = Narrow(Round(Dot(fl, kInverse[r]), 2048, 12), Round(Dot(fh, kInverse[r]), 2048, 12));
  // Row pass: lanes r, inputs the intermediate columns.
  Transpose(mid);  // mid[k], lane r = intermediate (r, k)
  __m128i ml[8], mh[8];
  for (int k = 0; k < 8; ++k) {
    ml[k] = WidenLo(mid[k]);
    mh[k] = WidenHi(mid[k]);
  }
  __m128i out[8];  // out[x], lane r = sample (r, x)
  for (int x = 0; x < 8; ++x)
    out[x] = Narrow(Round(Dot(ml, kInverse[x]), 16384, 15), Round(Dot(mh, kInverse[x]), 16384, 15));
  Transpose(out);  // out[r], lane x
  int16_t* rows[8];
  if (kPlace == 0) FrameRows(dst, rows);
  else FieldRows(dst + (kPlace == 2 ? 8 : 0), rows);
  for (int r = 0; r < 8; ++r) _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[r]), out[r]);
}

}  // namespace

void InstallSse2TransformKernels(TransformKernels* k) {
  k->fdctBlockZigzag = FdctSse2<false, false>;
  k->fdctBlockAlt = FdctSse2<false, true>;
  k->fdctFieldBlockZigzag = FdctSse2<true, false>;
  k->fdctFieldBlockAlt = FdctSse2<true, true>;
  k->idctBlockZigzag = IdctSse2<0, false>;
  k->idctBlockAlt = IdctSse2<0, true>;
  k->idctFieldEvenZigzag = IdctSse2<1, false>;
  k->idctFieldOddZigzag = IdctSse2<2, false>;
  k->idctFieldEvenAlt = IdctSse2<1, true>;
  k->idctFieldOddAlt = IdctSse2<2, true>;
  k->fdctIntZigzag = FdctIntSse2<false, false>;
  k->fdctIntAlt = FdctIntSse2<false, true>;
  k->fdctIntFieldZigzag = FdctIntSse2<true, false>;
  k->fdctIntFieldAlt = FdctIntSse2<true, true>;
  k->idctIntZigzag = IdctIntSse2<0, false>;
  k->idctIntAlt = IdctIntSse2<0, true>;
  k->idctIntFieldEvenZigzag = IdctIntSse2<1, false>;
  k->idctIntFieldOddZigzag = IdctIntSse2<2, false>;
  k->idctIntFieldEvenAlt = IdctIntSse2<1, true>;
  k->idctIntFieldOddAlt = IdctIntSse2<2, true>;
}

}  // namespace venc::dct
