// SSE2 block reconstruction of the reduced-size geometries: the same results
// as the portable members, one line of 2 to 8 bytes per step (residual words
// added with signed saturation, then packed with unsigned saturation).
#include <emmintrin.h>

#include <cstring>

#include "kernels.h"
#include "recon_reduced_common.h"

namespace vdec {

namespace {

using reduced::CbOnly;
using reduced::CrOnly;
using reduced::kLineStep;
using reduced::PairLine;

// Loads and stores of N bytes (2, 4 or 8) in the low lanes.
template <int N>
inline __m128i LoadBytes(const uint8_t* p) {
  if constexpr (N == 8) return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  // Only N bytes are read, so nothing past the block's line is touched. With N == 2 the upper half
  // of v keeps the zero set here.
  int32_t v = 0;
  std::memcpy(&v, p, N);
  return _mm_cvtsi32_si128(v);
}
template <int N>
inline void StoreBytes(uint8_t* p, __m128i v) {
  // Exactly N bytes are written, since the neighbouring bytes of the line may belong to other
  // blocks.
  if constexpr (N == 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  } else {
    const int32_t w = _mm_cvtsi128_si32(v);
    std::memcpy(p, &w, N);
  }
}
inline __m128i Words(const uint8_t* bytes8) { return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes8)), _mm_setzero_si128()); }
// Widening against zero gives words of 0 to 255, which are non-negative as signed words, so signed
// residuals can be added directly.
template <int N>
inline __m128i PredWords(const uint8_t* p) {
  return _mm_unpacklo_epi8(LoadBytes<N>(p), _mm_setzero_si128());
}
// Four residual words of a block line (only the first W are used).
inline __m128i Line4(const int16_t* r) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r)); }
// Cb and Cr words of one line interleaved: Cb0 Cr0 Cb1 Cr1 ...
inline __m128i Pairs(const int16_t* cb, const int16_t* cr) {
  // A null component becomes zero words, so adding the result leaves that component's prediction
  // unchanged; CbOnly and CrOnly rely on this.
  const __m128i z = _mm_setzero_si128();
  return _mm_unpacklo_epi16(cb ? Line4(cb) : z, cr ? Line4(cr) : z);
}
// The packed result appears in both halves of the register; StoreBytes takes it from the low one.
inline __m128i Clip(__m128i words) { return _mm_packus_epi16(words, words); }

// Saturation in the add cannot change the result: 255 + 32767 stops at 32767, which still packs to
// 255, as the portable int sum does. Line4 loads four residuals even when W is 2; the store drops
// the surplus.
template <int W, bool Top>
void AddLuma(const int16_t* r, const uint8_t* p, uint8_t* d, int ps, int ds) {
  for (int j = 0; j < 8; j += kLineStep<Top>)
    StoreBytes<W>(d + j * ds, Clip(_mm_adds_epi16(PredWords<W>(p + j * ps), Line4(r + 8 * j))));
}

template <int W, bool Top>
void ChromaParts(const int16_t* cb, const int16_t* cr, const uint8_t* p, uint8_t* d, int ps, int ds) {
  // Null is tested before the line offset is added, because an offset null pointer would no longer
  // look null to Pairs.
  for (int j = 0; j < 8; j += kLineStep<Top>)
    StoreBytes<2 * W>(d + j * ds, Clip(_mm_adds_epi16(PredWords<2 * W>(p + j * ps),
                                                      Pairs(cb ? cb + 8 * j : nullptr, cr ? cr + 8 * j : nullptr))));
}
template <int W, bool Top>
void StoreLuma(const int16_t* s, uint8_t* d, int ds) {
  for (int j = 0; j < 8; j += kLineStep<Top>) StoreBytes<W>(d + j * ds, Clip(Line4(s + 8 * j)));
}
template <int W, bool Top>
void StoreChroma(const int16_t* cb, const int16_t* cr, uint8_t* d, int ds) {
  for (int j = 0; j < 8; j += kLineStep<Top>) StoreBytes<2 * W>(d + j * ds, Clip(Pairs(cb + 8 * j, cr + 8 * j)));
}

// ---- Half width and half height --------------------------------------------

// (a + b + 1) >> 1 on signed words without overflow.
inline __m128i MeanUp(__m128i a, __m128i b) {
  // Halving first keeps the sum within 16 bits; the odd bit restores the rounding. For 3 and 4: 1
  // + 2 + 1 = 4; for -3 and -2: -2 - 1 + 1 = -2.
  const __m128i odd = _mm_and_si128(_mm_or_si128(a, b), _mm_set1_epi16(1));
  return _mm_add_epi16(_mm_add_epi16(_mm_srai_epi16(a, 1), _mm_srai_epi16(b, 1)), odd);
}

// Each sum is clipped before the two are averaged, and the order matters: prediction 250 with
// residuals 20 and -20 gives 255 and 230, mean 243, not 250.
void AddLumaHalfSizeAvg(const int16_t* r, const uint8_t* p, uint8_t* d, int ps, int ds) {
  for (int j = 0; j < 4; ++j) {
    // a runs through 0, 1, 4, 5 and a + 2 through 2, 3, 6, 7, so each block line is used once.
    const int a = PairLine(j);
    const __m128i q = PredWords<4>(p + j * ps);
    StoreBytes<4>(d + j * ds, _mm_avg_epu8(Clip(_mm_adds_epi16(q, Line4(r + 8 * a))),
                                           Clip(_mm_adds_epi16(q, Line4(r + 8 * (a + 2))))));
  }
}

void AddLumaHalfSize(const int16_t* r, const uint8_t* p, uint8_t* d, int ps, int ds) {
  for (int j = 0; j < 4; ++j) StoreBytes<4>(d + j * ds, Clip(_mm_adds_epi16(PredWords<4>(p + j * ps), Line4(r + 8 * j))));
}

template <bool Pick>
void HalfSizeChroma(const int16_t* cb, const int16_t* cr, const uint8_t* p, uint8_t* d, int ps, int ds) {
  for (int j = 0; j < 4; ++j) {
    const int a = Pick ? PairLine(j) : j;
    StoreBytes<8>(d + j * ds, Clip(_mm_adds_epi16(Words(p + j * ps), Pairs(cb ? cb + 8 * a : nullptr,
                                                                           cr ? cr + 8 * a : nullptr))));
  }
}
// Here the mean is taken on signed words and clipped afterwards, unlike AddLumaHalfSizeAvg: -10
// and 20 give 5, where clipping first would give 10.
void StoreLumaHalfSizeAvg(const int16_t* s, uint8_t* d, int ds) {
  for (int j = 0; j < 4; ++j) {
    const int a = PairLine(j);
    StoreBytes<4>(d + j * ds, Clip(MeanUp(Line4(s + 8 * a), Line4(s + 8 * (a + 2)))));
  }
}

void StoreLumaHalfSize(const int16_t* s, uint8_t* d, int ds) {
  for (int j = 0; j < 4; ++j) StoreBytes<4>(d + j * ds, Clip(Line4(s + 8 * j)));
}

void StoreChromaHalfSizeAvg(const int16_t* cb, const int16_t* cr, uint8_t* d, int ds) {
  for (int j = 0; j < 4; ++j) {
    const int a = PairLine(j);
    // Both line pairs are interleaved alike, so each lane averages Cb with Cb or Cr with Cr.
    StoreBytes<8>(d + j * ds, Clip(MeanUp(Pairs(cb + 8 * a, cr + 8 * a), Pairs(cb + 8 * (a + 2), cr + 8 * (a + 2)))));
  }
}

void StoreChromaHalfSize(const int16_t* cb, const int16_t* cr, uint8_t* d, int ds) {
  for (int j = 0; j < 4; ++j) StoreBytes<8>(d + j * ds, Clip(Pairs(cb + 8 * j, cr + 8 * j)));
}

// The copy members are not assigned, so k must already hold the portable ones.
template <int W, bool Top>
void Override(ReconGeometry& k) {
  k.addLuma = AddLuma<W, Top>;
  k.addChroma = ChromaParts<W, Top>;
  k.addCb = CbOnly<ChromaParts<W, Top>>;
  k.addCr = CrOnly<ChromaParts<W, Top>>;
  k.storeLuma = StoreLuma<W, Top>;
  k.storeChroma = StoreChroma<W, Top>;
}

}  // namespace

// Must run after InitReducedReconKernelsC, which fills the copy routines left alone here; in the
// opposite order the portable members would replace these.
void InitReducedReconKernelsSse2(ReducedReconKernels* k) {
  Override<4, false>(k->halfWidth);
  Override<4, true>(k->halfWidthTop);
  Override<2, false>(k->quarterWidth);
  Override<2, true>(k->quarterWidthTop);
  HalfSizeRecon& h = k->halfSize;
  h.addLumaAvg = AddLumaHalfSizeAvg;
  h.addLuma = AddLumaHalfSize;
  h.addChromaPick = HalfSizeChroma<true>;
  h.addChroma = HalfSizeChroma<false>;
  h.addCbPick = CbOnly<HalfSizeChroma<true>>;
  h.addCrPick = CrOnly<HalfSizeChroma<true>>;
  h.addCb = CbOnly<HalfSizeChroma<false>>;
  h.addCr = CrOnly<HalfSizeChroma<false>>;
  h.storeLumaAvg = StoreLumaHalfSizeAvg;
  h.storeLuma = StoreLumaHalfSize;
  h.storeChromaAvg = StoreChromaHalfSizeAvg;
  h.storeChroma = StoreChromaHalfSize;
}

}  // namespace vdec
