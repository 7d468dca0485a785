// The block walks of the quantisers, shared by the portable kernels and the
// SSE2 twins. Ops supplies the group arithmetic:
//   Ops::Quantise<Rounding, DeadZone>(c, R, T, levels) -> zero mask
//   Ops::Dequantise(levels, QW, out)
// for eight coefficients at a time; the walks do the DC, the coding
// through the handler table and the bookkeeping.
#pragma once

#include <algorithm>
#include <cstring>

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
    uint32_t mask = Ops::template Quantise<Rounding, false>(c, row->reciprocal, row->rounding, levels) | 1u;
    levels[0] = 0;
    uint32_t run = PutIntraFirstGroup(w, levels, mask);
    uint32_t count = 1;
    if constexpr (Recon) {
      Ops::Dequantise(levels, row->product, rec);
      rec[0] = int16_t(dcq * 8);
    }
    for (int g = 1; g < Groups; ++g) {
      const int k = 8 * g;
      mask = Ops::template Quantise<Rounding, false>(c + k, row->reciprocal + k, row->rounding + k, levels);
      if (mask == kAllZero) {
        run += 8;
        if constexpr (Recon) std::memset(rec + k, 0, 8 * sizeof(int16_t));
        continue;
      }
      run = h[mask](levels, mask, run, w);
      if constexpr (Recon) Ops::Dequantise(levels, row->product + k, rec + k);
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

// Fills the table from the walks over Ops.
template <class Ops>
void FillQuantiserKernels(QuantiserKernels* k) {
  k->quantiseCodeIntraMb = QuantiseCodeIntra<Ops, 6, true, true>;
  k->quantiseCodeIntraMbAlt = QuantiseCodeIntra<Ops, 5, true, true>;
  k->quantiseCodeIntraMbNoRecon = [](const int16_t* blocks, const QuantiserTableRow* row, MacroblockCoding& s) {
    QuantiseCodeIntra<Ops, 6, false, false>(blocks, nullptr, row, s);
  };
  k->quantiseCodeIntraMbNoReconAlt = [](const int16_t* blocks, const QuantiserTableRow* row, MacroblockCoding& s) {
    QuantiseCodeIntra<Ops, 4, false, false>(blocks, nullptr, row, s);
  };
  k->quantiseInterMb = QuantiseInter<Ops, 6, true>;
  k->quantiseInterMbAlt = QuantiseInter<Ops, 3, false>;
}

}  // namespace rtvenc::quant
