// Quantisation of a macroblock's six transformed blocks into levels, and
// dequantisation into the coefficients a standard decoder reconstructs.
#pragma once

#include <cstdint>

#include "transform/scan.h"

namespace venc {

// Quantiser_scale_code by quantiser value 0..112.
extern const uint8_t kQuantiserCodeTable[113];
// The quantiser value that the code of q stands for (q = 0..112).
int32_t SnapQuantiserScale(int32_t q);

// Kernels on one block of 64 words in transmission order.
// Quantise: levels from source coefficients (clamped to -2047..2047).
// Dequantise: standard reconstruction of levels with mismatch control
// (integer division toward zero, saturation to -2048..2047).
typedef void (*QuantiseBlockFn)(const int16_t* src, int16_t* levels, const uint16_t* reciprocal,
                                const uint16_t* matrix, int32_t scale);
typedef void (*DequantiseBlockFn)(const int16_t* levels, int16_t* rec, const uint16_t* matrix,
                                  int32_t scale);

// Bit k set when levels[k] is not zero: the coefficient writers walk the
// set bits instead of every position.
typedef uint64_t (*LevelMaskFn)(const int16_t* levels);
struct QuantiserKernels {
  QuantiseBlockFn quantiseIntra;
  QuantiseBlockFn quantiseNonIntra;
  DequantiseBlockFn dequantiseIntra;
  DequantiseBlockFn dequantiseNonIntra;
  LevelMaskFn levelMask;
  // Bit k set when |levels[k]| > 1: a B picture codes a block only when
  // one of its levels is.
  LevelMaskFn largeLevelMask;
};

// Portable first, then the SIMD overrides the features (ORV_CPU_*) allow.
void InitQuantiserKernels(QuantiserKernels* k, uint32_t cpuFeatures);
const QuantiserKernels& ActiveQuantiserKernels();

// Six blocks at a time. dequantised may be null (B pictures: levels only).
void QuantiseIntraMacroblock(const int16_t* src, int16_t* levels, int16_t* dequantised,
                             const uint16_t* reciprocalRow, const uint16_t* matrix, int32_t scale);
void QuantiseNonIntraMacroblock(const int16_t* src, int16_t* levels, int16_t* dequantised,
                                const uint16_t* reciprocalRow, const uint16_t* matrix, int32_t scale);

}  // namespace venc
