// Reduced-size inverse transforms with SSE2, bit for bit the portable ones:
// the first pass runs with the vertical frequencies in the lanes, a word
// transpose turns the columns into lanes, and the second pass writes only
// the output rectangle.
#include <cstring>

#include "idct_ops_sse2.h"
#include "kernels.h"

namespace vdec {

namespace {

using namespace idct_sse2;

inline V LoadRow(const int16_t* b, int u) { return _mm_loadu_si128(reinterpret_cast<const V*>(b + 8 * u)); }
inline void StoreFour(int16_t* p, V v) { _mm_storel_epi64(reinterpret_cast<V*>(p), v); }
inline void StoreTwo(int16_t* p, V v) {
  const int32_t w = _mm_cvtsi128_si32(v);
  std::memcpy(p, &w, 4);
}
inline V DcBias() { return _mm_setr_epi16(64, 0, 0, 0, 0, 0, 0, 0); }

template <int S>
inline void H4(const V x[4], V b, V y[4]) {
  V x0 = Add(x[0], b);
  V a = MulHi<23170>(Add(x0, x[2])), c = MulHi<23170>(Sub(x0, x[2]));
  V d = Add(MulHi<30274>(x[1]), MulHi<12540>(x[3]));
  V e = Sub(MulHi<12540>(x[1]), MulHi<30274>(x[3]));
  y[0] = _mm_srai_epi16(Add(a, d), S);
  y[1] = _mm_srai_epi16(Add(c, e), S);
  y[2] = _mm_srai_epi16(Sub(c, e), S);
  y[3] = _mm_srai_epi16(Sub(a, d), S);
}

}  // namespace

void IdctHalfWidthSse2(int16_t* b) {
  V x[4], r[8], y[8];
  for (int u = 0; u < 4; ++u) x[u] = LoadRow(b, u);  // lanes: v
  V x0 = Add(x[0], DcBias());
  V s = _mm_srai_epi16(Add(x0, x[2]), 3), d = _mm_srai_epi16(Sub(x0, x[2]), 3);
  V c = Add(MulHi<10703>(x[1]), MulHi<4433>(x[3]));
  V e = Sub(MulHi<4433>(x[1]), MulHi<10703>(x[3]));
  r[0] = Add(s, c);
  r[1] = Add(d, e);
  r[2] = Sub(d, e);
  r[3] = Sub(s, c);
  r[4] = r[5] = r[6] = r[7] = _mm_setzero_si128();
  Transpose(r);  // r[v], lanes: x
  F8<2>(r, _mm_setzero_si128(), y);
  for (int line = 0; line < 8; ++line) StoreFour(b + 8 * line, y[line]);
}

void IdctQuarterWidthSse2(int16_t* b) {
  V r[8], y[8];
  V x0 = Add(LoadRow(b, 0), DcBias()), x1 = LoadRow(b, 1);
  r[0] = _mm_srai_epi16(MulHi<16384>(Add(x0, x1)), 1);
  r[1] = _mm_srai_epi16(MulHi<16384>(Sub(x0, x1)), 1);
  for (int i = 2; i < 8; ++i) r[i] = _mm_setzero_si128();
  Transpose(r);
  F8<2>(r, _mm_setzero_si128(), y);
  for (int line = 0; line < 8; ++line) StoreTwo(b + 8 * line, y[line]);
}

void IdctHalfSizeSse2(int16_t* b) {
  V x[4], r[8], y[4];
  for (int u = 0; u < 4; ++u) x[u] = LoadRow(b, u);
  H4<0>(x, DcBias(), r);
  r[4] = r[5] = r[6] = r[7] = _mm_setzero_si128();
  Transpose(r);
  H4<4>(r, _mm_setzero_si128(), y);
  for (int line = 0; line < 4; ++line) StoreFour(b + 8 * line, y[line]);
}

}  // namespace vdec
