// Kernel families of the decoder. Each family is one table of function
// pointers, filled with the portable versions and then overridden by the
// SIMD versions the processor allows (OrvCpuFeatures).
#pragma once

#include <cstdint>

#include "win32/system.h"

namespace vdec {

// An AVX2 twin: an SSE2 kernel inlined whole into a function built for the
// AVX2 processors, whose three-operand forms of the same instructions save
// the register copies. The operations are the SSE2 kernel's, bit for bit;
// the table takes the twin when the processor has SSE2 and AVX2.
#define VDEC_AVX2_TWIN __attribute__((target("avx2"), flatten))
constexpr uint32_t kAvx2Tier = ORV_CPU_SSE2 | ORV_CPU_AVX2;
inline bool HasAvx2Tier(uint32_t features) { return (features & kAvx2Tier) == kAvx2Tier; }

// Inverse transforms: in place, coefficients (transposed order, x16) in,
// unclipped samples in raster order out.
typedef void (*IdctFn)(int16_t* block);

struct IdctKernels {
  IdctFn fast;        // IdctFast
  IdctFn fastLow;     // IdctFastLow
  IdctFn precise;     // IdctPrecise
  IdctFn preciseLow;  // IdctPreciseLow
  IdctFn dc;          // IdctDc
  // Reduced-size transforms: they write only the top-left rectangle of the
  // raster (8 lines of 4 samples, 8 lines of 2, 4 lines of 4), eight words
  // a line, and leave every other word of the block as it was.
  IdctFn halfWidth;     // IdctHalfWidth
  IdctFn quarterWidth;  // IdctQuarterWidth
  IdctFn halfSize;      // IdctHalfSize
};

// Block reconstruction: clip transformed blocks into a frame store.
struct ReconKernels {
  // Four luma blocks; blocks 1 and 3 eight bytes right of blocks 0 and 2.
  void (*storeLumaMacroblockFull)(const int16_t* blocks, uint8_t* top, uint8_t* bottom, int stride);
  // Cb and Cr blocks into interleaved chroma lines of 16 bytes.
  void (*storeChromaFull)(const int16_t* cb, const int16_t* cr, uint8_t* dest, int stride);
  // One 8x8 block.
  void (*storeLumaFull)(const int16_t* block, uint8_t* dest, int stride);
};

void InitIdctKernels(IdctKernels* k, uint32_t features);
void InitReconKernels(ReconKernels* k, uint32_t features);

// Portable versions (the reference for the SIMD ones).
void IdctFastC(int16_t* b);
void IdctFastLowC(int16_t* b);
void IdctPreciseC(int16_t* b);
void IdctPreciseLowC(int16_t* b);
void IdctDcC(int16_t* b);
void IdctHalfWidthC(int16_t* b);
void IdctQuarterWidthC(int16_t* b);
void IdctHalfSizeC(int16_t* b);

// SSE2 versions.
void IdctFastSse2(int16_t* b);
void IdctPreciseSse2(int16_t* b);
void IdctFastLowSse2(int16_t* b);
void IdctPreciseLowSse2(int16_t* b);
void IdctHalfWidthSse2(int16_t* b);
void IdctQuarterWidthSse2(int16_t* b);
void IdctHalfSizeSse2(int16_t* b);
void StoreLumaMacroblockFullSse2(const int16_t* blocks, uint8_t* top, uint8_t* bottom, int stride);
void StoreChromaFullSse2(const int16_t* cb, const int16_t* cr, uint8_t* dest, int stride);
void StoreLumaFullSse2(const int16_t* block, uint8_t* dest, int stride);

// AVX2 twins of the SSE2 versions.
void IdctFastAvx2(int16_t* b);
void IdctPreciseAvx2(int16_t* b);
void IdctFastLowAvx2(int16_t* b);
void IdctPreciseLowAvx2(int16_t* b);
void StoreLumaMacroblockFullAvx2(const int16_t* blocks, uint8_t* top, uint8_t* bottom, int stride);
void StoreChromaFullAvx2(const int16_t* cb, const int16_t* cr, uint8_t* dest, int stride);
void StoreLumaFullAvx2(const int16_t* block, uint8_t* dest, int stride);

}  // namespace vdec

namespace vdec {

// Motion-compensation primitives: one block of an interpolated prediction.
// One-source members read rows (+1 for the vertical and four-point cases)
// source rows; two-source members average A and B sample by sample.
typedef void (*McOneFn)(uint8_t* dst, const uint8_t* src, int dstStride, int srcStride, int rows);
typedef void (*McTwoFn)(uint8_t* dst, const uint8_t* a, const uint8_t* b, int dstStride, int srcStride, int rows);

// Arithmetic families.
enum McFamily { kMcExact = 0, kMcUp = 1, kMcTrunc = 2, kMcPair = 3, kMcFamilies = 4 };

struct McMembers {
  McOneFn copy;
  McOneFn vertical;
  McOneFn fourPoint1;  // neighbour one byte on (luma, planar chroma)
  McOneFn fourPoint2;  // neighbour two bytes on (interleaved chroma)
  McTwoFn twoPoint;
};

// Reduced geometries: the reference planes are stored at reduced size, so
// a half-sample vector falls on a quarter or an eighth of a stored sample.
enum McGeometry { kMcHalfWidth = 0, kMcHalfSize = 1, kMcQuarterWidth = 2, kMcGeometries = 3 };

// Width of a block row in bytes and the number of horizontal and vertical
// phases of each reduced geometry.
struct McGeometryShape {
  int width, horizontalPhases, verticalPhases;
};
constexpr McGeometryShape kMcShapes[kMcGeometries] = {{8, 4, 2}, {8, 4, 4}, {4, 8, 2}};

// The members of one reduced geometry, indexed by phase in the geometry's
// own units (horizontal quarters or eighths, vertical halves or quarters).
// Every value is a cascade of byte averages (a + b + 1) >> 1: Phase8 for
// eighths, Phase4 for quarters; the both case interpolates each row
// horizontally, then the two rows vertically. Neighbour n: 1 byte for luma,
// 2 bytes for interleaved chroma. An average member writes
// (P + dst + 1) >> 1.
struct McPhaseSet {
  McOneFn copy;
  McOneFn vertical[4];    // [vertical phase], [0] unused
  McTwoFn horizontal[8];  // [horizontal phase], [0] unused; B = A + n
  McOneFn both[2][4][8];  // [n - 1][vertical phase][horizontal phase]
};

// put/average by family: 16 bytes a row; planar: 8 bytes a row, one plane;
// the reduced geometries by phase.
struct McKernels {
  McMembers put[kMcFamilies];
  McMembers average[kMcFamilies];
  McMembers planarPut[kMcFamilies];
  McMembers planarAverage[kMcFamilies];
  McPhaseSet phasePut[kMcGeometries];
  McPhaseSet phaseAverage[kMcGeometries];
};

void InitMcKernels(McKernels* k, uint32_t features);
void InitMcKernelsC(McKernels* k);
void InitMcKernelsSse2(McKernels* k);
// Overrides the put and average members (the phase sets stay SSE2).
void InitMcKernelsAvx2(McKernels* k);
void InitMcPhaseKernelsC(McKernels* k);
void InitMcPhaseKernelsSse2(McKernels* k);

// The cascades themselves, sample by sample: phase k of 8 between a and b
// (k = 0 gives a).
int McPhase8(int k, int a, int b);

// Residual added to a prediction, clipped to 0..255 (8x8 block); the
// interleaved form adds a Cb and a Cr block to 8 rows of 16 Cb/Cr bytes.
struct AddKernels {
  void (*addBlock)(const int16_t* residual, const uint8_t* pred, int predStride, uint8_t* dest, int stride);
  void (*addChroma)(const int16_t* cb, const int16_t* cr, const uint8_t* pred, uint8_t* dest, int stride);
  // Two 8x8 blocks side by side: `left` to the first eight bytes of each of
  // 8 rows, `right` to the next eight.
  void (*addPair)(const int16_t* left, const int16_t* right, const uint8_t* pred, int predStride, uint8_t* dest,
                  int stride);
};
void InitAddKernels(AddKernels* k, uint32_t features);
void AddBlockC(const int16_t* residual, const uint8_t* pred, int predStride, uint8_t* dest, int stride);
void AddChromaC(const int16_t* cb, const int16_t* cr, const uint8_t* pred, uint8_t* dest, int stride);
void AddPairC(const int16_t* left, const int16_t* right, const uint8_t* pred, int predStride, uint8_t* dest,
              int stride);
void AddBlockSse2(const int16_t* residual, const uint8_t* pred, int predStride, uint8_t* dest, int stride);
void AddPairSse2(const int16_t* left, const int16_t* right, const uint8_t* pred, int predStride, uint8_t* dest,
                 int stride);
void AddBlockAvx2(const int16_t* residual, const uint8_t* pred, int predStride, uint8_t* dest, int stride);
void AddChromaAvx2(const int16_t* cb, const int16_t* cr, const uint8_t* pred, uint8_t* dest, int stride);
void AddPairAvx2(const int16_t* left, const int16_t* right, const uint8_t* pred, int predStride, uint8_t* dest,
                 int stride);
void AddChromaSse2(const int16_t* cb, const int16_t* cr, const uint8_t* pred, uint8_t* dest, int stride);

}  // namespace vdec

namespace vdec {

// Reduced-size block reconstruction: one member per operation and output
// geometry, interleaved chroma only. Lines of a block are 8 words apart.
typedef void (*AddLumaFn)(const int16_t* residual, const uint8_t* pred, uint8_t* dest, int predStride, int stride);
typedef void (*CopyBlockFn)(const uint8_t* pred, uint8_t* dest, int predStride, int stride);
typedef void (*AddChromaFn)(const int16_t* cb, const int16_t* cr, const uint8_t* pred, uint8_t* dest, int predStride,
                            int stride);
typedef void (*AddOneChromaFn)(const int16_t* block, const uint8_t* pred, uint8_t* dest, int predStride, int stride);
typedef void (*StoreLumaFn)(const int16_t* block, uint8_t* dest, int stride);
typedef void (*StoreChromaFn)(const int16_t* cb, const int16_t* cr, uint8_t* dest, int stride);
typedef void (*CopySkippedFn)(const uint8_t* pred, uint8_t* dest, int stride);

// HalfWidth, HalfWidthTop, QuarterWidth, QuarterWidthTop.
struct ReconGeometry {
  AddLumaFn addLuma;
  CopyBlockFn copyLuma;
  AddChromaFn addChroma;
  AddOneChromaFn addCb, addCr;
  CopyBlockFn copyChroma;
  StoreLumaFn storeLuma;
  StoreChromaFn storeChroma;
  CopySkippedFn copySkippedLuma;
};

// Half width and half height: the Avg members bring an 8x4 block to 4 lines
// by averaging same-field line pairs, the Pick members take the first line
// of each pair.
struct HalfSizeRecon {
  AddLumaFn addLumaAvg, addLuma;
  CopyBlockFn copyLuma;
  AddChromaFn addChromaPick, addChroma;
  AddOneChromaFn addCbPick, addCrPick, addCb, addCr;
  CopyBlockFn copyChroma;
  StoreLumaFn storeLumaAvg, storeLuma;
  StoreChromaFn storeChromaAvg, storeChroma;
  CopySkippedFn copySkippedLuma;
};

struct ReducedReconKernels {
  ReconGeometry halfWidth, halfWidthTop, quarterWidth, quarterWidthTop;
  HalfSizeRecon halfSize;
};

void InitReducedReconKernels(ReducedReconKernels* k, uint32_t features);
void InitReducedReconKernelsC(ReducedReconKernels* k);
// Overrides the adding and storing members (the copies stay portable).
void InitReducedReconKernelsSse2(ReducedReconKernels* k);

}  // namespace vdec
