// Macroblock reconstruction drivers: one set of three routines (coded with
// motion, intra, skipped) per output geometry and chroma layout, chosen per
// picture. Each walks the six blocks and calls the block routines with the
// destinations and line steps of the macroblock (Destination).
#include <cstring>

#include "state.h"

namespace vdec {

namespace {

const int16_t kZeroBlock[64] = {};

inline bool Coded(int32_t cbp, int block) { return (cbp & (32 >> block)) != 0; }

// Prediction of luma block k inside the area, and its destination, with
// `step` bytes between blocks 0 and 1 (and 2 and 3).
inline const uint8_t* LumaPred(const uint8_t* area, int k, int step) {
  return area + (k & 1) * step + (k >= 2 ? g.dest.predBottomOffset : 0);
}
inline uint8_t* LumaDest(int k, int step) {
  return (k >= 2 ? g.dest.lumaBottom : g.dest.lumaTop) + (k & 1) * step;
}

// ---- Full size, interleaved chroma -----------------------------------------

// A block without coefficients is its prediction: copied, which is what
// adding a block of zeros gives.
template <int Width>
inline void CopyRows(const uint8_t* pred, int predStride, uint8_t* dest, int stride) {
  for (int y = 0; y < 8; ++y) std::memcpy(dest + y * stride, pred + y * predStride, Width);
}

// Luma blocks k and k + 1 (side by side), sixteen bytes a line: a pair
// without coefficients is copied, a block without coefficients beside a
// coded one adds a block of zeros.
inline void LumaPairInterFull(const MacroblockRecord* rec, const uint8_t* area, int32_t cbp, int k) {
  const Destination& d = g.dest;
  if (cbp & (48 >> k))
    g.add.addPair(Coded(cbp, k) ? rec->blocks[k] : kZeroBlock, Coded(cbp, k + 1) ? rec->blocks[k + 1] : kZeroBlock,
                  LumaPred(area, k, 8), d.predLumaStride, LumaDest(k, 8), d.lumaStride);
  else
    CopyRows<16>(LumaPred(area, k, 8), d.predLumaStride, LumaDest(k, 8), d.lumaStride);
}

void ReconInterFull(const MacroblockRecord* rec, const uint8_t* area, int32_t cbp) {
  const Destination& d = g.dest;
  LumaPairInterFull(rec, area, cbp, 0);
  LumaPairInterFull(rec, area, cbp, 2);
  if (cbp & 3)
    g.add.addChroma((cbp & 2) ? rec->blocks[4] : kZeroBlock, (cbp & 1) ? rec->blocks[5] : kZeroBlock, area + 256,
                    d.chroma, d.chromaStride);
  else
    CopyRows<16>(area + 256, 16, d.chroma, d.chromaStride);
}

void ReconIntraFull(const MacroblockRecord* rec, const uint8_t*, int32_t) {
  const Destination& d = g.dest;
  g.recon.storeLumaMacroblockFull(rec->blocks[0], d.lumaTop, d.lumaBottom, d.lumaStride);
  g.recon.storeChromaFull(rec->blocks[4], rec->blocks[5], d.chroma, d.chromaStride);
}

void CopySkippedLumaFull(const uint8_t* pred, uint8_t* dest, int stride) {
  for (int j = 0; j < 16; ++j) std::memcpy(dest + j * stride, pred + 16 * j, 16);
}

void ReconSkippedFull(const MacroblockRecord*, const uint8_t* area, int32_t) {
  const Destination& d = g.dest;
  CopySkippedLumaFull(area, d.lumaTop, d.skipLumaStride);
  for (int j = 0; j < 8; ++j) std::memcpy(d.chroma + j * d.skipChromaStride, area + 256 + 16 * j, 16);
}

// ---- Full size, planar chroma ----------------------------------------------

// A planar chroma block: its residual added to its prediction, or the
// prediction.
inline void PlanarInter(const MacroblockRecord* rec, bool coded, int k, const uint8_t* pred, uint8_t* dest) {
  const Destination& d = g.dest;
  if (coded) g.add.addBlock(rec->blocks[k], pred, d.predChromaStride, dest, d.chromaStride);
  else CopyRows<8>(pred, d.predChromaStride, dest, d.chromaStride);
}

void ReconInterPlanar(const MacroblockRecord* rec, const uint8_t* area, int32_t cbp) {
  const Destination& d = g.dest;
  LumaPairInterFull(rec, area, cbp, 0);
  LumaPairInterFull(rec, area, cbp, 2);
  PlanarInter(rec, cbp & 2, 4, area + 256, d.chroma);
  PlanarInter(rec, cbp & 1, 5, area + 320, d.chroma + g.cbToCr);
}

void ReconIntraPlanar(const MacroblockRecord* rec, const uint8_t*, int32_t) {
  const Destination& d = g.dest;
  for (int k = 0; k < 4; ++k) g.recon.storeLumaFull(rec->blocks[k], LumaDest(k, 8), d.lumaStride);
  g.recon.storeLumaFull(rec->blocks[4], d.chroma, d.chromaStride);
  g.recon.storeLumaFull(rec->blocks[5], d.chroma + g.cbToCr, d.chromaStride);
}

void ReconSkippedPlanar(const MacroblockRecord*, const uint8_t* area, int32_t) {
  const Destination& d = g.dest;
  CopySkippedLumaFull(area, d.lumaTop, d.skipLumaStride);
  for (int j = 0; j < 8; ++j) {
    std::memcpy(d.chroma + j * d.skipChromaStride, area + 256 + 8 * j, 8);
    std::memcpy(d.chroma + g.cbToCr + j * d.skipChromaStride, area + 320 + 8 * j, 8);
  }
}

// ---- Half width and quarter width, with or without top-field lines ----------

// Chroma of a coded macroblock by its two chroma bits.
void ChromaInter(const ReconGeometry& k, const MacroblockRecord* rec, const uint8_t* area, int32_t cbp) {
  const Destination& d = g.dest;
  const uint8_t* p = area + 256;
  switch (cbp & 3) {
    case 3: k.addChroma(rec->blocks[4], rec->blocks[5], p, d.chroma, d.predChromaStride, d.chromaStride); break;
    case 2: k.addCb(rec->blocks[4], p, d.chroma, d.predChromaStride, d.chromaStride); break;
    case 1: k.addCr(rec->blocks[5], p, d.chroma, d.predChromaStride, d.chromaStride); break;
    default: k.copyChroma(p, d.chroma, d.predChromaStride, d.chromaStride); break;
  }
}

// Luma blocks `count` (4, or 2 for the top field of a field-DCT macroblock).
void LumaInter(const ReconGeometry& k, const MacroblockRecord* rec, const uint8_t* area, int32_t cbp, int step,
               int count) {
  const Destination& d = g.dest;
  for (int b = 0; b < count; ++b) {
    if (Coded(cbp, b))
      k.addLuma(rec->blocks[b], LumaPred(area, b, step), LumaDest(b, step), d.predLumaStride, d.lumaStride);
    else
      k.copyLuma(LumaPred(area, b, step), LumaDest(b, step), d.predLumaStride, d.lumaStride);
  }
}

void LumaIntra(const ReconGeometry& k, const MacroblockRecord* rec, int step, int count) {
  for (int b = 0; b < count; ++b) k.storeLuma(rec->blocks[b], LumaDest(b, step), g.dest.lumaStride);
}

void Skipped(const ReconGeometry& k, const uint8_t* area) {
  const Destination& d = g.dest;
  k.copySkippedLuma(area, d.lumaTop, d.skipLumaStride);
  k.copyChroma(area + 256, d.chroma, 16, d.skipChromaStride);
}

// Full-line geometries: HalfWidth (step 4) and QuarterWidth (step 2).
template <int Step>
const ReconGeometry& Lines() {
  return Step == 4 ? g.reduced.halfWidth : g.reduced.quarterWidth;
}
template <int Step>
const ReconGeometry& TopLines() {
  return Step == 4 ? g.reduced.halfWidthTop : g.reduced.quarterWidthTop;
}

template <int Step>
void ReconInterNarrow(const MacroblockRecord* rec, const uint8_t* area, int32_t cbp) {
  LumaInter(Lines<Step>(), rec, area, cbp, Step, 4);
  ChromaInter(Lines<Step>(), rec, area, cbp);
}
template <int Step>
void ReconIntraNarrow(const MacroblockRecord* rec, const uint8_t*, int32_t) {
  LumaIntra(Lines<Step>(), rec, Step, 4);
  const Destination& d = g.dest;
  Lines<Step>().storeChroma(rec->blocks[4], rec->blocks[5], d.chroma, d.chromaStride);
}
template <int Step>
void ReconSkippedNarrow(const MacroblockRecord*, const uint8_t* area, int32_t) {
  Skipped(Lines<Step>(), area);
}

// Top-field lines of B frame pictures: with field DCT blocks 0 and 1 are the
// top field (every line written), blocks 2 and 3 the bottom field (skipped).
template <int Step>
void ReconInterNarrowTop(const MacroblockRecord* rec, const uint8_t* area, int32_t cbp) {
  if (rec->dctType) LumaInter(Lines<Step>(), rec, area, cbp, Step, 2);
  else LumaInter(TopLines<Step>(), rec, area, cbp, Step, 4);
  ChromaInter(TopLines<Step>(), rec, area, cbp);
}
template <int Step>
void ReconIntraNarrowTop(const MacroblockRecord* rec, const uint8_t*, int32_t) {
  if (rec->dctType) LumaIntra(Lines<Step>(), rec, Step, 2);
  else LumaIntra(TopLines<Step>(), rec, Step, 4);
  const Destination& d = g.dest;
  TopLines<Step>().storeChroma(rec->blocks[4], rec->blocks[5], d.chroma, d.chromaStride);
}
template <int Step>
void ReconSkippedNarrowTop(const MacroblockRecord*, const uint8_t* area, int32_t) {
  Skipped(TopLines<Step>(), area);
}

// ---- Half width and half height ----------------------------------------------

void ReconInterHalfSize(const MacroblockRecord* rec, const uint8_t* area, int32_t cbp) {
  const HalfSizeRecon& k = g.reduced.halfSize;
  const Destination& d = g.dest;
  const bool frame = g.pic.structure == 3;
  const AddLumaFn add = frame && !rec->dctType ? k.addLumaAvg : k.addLuma;
  for (int b = 0; b < 4; ++b) {
    if (Coded(cbp, b)) add(rec->blocks[b], LumaPred(area, b, 4), LumaDest(b, 4), d.predLumaStride, d.lumaStride);
    else k.copyLuma(LumaPred(area, b, 4), LumaDest(b, 4), d.predLumaStride, d.lumaStride);
  }
  const uint8_t* p = area + 256;
  switch (cbp & 3) {
    case 3:
      (frame ? k.addChromaPick : k.addChroma)(rec->blocks[4], rec->blocks[5], p, d.chroma, d.predChromaStride,
                                              d.chromaStride);
      break;
    case 2: (frame ? k.addCbPick : k.addCb)(rec->blocks[4], p, d.chroma, d.predChromaStride, d.chromaStride); break;
    case 1: (frame ? k.addCrPick : k.addCr)(rec->blocks[5], p, d.chroma, d.predChromaStride, d.chromaStride); break;
    default: k.copyChroma(p, d.chroma, d.predChromaStride, d.chromaStride); break;
  }
}

void ReconIntraHalfSize(const MacroblockRecord* rec, const uint8_t*, int32_t) {
  const HalfSizeRecon& k = g.reduced.halfSize;
  const Destination& d = g.dest;
  const bool frame = g.pic.structure == 3;
  const StoreLumaFn store = frame && !rec->dctType ? k.storeLumaAvg : k.storeLuma;
  for (int b = 0; b < 4; ++b) store(rec->blocks[b], LumaDest(b, 4), d.lumaStride);
  (frame ? k.storeChromaAvg : k.storeChroma)(rec->blocks[4], rec->blocks[5], d.chroma, d.chromaStride);
}

void ReconSkippedHalfSize(const MacroblockRecord*, const uint8_t* area, int32_t) {
  const HalfSizeRecon& k = g.reduced.halfSize;
  const Destination& d = g.dest;
  k.copySkippedLuma(area, d.lumaTop, d.skipLumaStride);
  k.copyChroma(area + 256, d.chroma, 16, d.skipChromaStride);
}

void SetRecon(ReconFn inter, ReconFn intra, ReconFn skipped) {
  g.reconInter = inter;
  g.reconIntra = intra;
  g.reconSkipped = skipped;
}

}  // namespace

void SelectReconRoutines(int interleaved) {
  if (!interleaved) {
    SetRecon(ReconInterPlanar, ReconIntraPlanar, ReconSkippedPlanar);
    return;
  }
  const bool bFrame = g.pic.codingType == 3 && g.pic.structure == 3;
  switch (g.downScale) {
    case 3:
      if (bFrame) {
        SetRecon(ReconInterNarrowTop<4>, ReconIntraNarrowTop<4>, ReconSkippedNarrowTop<4>);
        break;
      }
      [[fallthrough]];
    case 1: SetRecon(ReconInterNarrow<4>, ReconIntraNarrow<4>, ReconSkippedNarrow<4>); break;
    case 2: SetRecon(ReconInterHalfSize, ReconIntraHalfSize, ReconSkippedHalfSize); break;
    case 5:
      if (bFrame) {
        SetRecon(ReconInterNarrowTop<2>, ReconIntraNarrowTop<2>, ReconSkippedNarrowTop<2>);
        break;
      }
      [[fallthrough]];
    case 4: SetRecon(ReconInterNarrow<2>, ReconIntraNarrow<2>, ReconSkippedNarrow<2>); break;
    default: SetRecon(ReconInterFull, ReconIntraFull, ReconSkippedFull); break;
  }
}

}  // namespace vdec
