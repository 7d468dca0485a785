// SSE2 block kernels of the 16-bit fixed-point transforms: eight lanes of
// 16 bits per register, with the same saturating additions, high-half
// multiplications and arithmetic shifts as the portable kernels. The AVX2
// tier's twins differ only in the scan order: byte shuffles and word blends
// move whole registers instead of one value at a time; they are compiled for
// that processor (three-operand forms, no register copies).
#include <emmintrin.h>
#include <smmintrin.h>
#include <tmmintrin.h>

#include "common/transpose_sse2.h"

#include <array>
#include <cstddef>
#include <utility>

#include "transform/dct_internal.h"
#include "transform/scan.h"

namespace venc::dct {

namespace {

inline __m128i C(int16_t k) { return _mm_set1_epi16(k); }
inline __m128i Add(__m128i a, __m128i b) { return _mm_adds_epi16(a, b); }
inline __m128i Sub(__m128i a, __m128i b) { return _mm_subs_epi16(a, b); }
inline __m128i Mul(__m128i a, int16_t k) { return _mm_mulhi_epi16(a, C(k)); }

// The butterflies and the transpose are forced inline: called through arrays
// of registers, they would otherwise pass every row through memory.
#define ORV_DCT_INLINE inline __attribute__((always_inline))

ORV_DCT_INLINE void Transpose(__m128i r[8]) { orv::TransposeWords8x8(r); }

template <bool kFirst>
ORV_DCT_INLINE void ForwardButterfly(const __m128i x[8], __m128i out[8]) {
  __m128i s07 = Add(x[0], x[7]), d07 = Sub(x[0], x[7]);
  __m128i s16 = Add(x[1], x[6]), d16 = Sub(x[1], x[6]);
  __m128i s25 = Add(x[2], x[5]), d25 = Sub(x[2], x[5]);
  __m128i s34 = Add(x[3], x[4]), d34 = Sub(x[3], x[4]);
  __m128i e0 = Add(s07, s34), e1 = Sub(s07, s34), e2 = Add(s16, s25), e3 = Sub(s16, s25);
  __m128i y0 = Add(e0, e2), y4 = Sub(e0, e2);
  __m128i g = Sub(e1, e3);
  __m128i m = _mm_slli_epi16(Mul(e3, 23170), 2);
  __m128i y2 = Mul(Add(g, m), 21406);
  __m128i y6 = Mul(Sub(g, m), 8866);
  __m128i p = Mul(Add(d07, d34), 19265);
  __m128i a3 = Sub(p, Mul(d34, 32137));
  __m128i b3 = Sub(p, Mul(d07, 6393));
  __m128i r = Mul(Add(d16, d25), 22725);
  __m128i a1 = Sub(r, Mul(d16, 18204));
  __m128i b1 = Sub(r, Mul(d25, 27244));
  __m128i y3 = Sub(a3, a1), y5 = Sub(b3, b1);
  __m128i sa = Add(a3, a1), sb = Add(b3, b1);
  __m128i h1 = Mul(Add(sa, sb), 23170);
  __m128i h7 = Mul(Sub(sa, sb), 23170);
  if (kFirst) {
    out[0] = _mm_srai_epi16(y0, 2);
    out[4] = _mm_srai_epi16(y4, 2);
    out[2] = y2;
    out[6] = y6;
    out[3] = y3;
    out[5] = y5;
    out[1] = _mm_slli_epi16(h1, 1);
    out[7] = _mm_slli_epi16(h7, 1);
  } else {
    out[0] = _mm_srai_epi16(y0, 4);
    out[4] = _mm_srai_epi16(y4, 4);
    out[2] = _mm_srai_epi16(y2, 2);
    out[6] = _mm_srai_epi16(y6, 2);
    out[3] = _mm_srai_epi16(y3, 2);
    out[5] = _mm_srai_epi16(y5, 2);
    out[1] = _mm_srai_epi16(h1, 1);
    out[7] = _mm_srai_epi16(h7, 1);
  }
}

ORV_DCT_INLINE void InverseButterfly(const __m128i X[8], __m128i y[8]) {
  __m128i p17 = Mul(Add(X[1], X[7]), 4520);
  __m128i u1 = Add(Mul(X[1], 18205), p17);
  __m128i u7 = Sub(p17, Mul(X[7], 27246));
  __m128i p35 = Mul(Add(X[3], X[5]), 19266);
  __m128i u3 = Sub(p35, Mul(X[3], 32138));
  __m128i u5 = Sub(p35, Mul(X[5], 6393));
  __m128i b0 = Add(u1, u5), b3 = Add(u3, u7);
  __m128i q = Sub(u1, u5), w = Sub(u7, u3);
  __m128i m1 = _mm_slli_epi16(Mul(Add(q, w), 23170), 1);
  __m128i m2 = _mm_slli_epi16(Mul(Sub(q, w), 23170), 1);
  __m128i z0 = _mm_srai_epi16(X[0], 2), z4 = _mm_srai_epi16(X[4], 2);
  __m128i a0 = Add(z0, z4), a1 = Sub(z0, z4);
  __m128i p26 = Mul(Add(X[2], X[6]), 8867);
  __m128i c2 = Add(Mul(X[2], 12540), p26);
  __m128i c6 = Sub(p26, Mul(X[6], 30274));
  __m128i t0 = Add(a0, c2), t3 = Sub(a0, c2), t1 = Add(a1, c6), t2 = Sub(a1, c6);
  y[0] = Add(t0, b0);
  y[7] = Sub(t0, b0);
  y[1] = Add(t1, m1);
  y[6] = Sub(t1, m1);
  y[2] = Add(t2, m2);
  y[5] = Sub(t2, m2);
  y[3] = Add(t3, b3);
  y[4] = Sub(t3, b3);
}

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

// A block of zero coefficients transforms to zero samples (the rounding
// term alone never reaches a sample): those blocks, every block a
// reconstruction leaves uncoded, only store zeros.
ORV_DCT_INLINE bool AllZero(const __m128i s[8]) {
  const __m128i any = _mm_or_si128(_mm_or_si128(_mm_or_si128(s[0], s[1]), _mm_or_si128(s[2], s[3])),
                                   _mm_or_si128(_mm_or_si128(s[4], s[5]), _mm_or_si128(s[6], s[7])));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF;
}

template <int kPlace>
ORV_DCT_INLINE void StoreRows(int16_t* dst, const __m128i y[8]) {
  int16_t* rows[8];
  if (kPlace == 0) FrameRows(dst, rows);
  else FieldRows(dst + (kPlace == 2 ? 8 : 0), rows);
  for (int r = 0; r < 8; ++r) _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[r]), y[r]);
}

template <int kPlace>
ORV_DCT_INLINE void StoreZeroRows(int16_t* dst) {
  const __m128i z[8] = {};
  StoreRows<kPlace>(dst, z);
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

// --- scan order by byte shuffles (the AVX2 tier) ---------------------------

// The lanes between the passes: a butterfly works lane by lane, so the
// transpose may leave the rows (forward: vertical frequencies; inverse:
// the intermediate rows) in any lane order, at no cost: it only renames the
// registers it starts (inverse: ends) with. Each scan gets the order that
// leaves the most words of the scan permutation in their lane.
constexpr int kLaneOfRow[2][8] = {{6, 5, 4, 0, 7, 3, 2, 1},   // zigzag
                                  {4, 5, 2, 3, 6, 7, 0, 1}};  // alternate
constexpr int RowOfLane(bool alt, int lane) {
  int row = 0;
  for (int v = 0; v < 8; ++v) row = kLaneOfRow[alt][v] == lane ? v : row;
  return row;
}

constexpr std::array<int16_t, 8> DcRounding(bool alt) {
  std::array<int16_t, 8> words{};
  words[size_t(kLaneOfRow[alt][0])] = 64;
  return words;
}

// One step of a permutation of 64 words held in eight registers: the words
// of register `in` that land in register `out` (lanes `lanes`), moved by
// pshufb's control bytes unless every one keeps its lane (`direct`). The
// first step of a register sets it, the others blend into it.
struct WordShuffle {
  int out, in;
  bool direct, first;
  uint8_t lanes;
  uint8_t control[16];
};

// Source word (8 register + lane) of every destination word: the forward
// kernels gather the scan order from the transposed block (word i from
// TransposedPos(i)); the inverse ones put scan position i back at
// TransposedPos(i).
constexpr int TransposedPos(bool alt, int i) {
  const int r = (alt ? kAlternateScan : kZigzagScan)[i];
  return (r & 7) * 8 + kLaneOfRow[alt][r >> 3];
}
constexpr std::array<int, 64> Sources(bool alt, bool inverse) {
  std::array<int, 64> from{};
  for (int i = 0; i < 64; ++i) {
    if (inverse) from[TransposedPos(alt, i)] = i;
    else from[i] = TransposedPos(alt, i);
  }
  return from;
}
constexpr size_t ShuffleCount(bool alt, bool inverse) {
  const std::array<int, 64> from = Sources(alt, inverse);
  size_t n = 0;
  for (int out = 0; out < 8; ++out)
    for (int in = 0; in < 8; ++in) {
      bool used = false;
      for (int l = 0; l < 8; ++l) used = used || from[8 * out + l] / 8 == in;
      n += used ? 1 : 0;
    }
  return n;
}
template <bool kAlt, bool kInverse>
constexpr auto MakeShuffles() {
  const std::array<int, 64> from = Sources(kAlt, kInverse);
  std::array<WordShuffle, ShuffleCount(kAlt, kInverse)> plan{};
  size_t n = 0;
  for (int out = 0; out < 8; ++out) {
    bool first = true;
    for (int in = 0; in < 8; ++in) {
      WordShuffle w{out, in, true, first, 0, {}};
      for (int l = 0; l < 8; ++l) {
        const int f = from[8 * out + l];
        const bool here = f / 8 == in;
        w.control[2 * l] = here ? uint8_t(2 * (f % 8)) : uint8_t(0x80);
        w.control[2 * l + 1] = here ? uint8_t(2 * (f % 8) + 1) : uint8_t(0x80);
        w.lanes = uint8_t(w.lanes | (here ? 1 << l : 0));
        w.direct = w.direct && (!here || f % 8 == l);
      }
      if (w.lanes != 0) {
        plan[n++] = w;
        first = false;
      }
    }
  }
  return plan;
}
template <bool kAlt, bool kInverse>
constexpr auto kShuffles = MakeShuffles<kAlt, kInverse>();

template <bool kAlt, bool kInverse, size_t I>
__attribute__((target("avx2"))) ORV_DCT_INLINE void PermuteStep(const __m128i in[8], __m128i out[8]) {
  constexpr WordShuffle w = kShuffles<kAlt, kInverse>[I];
  __m128i v = in[w.in];
  if constexpr (!w.direct) v = _mm_shuffle_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(w.control)));
  if constexpr (w.first) out[w.out] = v;
  else out[w.out] = _mm_blend_epi16(out[w.out], v, w.lanes);
}
template <bool kAlt, bool kInverse, size_t... I>
__attribute__((target("avx2"))) ORV_DCT_INLINE void PermuteWith(const __m128i in[8], __m128i out[8],
                                                                std::index_sequence<I...>) {
  (PermuteStep<kAlt, kInverse, I>(in, out), ...);
}
template <bool kAlt, bool kInverse>
__attribute__((target("avx2"))) ORV_DCT_INLINE void Permute(const __m128i in[8], __m128i out[8]) {
  PermuteWith<kAlt, kInverse>(in, out, std::make_index_sequence<kShuffles<kAlt, kInverse>.size()>());
}

template <bool kField, bool kAlt>
__attribute__((target("avx2"))) void FdctShuffled(const int16_t* src, int16_t* dst) {
  const int16_t* rows[8];
  if (kField) FieldRows(src, rows);
  else FrameRows(src, rows);
  __m128i x[8], t[8], r[8];
  for (int j = 0; j < 8; ++j)
    x[j] = _mm_slli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[j])), 3);
  ForwardButterfly<true>(x, t);  // t[v], lane u
  for (int l = 0; l < 8; ++l) r[l] = t[RowOfLane(kAlt, l)];
  Transpose(r);                  // r[u], lane kLaneOfRow[v]
  ForwardButterfly<false>(r, x);  // x[u], lane kLaneOfRow[v] = F(v, u)
  Permute<kAlt, false>(x, t);
  for (int j = 0; j < 8; ++j) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 8 * j), t[j]);
}

template <int kPlace, bool kAlt>
__attribute__((target("avx2"))) void IdctShuffled(const int16_t* src, int16_t* dst) {
  __m128i s[8], X[8], y[8];
  for (int j = 0; j < 8; ++j) s[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 8 * j));
  if (AllZero(s)) return StoreZeroRows<kPlace>(dst);
  Permute<kAlt, true>(s, X);  // X[u], lane kLaneOfRow[v] = F(v, u)
  for (int k = 0; k < 8; ++k) X[k] = _mm_slli_epi16(X[k], 4);  // x 16, wrapping
  // The rounding term of the DC, in the lane its row was given.
  alignas(16) static constexpr std::array<int16_t, 8> kRounding = DcRounding(kAlt);
  X[0] = _mm_adds_epi16(X[0], _mm_load_si128(reinterpret_cast<const __m128i*>(kRounding.data())));
  InverseButterfly(X, y);  // y[x], lane kLaneOfRow[v] = intermediate (v, x)
  Transpose(y);            // y[kLaneOfRow[v]], lane x = intermediate row v
  for (int v = 0; v < 8; ++v) s[v] = y[kLaneOfRow[kAlt][v]];
  InverseButterfly(s, X);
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

void InstallAvx2TransformKernels(TransformKernels* k) {
  k->fdctBlockZigzag = FdctShuffled<false, false>;
  k->fdctBlockAlt = FdctShuffled<false, true>;
  k->fdctFieldBlockZigzag = FdctShuffled<true, false>;
  k->fdctFieldBlockAlt = FdctShuffled<true, true>;
  k->idctBlockZigzag = IdctShuffled<0, false>;
  k->idctBlockAlt = IdctShuffled<0, true>;
  k->idctFieldEvenZigzag = IdctShuffled<1, false>;
  k->idctFieldOddZigzag = IdctShuffled<2, false>;
  k->idctFieldEvenAlt = IdctShuffled<1, true>;
  k->idctFieldOddAlt = IdctShuffled<2, true>;
}

}  // namespace venc::dct
