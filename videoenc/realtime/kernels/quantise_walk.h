// The block walks of the quantisers, shared by the portable kernels and the
// SSE2 twins. Ops supplies the group arithmetic:
//   Ops::Quantise<Rounding, DeadZone>(c, R, T, levels) -> zero mask
//   Ops::QuantiseDequantise<Rounding>(c, R, T, QW, levels, out) -> zero mask
// for eight coefficients at a time (the second also dequantises the
// levels into out); the walks do the DC, the coding
// through the handler table and the bookkeeping.
#pragma once

#include <algorithm>

#include "realtime/bitstream/coefficients.h"
#include "realtime/kernels/lanes.h"
#include "realtime/kernels/layout.h"
#include "realtime/kernels/quantise.h"

namespace rtvenc::quant {

inline constexpr int16_t kLevelLimit = 2047;
inline constexpr int16_t kDcLow = -256, kDcHigh = 255;  // intra_dc_precision of 8 bits

// The quantised intra DC: c0 + 4 (c0 - 4 when negative), saturating,
// shifted down by 3 and clamped.
inline int32_t IntraDc(int16_t c0) {
  const int16_t d = c0 >= 0 ? lane::Add(c0, 4) : lane::Sub(c0, 4);
  return lane::Clamp(lane::Sar(d, 3), kDcLow, kDcHigh);
}

// Quantises the group at position k into levels and, with reconstruction,
// its dequantised words into rec (an all-zero group gives eight zeros).
template <class Ops, bool Recon, bool Rounding>
inline uint32_t Group(const int16_t* c, const QuantiserTableRow* row, int k, int16_t* levels, int16_t* rec) {
  if constexpr (Recon)
    return Ops::template QuantiseDequantise<Rounding>(c + k, row->reciprocal + k, row->rounding + k,
                                                      row->product + k, levels, rec + k);
  else
    return Ops::template Quantise<Rounding, false>(c + k, row->reciprocal + k, row->rounding + k, levels);
}

template <class Ops, int Groups, bool Recon, bool Rounding>
void QuantiseCodeIntra(const int16_t* blocks, int16_t* reconstruction, const QuantiserTableRow* row,
                       MacroblockCoding& s) {
  venc::BitWriter w = *s.writer;
  const CoefficientGroupHandler* h = IntraCoefficientHandlers();
  alignas(16) int16_t levels[8];
  for (int b = 0; b < kBlocksPerMacroblock; ++b) {
    const int16_t* c = blocks + b * kBlockWords;
    int16_t* rec = reconstruction + b * kBlockWords;
    const int32_t dcq = IntraDc(c[0]);
    PutIntraDc(w, s.dcPredictor, b < 4 ? 0 : b - 3, dcq);
    // Group 0: position 0 is the DC, coded above; it counts as zero.
    uint32_t mask = Group<Ops, Recon, Rounding>(c, row, 0, levels, rec) | 1u;
    levels[0] = 0;
    if constexpr (Recon) rec[0] = int16_t(dcq * 8);
    uint32_t run = PutIntraFirstGroup(w, levels, mask);
    uint32_t count = 1;
    for (int g = 1; g < Groups; ++g) {
      mask = Group<Ops, Recon, Rounding>(c, row, 8 * g, levels, rec);
      if (mask == kAllZero) {
        run += 8;
        continue;
      }
      run = h[mask](levels, mask, run, w);
      ++count;
    }
    PutIntraEndOfBlock(w);
    if constexpr (Recon) s.groupCount = std::max(s.groupCount, count);
  }
  *s.writer = w;
}

template <class Ops, int Groups, bool DeadZone>
void QuantiseInter(const int16_t* blocks, int16_t* quantised, const QuantiserTableRow* row, MacroblockCoding& s) {
  for (int b = 0; b < kBlocksPerMacroblock; ++b) {
    int32_t last = 0;
    for (int g = 0; g < Groups; ++g) {
      const int k = b * kBlockWords + 8 * g;
      const uint32_t mask = Ops::template Quantise<false, DeadZone>(blocks + k, row->reciprocal + 8 * g,
                                                                    row->rounding + 8 * g, quantised + k);
      if (mask != kAllZero) last = g + 1;
    }
    s.interGroupCount[b] = last;
    if (last) s.codedBlockPattern |= 1 << (5 - b);
  }
}

template <class Ops, int Groups>
void QuantiseCodeIntraNoRecon(const int16_t* blocks, const QuantiserTableRow* row, MacroblockCoding& s) {
  QuantiseCodeIntra<Ops, Groups, false, false>(blocks, nullptr, row, s);
}

// Fills the table from the walks over Ops.
template <class Ops>
void FillQuantiserKernels(QuantiserKernels* k) {
  k->quantiseCodeIntraMb = QuantiseCodeIntra<Ops, 6, true, true>;
  k->quantiseCodeIntraMbAlt = QuantiseCodeIntra<Ops, 5, true, true>;
  k->quantiseCodeIntraMbNoRecon = QuantiseCodeIntraNoRecon<Ops, 6>;
  k->quantiseCodeIntraMbNoReconAlt = QuantiseCodeIntraNoRecon<Ops, 4>;
  k->quantiseInterMb = QuantiseInter<Ops, 6, true>;
  k->quantiseInterMbAlt = QuantiseInter<Ops, 3, false>;
}

}  // namespace rtvenc::quant
