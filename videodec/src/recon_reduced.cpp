// Block reconstruction of the reduced-size geometries: residuals added to the
// prediction, predictions copied, intra blocks clipped and stored, each for
// half width, half width with top-field lines only, quarter width (and its
// top-field form) and half width and half height. Chroma is interleaved:
// byte 2n of a line is Cb sample n, byte 2n + 1 the Cr sample n.
#include <algorithm>

#include "kernels.h"
#include "recon_reduced_common.h"
#include "win32/system.h"

namespace vdec {

namespace {

inline uint8_t Clip(int v) { return uint8_t(std::clamp(v, 0, 255)); }

using reduced::CbOnly;
using reduced::CrOnly;
using reduced::kLineStep;
using reduced::PairLine;

template <int W, bool Top>
void AddLuma(const int16_t* r, const uint8_t* p, uint8_t* d, int ps, int ds) {
  for (int j = 0; j < 8; j += kLineStep<Top>)
    for (int x = 0; x < W; ++x) d[j * ds + x] = Clip(p[j * ps + x] + r[8 * j + x]);
}

template <int W, bool Top>
void CopyLuma(const uint8_t* p, uint8_t* d, int ps, int ds) {
  for (int j = 0; j < 8; j += kLineStep<Top>)
    for (int x = 0; x < W; ++x) d[j * ds + x] = p[j * ps + x];
}

// Components: bit 0 Cb, bit 1 Cr; a component without residual copies the
// prediction.
template <int W, bool Top>
void AddChromaParts(const int16_t* cb, const int16_t* cr, const uint8_t* p, uint8_t* d, int ps, int ds) {
  for (int j = 0; j < 8; j += kLineStep<Top>)
    for (int x = 0; x < W; ++x) {
      d[j * ds + 2 * x] = Clip(p[j * ps + 2 * x] + (cb ? cb[8 * j + x] : 0));
      d[j * ds + 2 * x + 1] = Clip(p[j * ps + 2 * x + 1] + (cr ? cr[8 * j + x] : 0));
    }
}
template <int W, bool Top>
void CopyChroma(const uint8_t* p, uint8_t* d, int ps, int ds) {
  CopyLuma<2 * W, Top>(p, d, ps, ds);
}

template <int W, bool Top>
void StoreLuma(const int16_t* s, uint8_t* d, int ds) {
  for (int j = 0; j < 8; j += kLineStep<Top>)
    for (int x = 0; x < W; ++x) d[j * ds + x] = Clip(s[8 * j + x]);
}

template <int W, bool Top>
void StoreChroma(const int16_t* cb, const int16_t* cr, uint8_t* d, int ds) {
  for (int j = 0; j < 8; j += kLineStep<Top>)
    for (int x = 0; x < W; ++x) {
      d[j * ds + 2 * x] = Clip(cb[8 * j + x]);
      d[j * ds + 2 * x + 1] = Clip(cr[8 * j + x]);
    }
}

// The whole macroblock's luma: 16 lines of 2W bytes, prediction lines 16
// bytes apart; the top-field form writes lines 0, 2, ..., 14.
template <int W, bool Top>
void CopySkippedLuma(const uint8_t* p, uint8_t* d, int ds) {
  for (int j = 0; j < 16; j += kLineStep<Top>)
    for (int x = 0; x < 2 * W; ++x) d[j * ds + x] = p[16 * j + x];
}

// ---- Half width and half height --------------------------------------------

void AddLumaHalfSizeAvg(const int16_t* r, const uint8_t* p, uint8_t* d, int ps, int ds) {
  for (int j = 0; j < 4; ++j) {
    const int a = PairLine(j);
    for (int x = 0; x < 4; ++x) {
      const int q = p[j * ps + x];
      d[j * ds + x] = uint8_t((Clip(q + r[8 * a + x]) + Clip(q + r[8 * (a + 2) + x]) + 1) >> 1);
    }
  }
}

void AddLumaHalfSize(const int16_t* r, const uint8_t* p, uint8_t* d, int ps, int ds) {
  for (int j = 0; j < 4; ++j)
    for (int x = 0; x < 4; ++x) d[j * ds + x] = Clip(p[j * ps + x] + r[8 * j + x]);
}

void CopyLumaHalfSize(const uint8_t* p, uint8_t* d, int ps, int ds) {
  for (int j = 0; j < 4; ++j)
    for (int x = 0; x < 4; ++x) d[j * ds + x] = p[j * ps + x];
}

// Chroma of four lines; Pick reads block line PairLine(j), the plain form
// line j of a 4x4 block.
template <bool Pick>
void HalfSizeChroma(const int16_t* cb, const int16_t* cr, const uint8_t* p, uint8_t* d, int ps, int ds) {
  for (int j = 0; j < 4; ++j) {
    const int a = Pick ? PairLine(j) : j;
    for (int x = 0; x < 4; ++x) {
      d[j * ds + 2 * x] = Clip(p[j * ps + 2 * x] + (cb ? cb[8 * a + x] : 0));
      d[j * ds + 2 * x + 1] = Clip(p[j * ps + 2 * x + 1] + (cr ? cr[8 * a + x] : 0));
    }
  }
}
void CopyChromaHalfSize(const uint8_t* p, uint8_t* d, int ps, int ds) {
  for (int j = 0; j < 4; ++j)
    for (int x = 0; x < 8; ++x) d[j * ds + x] = p[j * ps + x];
}

// The mean of the signed samples of a line pair, then clipped.
inline uint8_t PairMean(int16_t a, int16_t b) { return Clip((int(a) + int(b) + 1) >> 1); }

void StoreLumaHalfSizeAvg(const int16_t* s, uint8_t* d, int ds) {
  for (int j = 0; j < 4; ++j) {
    const int a = PairLine(j);
    for (int x = 0; x < 4; ++x) d[j * ds + x] = PairMean(s[8 * a + x], s[8 * (a + 2) + x]);
  }
}

void StoreLumaHalfSize(const int16_t* s, uint8_t* d, int ds) {
  for (int j = 0; j < 4; ++j)
    for (int x = 0; x < 4; ++x) d[j * ds + x] = Clip(s[8 * j + x]);
}

void StoreChromaHalfSizeAvg(const int16_t* cb, const int16_t* cr, uint8_t* d, int ds) {
  for (int j = 0; j < 4; ++j) {
    const int a = PairLine(j);
    for (int x = 0; x < 4; ++x) {
      d[j * ds + 2 * x] = PairMean(cb[8 * a + x], cb[8 * (a + 2) + x]);
      d[j * ds + 2 * x + 1] = PairMean(cr[8 * a + x], cr[8 * (a + 2) + x]);
    }
  }
}

void StoreChromaHalfSize(const int16_t* cb, const int16_t* cr, uint8_t* d, int ds) {
  for (int j = 0; j < 4; ++j)
    for (int x = 0; x < 4; ++x) {
      d[j * ds + 2 * x] = Clip(cb[8 * j + x]);
      d[j * ds + 2 * x + 1] = Clip(cr[8 * j + x]);
    }
}

void CopySkippedLumaHalfSize(const uint8_t* p, uint8_t* d, int ds) {
  for (int j = 0; j < 8; ++j)
    for (int x = 0; x < 8; ++x) d[j * ds + x] = p[16 * j + x];
}

template <int W, bool Top>
ReconGeometry Geometry() {
  ReconGeometry k{};
  k.addLuma = AddLuma<W, Top>;
  k.copyLuma = CopyLuma<W, Top>;
  k.addChroma = AddChromaParts<W, Top>;
  k.addCb = CbOnly<AddChromaParts<W, Top>>;
  k.addCr = CrOnly<AddChromaParts<W, Top>>;
  k.copyChroma = CopyChroma<W, Top>;
  k.storeLuma = StoreLuma<W, Top>;
  k.storeChroma = StoreChroma<W, Top>;
  k.copySkippedLuma = CopySkippedLuma<W, Top>;
  return k;
}

}  // namespace

void InitReducedReconKernelsC(ReducedReconKernels* k) {
  k->halfWidth = Geometry<4, false>();
  k->halfWidthTop = Geometry<4, true>();
  k->quarterWidth = Geometry<2, false>();
  k->quarterWidthTop = Geometry<2, true>();
  HalfSizeRecon& h = k->halfSize;
  h.addLumaAvg = AddLumaHalfSizeAvg;
  h.addLuma = AddLumaHalfSize;
  h.copyLuma = CopyLumaHalfSize;
  h.addChromaPick = HalfSizeChroma<true>;
  h.addChroma = HalfSizeChroma<false>;
  h.addCbPick = CbOnly<HalfSizeChroma<true>>;
  h.addCrPick = CrOnly<HalfSizeChroma<true>>;
  h.addCb = CbOnly<HalfSizeChroma<false>>;
  h.addCr = CrOnly<HalfSizeChroma<false>>;
  h.copyChroma = CopyChromaHalfSize;
  h.storeLumaAvg = StoreLumaHalfSizeAvg;
  h.storeLuma = StoreLumaHalfSize;
  h.storeChromaAvg = StoreChromaHalfSizeAvg;
  h.storeChroma = StoreChromaHalfSize;
  h.copySkippedLuma = CopySkippedLumaHalfSize;
}

void InitReducedReconKernels(ReducedReconKernels* k, uint32_t features) {
  InitReducedReconKernelsC(k);
  if (features & ORV_CPU_SSE2) InitReducedReconKernelsSse2(k);
}

}  // namespace vdec
