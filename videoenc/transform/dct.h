// Forward and inverse DCT of the encoder's macroblocks.
//
// A block is 64 signed 16-bit words. On the sample side it is row-major; on
// the coefficient side word i is the coefficient at scan position i of the
// sequence's scan (zigzag or alternate). A macroblock is six consecutive
// blocks (Y top-left, Y top-right, Y bottom-left, Y bottom-right, Cb, Cr).
// Macroblock records are two 32-bit words per macroblock; word 1 is
// dct_type, and exactly the value 1 means field DCT.
#pragma once

#include <cstdint>

namespace venc {

// The transform slots: (src, dst, blockCount, mbRecords). src and dst may be
// the same memory; mbRecords is null when no field DCT can occur.
typedef void (*TransformMacroblockFn)(const int16_t* src, int16_t* dst, int blockCount,
                                      const int32_t* mbRecords);

// The sequence's scan, read by every transform call: 1 alternate, 0 zigzag.
// Set by the parameter layer.
extern int g_alternateScan;

extern TransformMacroblockFn fnForwardDct;
extern TransformMacroblockFn fnInverseDct;

// Selects the pair: integer != 0 installs the 32-bit integer transforms,
// 0 the default 16-bit fixed-point transforms.
void SelectTransformPair(int integer);
bool IntegerTransformInstalled();

// The default 16-bit fixed-point transforms.
void ForwardDctMacroblock(const int16_t* src, int16_t* dst, int blockCount, const int32_t* mbRecords);
void InverseDctMacroblock(const int16_t* src, int16_t* dst, int blockCount, const int32_t* mbRecords);
// The 32-bit integer transforms with rounding.
void ForwardDctMacroblockInt(const int16_t* src, int16_t* dst, int blockCount, const int32_t* mbRecords);
void InverseDctMacroblockInt(const int16_t* src, int16_t* dst, int blockCount, const int32_t* mbRecords);

// Block kernels, each (source, destination) for one block.
typedef void (*BlockKernelFn)(const int16_t* src, int16_t* dst);

// One family of block kernels: filled with the portable versions first, then
// overridden by SIMD versions where the processor has them.
struct TransformKernels {
  // Forward, 16-bit fixed point. The field kernels read rows 0, 2, 4, 6 of
  // the block at src and of the block 128 words further.
  BlockKernelFn fdctBlockZigzag;
  BlockKernelFn fdctBlockAlt;
  BlockKernelFn fdctFieldBlockZigzag;
  BlockKernelFn fdctFieldBlockAlt;
  // Inverse, 16-bit fixed point. The field kernels write output rows 0-3 to
  // rows 0, 2, 4, 6 (even) or 1, 3, 5, 7 (odd) of the block at dst and output
  // rows 4-7 to the same rows of the block 128 words further.
  BlockKernelFn idctBlockZigzag;
  BlockKernelFn idctBlockAlt;
  BlockKernelFn idctFieldEvenZigzag;
  BlockKernelFn idctFieldOddZigzag;
  BlockKernelFn idctFieldEvenAlt;
  BlockKernelFn idctFieldOddAlt;
  // The integer transforms on one frame block (same placement conventions,
  // the scan given by the kernel's name).
  BlockKernelFn fdctIntZigzag;
  BlockKernelFn fdctIntAlt;
  BlockKernelFn fdctIntFieldZigzag;
  BlockKernelFn fdctIntFieldAlt;
  BlockKernelFn idctIntZigzag;
  BlockKernelFn idctIntAlt;
  BlockKernelFn idctIntFieldEvenZigzag;
  BlockKernelFn idctIntFieldOddZigzag;
  BlockKernelFn idctIntFieldEvenAlt;
  BlockKernelFn idctIntFieldOddAlt;
};

// Fills k for the processor features given (ORV_CPU_* bits): portable first,
// then the SIMD overrides the features allow.
void InitTransformKernels(TransformKernels* k, uint32_t cpuFeatures);
// The table the macroblock drivers use, filled from OrvCpuFeatures() on first use.
const TransformKernels& ActiveTransformKernels();

// The macroblock drivers over a given kernel table and scan (the four
// transforms above use the active table and g_alternateScan).
void TransformMacroblockWith(const TransformKernels& k, bool forward, bool integer, int alternateScan,
                             const int16_t* src, int16_t* dst, int blockCount, const int32_t* mbRecords);

}  // namespace venc
