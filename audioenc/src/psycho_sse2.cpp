// SSE2 twin of the psychoacoustic transform; bit-identical to PsychoFft.
//
// Eight butterflies of a stage at a time, on 16-bit lanes. Between stages
// the values live in 16-bit arrays: every stage reads only the low 16 bits
// of what the one before wrote, so only the last stage keeps the full
// 32-bit results. The sums are the saturating 16-bit adds; the rotated
// differences are multiply-adds of 16-bit pairs, whose 32-bit sums wrap
// exactly as the portable code's products do when truncated to 32 bits.
// dr*wr - di*wi takes the form dr*wr + (~di)*wi + wi (since -di = ~di + 1,
// modulo 2^32), so that no negated twiddle (-(-32768)) is needed.
#include <emmintrin.h>

#include <cstdint>

#include "psycho.h"

namespace orv::audioenc {

namespace {

// Per stage with half-width h, for every k < h: the pairs (wr, wi) and
// (wi, wr) for the multiply-adds, and wi in 32 bits. Stages with h < 8
// repeat their h twiddles across the eight lanes.
struct LaneTwiddles {
  // Stages 512 .. 8 take 1016 lanes, then eight each for 4 and 2.
  static constexpr int kLanes = 1032;
  static int Start(int h) { return h >= 8 ? 1024 - 2 * h : h == 4 ? 1016 : 1024; }
  alignas(16) int16_t wrWi[kLanes * 2];
  alignas(16) int16_t wiWr[kLanes * 2];
  alignas(16) int32_t wi[kLanes];
};

const LaneTwiddles& Twiddles() {
  static const LaneTwiddles table = [] {
    LaneTwiddles t{};
    const FftTwiddles& tw = PsychoTwiddles();
    for (int h = 512; h >= 2; h >>= 1) {
      const int32_t* wr = tw.wr + FftTwiddles::Start(h);
      const int32_t* wi = tw.wi + FftTwiddles::Start(h);
      const int lanes = h >= 8 ? h : 8;
      const int at = LaneTwiddles::Start(h);
      for (int n = 0; n < lanes; ++n) {
        const int k = n % h;
        t.wrWi[2 * (at + n)] = static_cast<int16_t>(wr[k]);
        t.wrWi[2 * (at + n) + 1] = static_cast<int16_t>(wi[k]);
        t.wiWr[2 * (at + n)] = static_cast<int16_t>(wi[k]);
        t.wiWr[2 * (at + n) + 1] = static_cast<int16_t>(wr[k]);
        t.wi[at + n] = wi[k];
      }
    }
    return t;
  }();
  return table;
}

inline __m128i Load(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }
inline void Store(void* p, __m128i v) { _mm_store_si128(static_cast<__m128i*>(p), v); }

// The low 16 bits of eight 32-bit values (two vectors), as 16-bit lanes.
inline __m128i Low16Of(__m128i a, __m128i b) {
  return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16), _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
}
// 16-bit lanes sign-extended to 32 bits: lanes 0..3, lanes 4..7.
inline __m128i WidenLo(__m128i v) { return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16); }
inline __m128i WidenHi(__m128i v) { return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16); }

// Eight butterflies: a and b of the real and imaginary parts in 16-bit
// lanes; the sums replace a, the rotated differences (x >> 15 in 32 bits,
// lanes 0..3 and 4..7) come back in the four outputs.
struct Rotated {
  __m128i re0, re1, im0, im1;
};
inline Rotated Butterfly(__m128i* ar, __m128i* ai, __m128i br, __m128i bi, const LaneTwiddles& t, int at) {
  const __m128i dr = _mm_subs_epi16(*ar, br);
  const __m128i di = _mm_subs_epi16(*ai, bi);
  *ar = _mm_adds_epi16(*ar, br);
  *ai = _mm_adds_epi16(*ai, bi);
  const __m128i notDi = _mm_xor_si128(di, _mm_set1_epi32(-1));
  const __m128i* wrWi = reinterpret_cast<const __m128i*>(t.wrWi + 2 * at);
  const __m128i* wiWr = reinterpret_cast<const __m128i*>(t.wiWr + 2 * at);
  const __m128i* wi = reinterpret_cast<const __m128i*>(t.wi + at);
  Rotated r;
  r.re0 = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(dr, notDi), Load(wrWi)), Load(wi));
  r.re1 = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(dr, notDi), Load(wrWi + 1)), Load(wi + 1));
  r.im0 = _mm_madd_epi16(_mm_unpacklo_epi16(dr, di), Load(wiWr));
  r.im1 = _mm_madd_epi16(_mm_unpackhi_epi16(dr, di), Load(wiWr + 1));
  r.re0 = _mm_srai_epi32(r.re0, 15);
  r.re1 = _mm_srai_epi32(r.re1, 15);
  r.im0 = _mm_srai_epi32(r.im0, 15);
  r.im1 = _mm_srai_epi32(r.im1, 15);
  return r;
}

// A stage with h >= 8 between 16-bit arrays.
void WideStage(int16_t* re, int16_t* im, int h, const LaneTwiddles& t) {
  const int at = LaneTwiddles::Start(h);
  for (int s = 0; s < 1024; s += 2 * h)
    for (int k = 0; k < h; k += 8) {
      __m128i ar = Load(re + s + k), ai = Load(im + s + k);
      Rotated r = Butterfly(&ar, &ai, Load(re + s + k + h), Load(im + s + k + h), t, at + k);
      Store(re + s + k, ar);
      Store(im + s + k, ai);
      Store(re + s + k + h, Low16Of(r.re0, r.re1));
      Store(im + s + k + h, Low16Of(r.im0, r.im1));
    }
}

}  // namespace

void PsychoFftSse2(int32_t* re, int32_t* im) {
  const LaneTwiddles& t = Twiddles();
  alignas(16) int16_t r16[1024], i16[1024];

  // First stage (h = 512) from the 32-bit input.
  {
    const int at = LaneTwiddles::Start(512);
    for (int k = 0; k < 512; k += 8) {
      auto low16 = [](const int32_t* p) {
        return Low16Of(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4)));
      };
      __m128i ar = low16(re + k), ai = low16(im + k);
      Rotated r = Butterfly(&ar, &ai, low16(re + k + 512), low16(im + k + 512), t, at + k);
      Store(r16 + k, ar);
      Store(i16 + k, ai);
      Store(r16 + k + 512, Low16Of(r.re0, r.re1));
      Store(i16 + k + 512, Low16Of(r.im0, r.im1));
    }
  }
  for (int h = 256; h >= 8; h >>= 1) WideStage(r16, i16, h, t);

  // h = 4: two blocks of eight per step, a = the first halves of both.
  {
    const int at = LaneTwiddles::Start(4);
    for (int s = 0; s < 1024; s += 16) {
      const __m128i r0 = Load(r16 + s), r1 = Load(r16 + s + 8);
      const __m128i i0 = Load(i16 + s), i1 = Load(i16 + s + 8);
      __m128i ar = _mm_unpacklo_epi64(r0, r1), ai = _mm_unpacklo_epi64(i0, i1);
      Rotated r = Butterfly(&ar, &ai, _mm_unpackhi_epi64(r0, r1), _mm_unpackhi_epi64(i0, i1), t, at);
      const __m128i br = Low16Of(r.re0, r.re1), bi = Low16Of(r.im0, r.im1);
      Store(r16 + s, _mm_unpacklo_epi64(ar, br));
      Store(r16 + s + 8, _mm_unpackhi_epi64(ar, br));
      Store(i16 + s, _mm_unpacklo_epi64(ai, bi));
      Store(i16 + s + 8, _mm_unpackhi_epi64(ai, bi));
    }
  }

  // h = 2, the last stage: four blocks of four per step, into the 32-bit
  // output. Pairs of 16-bit values move as 32-bit units.
  {
    const int at = LaneTwiddles::Start(2);
    auto split = [](__m128i v0, __m128i v1, __m128i* a, __m128i* b) {
      // v0 = [A B C D], v1 = [E F G H] (pairs) -> a = [A C E G], b = [B D F H].
      const __m128i x = _mm_shuffle_epi32(v0, _MM_SHUFFLE(3, 1, 2, 0));
      const __m128i y = _mm_shuffle_epi32(v1, _MM_SHUFFLE(3, 1, 2, 0));
      *a = _mm_unpacklo_epi64(x, y);
      *b = _mm_unpackhi_epi64(x, y);
    };
    // Sums (16-bit lanes) and differences (32-bit, two vectors) back to
    // blocks [a0 a1 b0 b1] in 32-bit slots.
    auto put = [](int32_t* out, __m128i sums, __m128i d0, __m128i d1) {
      const __m128i s0 = WidenLo(sums), s1 = WidenHi(sums);
      __m128i* o = reinterpret_cast<__m128i*>(out);
      _mm_storeu_si128(o, _mm_unpacklo_epi64(s0, d0));
      _mm_storeu_si128(o + 1, _mm_unpackhi_epi64(s0, d0));
      _mm_storeu_si128(o + 2, _mm_unpacklo_epi64(s1, d1));
      _mm_storeu_si128(o + 3, _mm_unpackhi_epi64(s1, d1));
    };
    for (int s = 0; s < 1024; s += 16) {
      __m128i ar, br, ai, bi;
      split(Load(r16 + s), Load(r16 + s + 8), &ar, &br);
      split(Load(i16 + s), Load(i16 + s + 8), &ai, &bi);
      Rotated r = Butterfly(&ar, &ai, br, bi, t, at);
      put(re + s, ar, r.re0, r.re1);
      put(im + s, ai, r.im0, r.im1);
    }
  }
}

}  // namespace orv::audioenc
