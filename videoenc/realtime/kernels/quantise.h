// Real-time quantisers: a macroblock's six coefficient blocks (alternate
// scan) quantised in groups of eight scan positions. The intra kernels
// code as they go (coefficients.h) and, with reconstruction, dequantise;
// the non-intra kernels only quantise and leave the coding to
// CodeInterBlocks. Each codes a leading part of every block only:
//
//   kernel                        groups  AC rounding  dead zone    outputs
//   QuantiseCodeIntraMb             6       yes           -         codes, dequantised, group count
//   QuantiseCodeIntraMbAlt          5       yes           -         codes, dequantised, group count
//   QuantiseCodeIntraMbNoRecon      6       no            -         codes
//   QuantiseCodeIntraMbNoReconAlt   4       no            -         codes
//   QuantiseInterMb                 6       no         levels +-1   levels, pattern, group counts
//   QuantiseInterMbAlt              3       no            -         levels, pattern, group counts
//
// AC level of coefficient c at position k: u = 16c (plus, with the
// rounding term, (+-T[k]) >> 1 with the sign of c, saturating), level =
// high half of u x R[k], plus 1 when c < 0, clamped to -2047..2047. Intra
// DC: (c0 +- 4) >> 3 clamped to -256..255, coded as a differential.
// Dequantised: low 16 bits of level x QW[k], >> 4, clamped to -2048..2047
// (the DC: DCq x 8). Groups not coded are neither quantised nor written.
#pragma once

#include <cstdint>

#include "bitstream/bitwriter.h"

namespace rtvenc {

// One quantiser_scale_code's row of the intra or non-intra table: for each
// scan position the reciprocal R (about 65536 / (scale x weight)), the
// rounding term T and the product QW = scale x weight.
struct QuantiserTableRow {
  int16_t reciprocal[64];
  int16_t rounding[64];
  int16_t product[64];
};
static_assert(sizeof(QuantiserTableRow) == 384);

// What the quantisers read and leave besides their blocks.
struct MacroblockCoding {
  venc::BitWriter* writer = nullptr;  // the picture's writer (intra kernels)
  int32_t dcPredictor[3] = {128, 128, 128};
  uint32_t groupCount = 0;            // MacroblockGroupCount: raised, never lowered
  int32_t codedBlockPattern = 0;      // non-intra: 1 << (5 - b) for each coded block b
  int32_t interGroupCount[6] = {};    // InterBlockGroupCount
};

// (blocks, dequantised output, row, state); (blocks, row, state);
// (blocks, QuantisedInterBlocks, row, state).
typedef void (*QuantiseIntraFn)(const int16_t* blocks, int16_t* reconstruction, const QuantiserTableRow* row,
                                MacroblockCoding& state);
typedef void (*QuantiseIntraNoReconFn)(const int16_t* blocks, const QuantiserTableRow* row, MacroblockCoding& state);
typedef void (*QuantiseInterFn)(const int16_t* blocks, int16_t* quantised, const QuantiserTableRow* row,
                                MacroblockCoding& state);

struct QuantiserKernels {
  QuantiseIntraFn quantiseCodeIntraMb;                 // QuantiseCodeIntraMb
  QuantiseIntraFn quantiseCodeIntraMbAlt;              // QuantiseCodeIntraMbAlt
  QuantiseIntraNoReconFn quantiseCodeIntraMbNoRecon;   // QuantiseCodeIntraMbNoRecon
  QuantiseIntraNoReconFn quantiseCodeIntraMbNoReconAlt;
  QuantiseInterFn quantiseInterMb;                     // QuantiseInterMb
  QuantiseInterFn quantiseInterMbAlt;                  // QuantiseInterMbAlt
};

void InitQuantiserKernels(QuantiserKernels* k, uint32_t features);
const QuantiserKernels& ActiveQuantiserKernels();

}  // namespace rtvenc
