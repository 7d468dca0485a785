// Forward DCT kernels, SSE2: the eight rows of a block in eight registers,
// the first pass on all eight columns at once, one 8x8 transpose, the
// second pass on all eight frequency rows at once (register u then holds
// frequency u of rows v = 0..7), and the alternate scan gathered from
// those registers by dword shuffles: every run of the scan that stays
// within words 0..47 takes pairs of vertically adjacent coefficients.
#include <cstring>

#include "common/transpose_sse2.h"
#include "realtime/kernels/kernels_internal.h"
#include "realtime/kernels/lanes_sse2.h"

namespace rtvenc {

namespace {

using dct::Prune;
using dct::ShuffleDwords;
using dct::Source;

template <Source S, typename W>
inline __m128i LoadRow(const void* source, int y, W width) {
  const uint8_t* bytes = static_cast<const uint8_t*>(source);
  const int16_t* words = static_cast<const int16_t*>(source);
  __m128i v;
  if constexpr (S == Source::kLuma) {
    v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + y * 2 * int(width))),
                          _mm_setzero_si128());
  } else if constexpr (S == Source::kCb || S == Source::kCr) {
    const __m128i pairs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + y * int(width)));
    v = S == Source::kCb ? _mm_and_si128(pairs, _mm_set1_epi16(0x00FF)) : _mm_srli_epi16(pairs, 8);
  } else if constexpr (S == Source::kResidualY) {
    v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + (y & 3) * 16 + (y >> 2) * 128));
  } else {
    v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + y * 8));
  }
  return _mm_slli_epi16(v, 3);
}

inline void Store(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Words 0..47 of the alternate scan from the frequency registers u[0..7]
// (lane v of u[k] is coefficient (v, k)). In dwords (word pairs 2i, 2i+1):
//   0-3   u0.0  u0.1  u1.0  u2.0      4-7   u1.1  u0.2  u0.3  u1.3'
//   8-11  u1.2' u2.1' u3.0  u4.0      12-15 u3.1  u2.2  u2.3  u3.2
//   16-19 u3.3  u4.1  u5.0  u6.0      20-23 u5.1  u4.2  u4.3  u5.2
// where ' marks a dword whose two words are swapped (the scan runs upward
// there).
template <Prune P>
inline void StoreScan(const __m128i* u, int16_t* dst) {
  const __m128i u1s = _mm_shufflehi_epi16(u[1], _MM_SHUFFLE(2, 3, 0, 1));
  const __m128i u2s = _mm_shufflelo_epi16(u[2], _MM_SHUFFLE(2, 3, 0, 1));
  const __m128i u4 = P == Prune::kResidual ? _mm_setzero_si128() : u[4];
  Store(dst, ShuffleDwords<0, 1, 0, 1>(u[0], _mm_unpacklo_epi32(u[1], u[2])));
  Store(dst + 8, ShuffleDwords<0, 1, 2, 3>(_mm_unpacklo_epi32(_mm_srli_si128(u[1], 4), _mm_srli_si128(u[0], 8)),
                                           _mm_unpackhi_epi32(u[0], u1s)));
  const __m128i a = _mm_unpacklo_epi32(_mm_shuffle_epi32(u1s, _MM_SHUFFLE(3, 3, 3, 2)),
                                       _mm_shuffle_epi32(u2s, _MM_SHUFFLE(3, 3, 3, 1)));
  Store(dst + 16, ShuffleDwords<0, 1, 0, 1>(a, _mm_unpacklo_epi32(u[3], u4)));
  Store(dst + 24, _mm_shuffle_epi32(_mm_unpacklo_epi32(_mm_srli_si128(u[3], 4), _mm_srli_si128(u[2], 8)),
                                    _MM_SHUFFLE(2, 3, 1, 0)));
  const __m128i r4 = ShuffleDwords<0, 1, 0, 1>(_mm_unpacklo_epi32(_mm_srli_si128(u[3], 12), _mm_srli_si128(u4, 4)),
                                               _mm_unpacklo_epi32(u[5], u[6]));
  if constexpr (P == Prune::kResidual) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 32), r4);
    return;
  }
  Store(dst + 32, r4);
  const __m128i r5 = _mm_shuffle_epi32(_mm_unpacklo_epi32(_mm_srli_si128(u[5], 4), _mm_srli_si128(u[4], 8)),
                                       _MM_SHUFFLE(2, 3, 1, 0));
  if constexpr (P == Prune::kLuma) {
    const int32_t first = _mm_cvtsi128_si32(r5);
    std::memcpy(dst + 40, &first, 4);
  } else {
    Store(dst + 40, r5);
  }
}

struct Sse2 {
  template <Source S, bool SetA, Prune P, typename W>
  static void Transform(const void* source, int16_t* dst, W width) {
    const dct::FdctConstants& k = SetA ? dct::kFdctSetA : dct::kFdctSetB;
    __m128i rows[8], t[8];
    for (int y = 0; y < 8; ++y) rows[y] = LoadRow<S>(source, y, width);
    dct::ForwardStage<dct::Sse2, false>(rows, t, k);
    orv::TransposeWords8x8(t);
    __m128i u[8];
    dct::ForwardStage<dct::Sse2, true>(t, u, k);
    StoreScan<P>(u, dst);
  }
};

}  // namespace

void InstallSse2FdctKernels(FdctKernels* k) { FillFdctKernels<Sse2>(k); }

}  // namespace rtvenc
