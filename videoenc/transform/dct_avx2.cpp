// The AVX2 tier's block kernels of the 16-bit fixed-point transforms: the
// SSE2 kernels' butterflies (dct_sse2.h) with the scan order taken by byte
// shuffles and word blends that move whole registers instead of one value
// at a time, compiled for that processor (three-operand forms, no register
// copies).
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <utility>

#include "transform/dct_internal.h"
#include "transform/dct_sse2.h"
#include "transform/scan.h"

namespace venc::dct {

using namespace sse2;

namespace {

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

}  // namespace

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
