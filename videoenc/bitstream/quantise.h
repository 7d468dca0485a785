// Quantisation of a macroblock's six transformed blocks into levels, and
// dequantisation into the coefficients a standard decoder reconstructs.
#pragma once

#include <cstdint>

#include "transform/scan.h"

namespace venc {

// Quantiser_scale_code by quantiser value 0..112.
inline constexpr uint8_t kQuantiserCodeTable[113] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  8,                            // 0..9
    9,  9,  10, 10, 11, 11, 12, 12, 13, 13,                           // 10..19
    14, 14, 15, 15, 16, 16, 16, 17, 17, 17,                           // 20..29
    18, 18, 18, 18, 19, 19, 19, 19, 20, 20,                           // 30..39
    20, 20, 21, 21, 21, 21, 22, 22, 22, 22,                           // 40..49
    23, 23, 23, 23, 24, 24, 24, 24, 24, 24,                           // 50..59
    24, 25, 25, 25, 25, 25, 25, 25, 26, 26,                           // 60..69
    26, 26, 26, 26, 26, 26, 27, 27, 27, 27,                           // 70..79
    27, 27, 27, 27, 28, 28, 28, 28, 28, 28,                           // 80..89
    28, 29, 29, 29, 29, 29, 29, 29, 29, 29,                           // 90..99
    29, 30, 30, 30, 30, 30, 30, 30, 31, 31,                           // 100..109
    31, 31, 31};                                                      // 110..112

// The quantiser value that the code of q stands for (q = 0..112).
inline int32_t SnapQuantiserScale(int32_t q) {
  if (q < 0) q = 0;
  if (q > 112) q = 112;
  return kNonLinearQuantiserScale[kQuantiserCodeTable[q]];
}

// Kernels on one block of 64 words in transmission order.
// Quantise: levels from source coefficients (clamped to -2047..2047); returns
// the levels' non-zero mask (bit k set when levels[k] is not zero).
// Dequantise: standard reconstruction of levels with mismatch control
// (integer division toward zero, saturation to -2048..2047).
typedef uint64_t (*QuantiseBlockFn)(const int16_t* src, int16_t* levels, const uint16_t* reciprocal,
                                const uint16_t* matrix, int32_t scale);
// levels and rec may be the same block (dequantisation in place).
typedef void (*DequantiseBlockFn)(const int16_t* levels, int16_t* rec, const uint16_t* matrix,
                                  int32_t scale);

// Bit k set when levels[k] is not zero: the coefficient writers walk the
// set bits instead of every position.
typedef uint64_t (*LevelMaskFn)(const int16_t* levels);

// The block kernels over a macroblock's six blocks with one quantiser (the
// work that depends on the matrix and the scale done once): levels and
// nonZero[b] as the block kernel and the level mask give them, and, when
// large is not null, large[b] as the large-level mask gives it.
typedef void (*QuantiseMacroblockFn)(const int16_t* src, int16_t* levels, uint64_t* nonZero, uint64_t* large,
                                     const uint16_t* reciprocal, const uint16_t* matrix, int32_t scale);
// The block kernel over the blocks with their coded_block_pattern bit
// (bit 5 - b); the others are set to zero. levels and rec may be the same.
typedef void (*DequantiseMacroblockFn)(const int16_t* levels, int16_t* rec, const uint16_t* matrix, int32_t scale,
                                       int32_t codedBlockPattern);
struct QuantiserKernels {
  QuantiseBlockFn quantiseIntra;
  QuantiseBlockFn quantiseNonIntra;
  DequantiseBlockFn dequantiseIntra;
  DequantiseBlockFn dequantiseNonIntra;
  LevelMaskFn levelMask;
  // Bit k set when |levels[k]| > 1: a B picture codes a block only when
  // one of its levels is.
  LevelMaskFn largeLevelMask;
  QuantiseMacroblockFn quantiseIntraMb;
  QuantiseMacroblockFn quantiseNonIntraMb;
  DequantiseMacroblockFn dequantiseIntraMb;
  DequantiseMacroblockFn dequantiseNonIntraMb;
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
