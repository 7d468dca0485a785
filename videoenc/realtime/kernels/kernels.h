// Pixel kernel families of the real-time encoder: macroblock fetch, forward
// DCT, inverse DCT with store. Each family is one table of function
// pointers, filled with the portable kernels and then with the SSE2 twins
// the processor allows (OrvCpuFeatures()); the twins give the same bytes.
//
// A member is picked by width group (layout.h) and plane; the table index
// spells the member's name: fetch.intra[kGroup320][kPlaneY] is
// FetchMbYIntra320, fdct.cb[kGroup720] is FdctCb720,
// idct.store[kGroup480][kIdctFour][kIdctChroma] is IdctStoreFourC480.
// The AtWidth members run a group's code at another picture width.
#pragma once

#include <cstdint>

#include "realtime/kernels/layout.h"

namespace rtvenc {

// ---- Macroblock fetch ----------------------------------------------------
//
// Brings a macroblock of a B picture into a FetchBlocks block set in sample
// order (8 rows of 8 words a block). Source: the macroblock's top-left byte
// in the input luma plane (Y) or its first Cb,Cr pair in the interleaved
// chroma plane (Cb and Cr take the even and the odd bytes). Reference: the
// displaced block's top-left byte in the reference luma, Cb or Cr plane,
// any alignment. Destination: block Y0 (luma, writes Y0 to Y3), Cb or Cr.
// Intra writes the samples 0..255; Diff and DiffShift write source minus
// reference, -255..255. DiffShift reads the reference only in aligned
// 8-byte words (24 bytes from the 8-byte boundary at or below the address
// on a luma line, 16 on a chroma line), so the reference plane must be
// readable up to 8 bytes past the block on each line.
enum FetchKind { kFetchIntra, kFetchDiff, kFetchDiffShift, kFetchKindCount };

typedef void (*FetchIntraFn)(const uint8_t* source, int16_t* destination);
typedef void (*FetchDiffFn)(const uint8_t* source, const uint8_t* reference, int16_t* destination);
typedef void (*FetchIntraAtWidthFn)(const uint8_t* source, int16_t* destination, int width);
typedef void (*FetchDiffAtWidthFn)(const uint8_t* source, const uint8_t* reference, int16_t* destination,
                                   int width);

struct FetchKernels {
  FetchIntraFn intra[kGroupCount][kPlaneCount];     // FetchMb<plane>Intra<group>
  FetchDiffFn diff[kGroupCount][kPlaneCount];       // FetchMb<plane>Diff<group>
  FetchDiffFn diffShift[kGroupCount][kPlaneCount];  // FetchMb<plane>DiffShift<group>
  // The same at a picture width of the caller's (the groups differ only in
  // their row steps).
  FetchIntraAtWidthFn intraAtWidth[kPlaneCount];
  FetchDiffAtWidthFn diffAtWidth[kPlaneCount];
  FetchDiffAtWidthFn diffShiftAtWidth[kPlaneCount];
};

// ---- Forward DCT -----------------------------------------------------------
//
// One 8x8 block into words 0..47 of a coefficient block in alternate-scan
// order (words 48..63 are never written). Intra members read 8-bit samples
// from the input picture: a luma field block (8 bytes on 8 lines 2W apart)
// or the Cb or Cr bytes of 8 chroma pairs on 8 lines W apart. Residual
// members read a fetched block set: FdctResidualY one field of a left or
// right half (rows 0, 2, 4, 6 of a frame block and of the block beneath),
// FdctResidualC one chroma block. The 720 and 480 members use constant
// set A, all others set B. Pruned (Alt) members: the luma ones leave words
// 42..47 alone, the residual ones write 0 to words 22, 23, 34, 35 and leave
// words 36..47 alone.
typedef void (*FdctIntraFn)(const uint8_t* source, int16_t* destination);
typedef void (*FdctResidualFn)(const int16_t* source, int16_t* destination);
typedef void (*FdctIntraAtWidthFn)(const uint8_t* source, int16_t* destination, int width);

struct FdctKernels {
  FdctIntraFn fieldY[kGroupCount];     // FdctFieldY<group>
  FdctIntraFn fieldYAlt[kGroupCount];  // FdctFieldYAlt288, FdctFieldYAlt640; null for the others
  FdctIntraFn cb[kGroupCount];         // FdctCb<group>
  FdctIntraFn cr[kGroupCount];         // FdctCr<group>
  FdctResidualFn residualY;            // FdctResidualY
  FdctResidualFn residualYAlt;         // FdctResidualYAlt
  FdctResidualFn residualC;            // FdctResidualC
  FdctResidualFn residualCAlt;         // FdctResidualCAlt
  // A group's members at a picture width of the caller's: filled for the
  // groups that serve other widths (320 and 288 below 480, 720 above);
  // fieldYAltAtWidth for the 288 group only.
  FdctIntraAtWidthFn fieldYAtWidth[kGroupCount];
  FdctIntraAtWidthFn fieldYAltAtWidth[kGroupCount];
  FdctIntraAtWidthFn cbAtWidth[kGroupCount];
  FdctIntraAtWidthFn crAtWidth[kGroupCount];
};

// ---- Inverse DCT and store ---------------------------------------------------
//
// The dequantised coefficients of one block (64 words, alternate scan,
// read only) through a 16-bit fixed-point inverse DCT, saturated to bytes
// and stored at destination + y x step for lines y = 0..7: luma members
// step two picture lines (2W, one field of the macroblock), chroma members
// one line of a reference chroma plane (W/2). A class uses a fixed subset
// of the coefficients and takes every other one as 0: Full those with
// u <= 3 or v <= 3 (scan positions 0-41 and 50-55), Four those with
// u <= 3 (0-21 and 24-33), Single the first eight positions.
enum IdctClass { kIdctFull, kIdctFour, kIdctSingle, kIdctClassCount };
enum IdctPlane { kIdctLuma, kIdctChroma, kIdctPlaneCount };

typedef void (*IdctStoreFn)(const int16_t* coefficients, uint8_t* destination);
typedef void (*IdctStoreAtWidthFn)(const int16_t* coefficients, uint8_t* destination, int width);

struct IdctKernels {
  IdctStoreFn store[kGroupCount][kIdctClassCount][kIdctPlaneCount];  // IdctStore<class><Y|C><group>
  // Any width: the luma step is 2 x width, the chroma step width / 2.
  IdctStoreAtWidthFn storeAtWidth[kIdctClassCount][kIdctPlaneCount];
};

// The class of a macroblock from its count of non-empty coefficient groups
// (compared unsigned): above 4 Full, 1 Single, any other Four.
constexpr IdctClass IdctClassForGroupCount(uint32_t groups) {
  return groups > 4 ? kIdctFull : groups == 1 ? kIdctSingle : kIdctFour;
}

// ---- Tables ------------------------------------------------------------------

// Fill a table for the processor features given (ORV_CPU_* bits).
void InitFetchKernels(FetchKernels* k, uint32_t features);
void InitFdctKernels(FdctKernels* k, uint32_t features);
void InitIdctKernels(IdctKernels* k, uint32_t features);
// The tables in use, filled from OrvCpuFeatures() on first use.
const FetchKernels& ActiveFetchKernels();
const FdctKernels& ActiveFdctKernels();
const IdctKernels& ActiveIdctKernels();

}  // namespace rtvenc
