// Inverse DCT and store kernels, SSE2: the class's coefficients gathered
// from the alternate scan into frequency registers (lane v of register u
// is coefficient (v, u)) by dword shuffles, the first pass on all eight
// frequency rows at once, one 8x8 transpose, the second pass on all eight
// columns, and each output line packed to bytes and stored with one 8-byte
// store. A class loads only the words it can use.
#include "common/transpose_sse2.h"
#include "realtime/kernels/kernels_internal.h"
#include "realtime/kernels/lanes_sse2.h"

namespace rtvenc {

namespace {

using dct::ShuffleDwords;

inline __m128i Load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i LoadLow(const int16_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// The frequency registers of a class. With L[i] the dwords 4i..4i+3 of the
// block (word pairs), the columns of the coefficient matrix are
//   u0 = L0.0 L0.1 L1.1 L1.2     u1 = L0.2 L1.0 L2.0' L1.3'
//   u2 = L0.3 L2.1' L3.1 L3.2    u3 = L2.2 L3.0 L3.3 L4.0
//   u4 = L2.3 L4.1 L5.1 L5.2     u5 = L4.2 L5.0 L5.3 L6.0
//   u6 = L4.3 L6.1 L7.0 L7.1     u7 = L6.2 L6.3 L7.2 L7.3
// (' : the dword's two words swapped). Full drops dwords 2 and 3 of u4..u7
// (v >= 4 with u >= 4), Four all of u4..u7, Single keeps words 0..7.
template <IdctClass C>
inline void Gather(const int16_t* c, __m128i* u) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i l0 = Load(c);
  if constexpr (C == kIdctSingle) {
    u[0] = _mm_unpacklo_epi64(l0, zero);
    u[1] = _mm_srli_si128(_mm_slli_si128(l0, 4), 12);
    u[2] = _mm_srli_si128(l0, 12);
    for (int i = 3; i < 8; ++i) u[i] = zero;
    return;
  }
  const __m128i l1 = Load(c + 8), l2 = Load(c + 16), l3 = Load(c + 24);
  const __m128i l4 = C == kIdctFour ? LoadLow(c + 32) : Load(c + 32);
  u[0] = ShuffleDwords<0, 1, 1, 2>(l0, l1);
  const __m128i u1 = ShuffleDwords<0, 1, 0, 1>(_mm_unpacklo_epi32(_mm_srli_si128(l0, 8), l1),
                                               _mm_unpacklo_epi32(l2, _mm_srli_si128(l1, 12)));
  u[1] = _mm_shufflehi_epi16(u1, _MM_SHUFFLE(2, 3, 0, 1));
  const __m128i u2 = ShuffleDwords<0, 1, 1, 2>(_mm_unpacklo_epi32(_mm_srli_si128(l0, 12), _mm_srli_si128(l2, 4)), l3);
  u[2] = _mm_shufflelo_epi16(u2, _MM_SHUFFLE(2, 3, 1, 0));
  u[3] = ShuffleDwords<0, 1, 0, 1>(_mm_unpacklo_epi32(_mm_srli_si128(l2, 8), l3),
                                   _mm_unpacklo_epi32(_mm_srli_si128(l3, 12), l4));
  if constexpr (C == kIdctFour) {
    for (int i = 4; i < 8; ++i) u[i] = zero;
    return;
  }
  // Full: words 0..55; dwords 2 and 3 of u4..u7 are left at 0.
  const __m128i l5 = Load(c + 40), l6 = Load(c + 48);
  u[4] = _mm_unpacklo_epi64(_mm_unpacklo_epi32(_mm_srli_si128(l2, 12), _mm_srli_si128(l4, 4)), zero);
  u[5] = _mm_unpacklo_epi64(_mm_unpacklo_epi32(_mm_srli_si128(l4, 8), l5), zero);
  u[6] = _mm_unpacklo_epi64(_mm_unpacklo_epi32(_mm_srli_si128(l4, 12), _mm_srli_si128(l6, 4)), zero);
  u[7] = _mm_srli_si128(l6, 8);
}

struct Sse2 {
  template <IdctClass C, bool Luma, typename W>
  static void Store(const int16_t* coefficients, uint8_t* dst, W width) {
    __m128i u[8], h[8], o[8];
    Gather<C>(coefficients, u);
    for (int i = 0; i < 8; ++i) u[i] = _mm_slli_epi16(u[i], 4);
    u[0] = _mm_adds_epi16(u[0], _mm_cvtsi32_si128(dct::kIdctRounding));
    dct::InverseStage<dct::Sse2>(u, h);
    orv::TransposeWords8x8(h);
    dct::InverseStage<dct::Sse2>(h, o);
    const int step = Luma ? 2 * int(width) : int(width) / 2;
    for (int y = 0; y < 8; ++y) {
      const __m128i s = _mm_srai_epi16(o[y], 3);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * step), _mm_packus_epi16(s, s));
    }
  }
};

}  // namespace

void InstallSse2IdctKernels(IdctKernels* k) { FillIdctKernels<Sse2>(k); }

}  // namespace rtvenc
