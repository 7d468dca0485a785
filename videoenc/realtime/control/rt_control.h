// The real-time encoder's own module state beside the shared control
// state (venc::g): the kept 33-word block, the kernel choice of the last
// apply, the quantiser tables, the geometry of the converters and the
// rate-control start values of a run.
#pragma once

#include <cstdint>

#include "encoder/control_session.h"
#include "realtime/slice/picture_coder.h"
#include "realtime/kernels/quantise.h"
#include "videoenc/rtvideoenc.h"

namespace rtvenc {

// The rates the real-time block names.
inline constexpr DWORD kRateOffNominal = 4000000;  // rate in effect with rate control off
inline constexpr DWORD kDefaultMinRate = 2000000;
inline constexpr DWORD kVbvFullBits = 1835008;
inline constexpr DWORD kVbvIntraSetupBits = 327680;
inline constexpr DWORD kIntraSetupQuantiser = 8;

// The rate control's values at the start of a run, from the bit rate, the
// picture rate, the geometry and the VBV size.
struct RateStart {
  int32_t bitsPerPicture;
  int32_t nominalRowBits;
  int32_t bufferLowerBound;
  int32_t initialFullness;
  int32_t bufferUpperBound;
  int32_t reserveThreshold;
  int32_t initialReaction;
  int32_t rowCapPercent;
  int32_t initialRowCap;
  uint32_t pictureComplexityI, pictureComplexityP, pictureComplexityB;
  DWORD firstPicture;
  int32_t virtualBufferBase;
  DWORD bitRateRemainder;  // bit rate modulo pictures per second
  DWORD pictureCountdown;
  uint32_t averageComplexity;
  uint32_t macroblockComplexity[1620];
};

// The slots an apply fills (function pointers of the module).
struct RtSlots {
  QuantiseIntraFn quantiseIntraMb;               // fnQuantiseIntraMb
  QuantiseInterFn quantiseInterMb;               // fnQuantiseInterMb
  QuantiseIntraNoReconFn quantiseIntraMbNoRecon; // fnQuantiseIntraMbNoRecon
  RowTransformFn fdctIntraRow640;                // fnFdctIntraRow640
  ResidualTransformFn fdctResidualMb = FdctResidualMb;  // fnFdctResidualMb, set from the start
  ResidualTransformFn fdctResidualMbWide;        // fnFdctResidualMbWide
  PictureEncoderFn encodePicture;                // fnEncodePicture
};

struct RtControlState {
  RtVideoParamBlock kept;   // the caller's block as last accepted
  DWORD resizeMode;         // ResizeMode of the last apply
  DWORD kernelOption;       // word 28 as applied
  DWORD mcMode;             // word 7 as applied
  DWORD fullPelForward, fullPelBackward;
  DWORD firstPass, secondPass;
  DWORD qScaleType;
  DWORD macroblockQuantiserCode;
  RtSlots slots;
  QuantiserTableRow intraTable[32];
  QuantiserTableRow nonIntraTable[32];
  venc::WorkBuffer lineBuffer;      // the fifth conversion buffer
  venc::PlaneSet bReconstruction;   // the third plane set (intra set-up: the initial current picture)
  RateStart rate;
};

extern RtControlState g_rt;

// Applies a staged block (the body of QzVideoEncodeSetParam): 0, 3 or 6.
DWORD ApplyVideoParams(HANDLE handle, venc::WorkingRecord* record);
// Fills the staged words from the state in effect: 0, 3, or 5 when never applied.
DWORD ReadVideoParams(HANDLE handle, venc::WorkingRecord* record);
DWORD FillDefaultVideoParams(venc::WorkingRecord* record);

// Matrices: the built-in sets (raster order), A without the kernel option
// and B with it.
extern const WORD kIntraMatrixA[64], kNonIntraMatrixA[64], kIntraMatrixB[64], kNonIntraMatrixB[64];
// The quantiser tables of one matrix (raster order) for the scan in effect:
// 0, or -1 when an entry saturated.
int BuildIntraQuantTables(QuantiserTableRow table[32], const WORD* matrix);
int BuildNonIntraQuantTables(QuantiserTableRow table[32], const WORD* matrix);
// Stores a matrix as the current one of its side, with its load flag.
void SetCurrentMatrix(const WORD* matrix, DWORD intra);

DWORD PrepareEncodeSession(HANDLE handle, BITMAPINFOHEADER* const* formats);
DWORD ReleaseEncodeSession(HANDLE handle);

}  // namespace rtvenc
