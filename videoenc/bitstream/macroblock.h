// The macroblock layer: the coders of I, P and B macroblocks, the macroblock
// header, motion vectors and the coefficient writers.
#pragma once

#include <cstdint>

#include "base/picture_types.h"
#include "bitstream/bitwriter.h"
#include "bitstream/vlc_tables.h"

namespace venc {

// One macroblock's six blocks of 64 signed 16-bit words.
struct alignas(16) MacroblockBlocks {
  int16_t block[6][64];
};

// Quantiser tables in effect: reciprocal rows and matrices in transmission
// order (position k = scan position k of the sequence's scan).
struct QuantiserTables {
  uint16_t intraReciprocal[32][64];
  uint16_t nonIntraReciprocal[32][64];
  uint16_t intraMatrix[64];
  uint16_t nonIntraMatrix[64];
};

// Rows of the macroblock_type tables (one each for I, P and B pictures)
// that MacroblockState::typeIndex names. The "Quant" rows carry a
// quantiser_scale_code; "NotCoded" rows carry no coefficients.
struct MacroblockTypeI {
  enum : int32_t { kIntra = 0, kIntraQuant = 1 };
};
struct MacroblockTypeP {
  enum : int32_t {
    kMotionCoded = 0, kNoMotionCoded = 1, kMotionNotCoded = 2, kIntra = 3,
    kMotionCodedQuant = 4, kNoMotionCodedQuant = 5, kIntraQuant = 6,
  };
};
struct MacroblockTypeB {
  enum : int32_t {
    kInterpolatedNotCoded = 0, kInterpolatedCoded = 1, kBackwardNotCoded = 2, kBackwardCoded = 3,
    kForwardNotCoded = 4, kForwardCoded = 5, kIntra = 6, kInterpolatedCodedQuant = 7,
    kForwardCodedQuant = 8, kBackwardCodedQuant = 9, kIntraQuant = 10,
  };
};

// frame_motion_type of a macroblock of an interlaced sequence.
enum FrameMotionType : int32_t { kFieldMotion = 1, kFrameMotion = 2 };

// What the dequantisation of a macroblock needs when the coder leaves it to
// later (MacroblockState::deferred): its reconstruction entry then holds the
// levels of its coded blocks until DequantiseDeferred makes them the
// dequantised coefficients.
struct DeferredDequantisation {
  int32_t quantiserCode = 1;
  int32_t codedBlockPattern = 0;
  bool intra = false;
};
struct QuantiserTables;
// The dequantised coefficients of a macroblock coded with a deferred
// dequantisation, in place: zero for blocks without their
// coded_block_pattern bit.
void DequantiseDeferred(const QuantiserTables& quant, const DeferredDequantisation& d, MacroblockBlocks* blocks);

// Inputs and state of the macroblock layer; the slice encoders set the
// inputs before each EncodeMacroblockLayer.
struct MacroblockState {
  // Inputs.
  int32_t pictureCodingType = kPictureI;  // PictureCodingType
  int32_t typeIndex = 0;          // row of the picture type's macroblock_type table
  int32_t vector[2][2][2] = {};   // [first/second][forward/backward][x/y], half samples
  int32_t fieldSelect[2][2] = {}; // [first/second][forward/backward]
  int32_t frameMotionType = kFrameMotion;  // FrameMotionType (interlaced sequences)
  int32_t dctType = 0;            // 1 field DCT (interlaced sequences)
  bool progressive = true;
  bool firstInSlice = false;
  bool lastInSlice = false;
  int32_t previousCodedIndex = -1;  // row x columns - 1 at a slice start
  int32_t macroblockIndex = 0;
  int32_t forwardFCode = 1;
  int32_t backwardFCode = 1;
  int32_t quantiserCode = 1;      // chosen by rate control for this macroblock (1..31)
  bool truncate = false;          // keep only the first keepCount levels of each block
  int32_t keepCount = 64;
  const MacroblockBlocks* coefficients = nullptr;  // transformed blocks, transmission order
  MacroblockBlocks* reconstruction = nullptr;      // dequantised coefficients (I and P)
  // With a reconstruction: when set, the reconstruction gets the coded
  // blocks' levels and this what DequantiseDeferred needs, for later.
  DeferredDequantisation* deferred = nullptr;

  // State.
  MacroblockBlocks levels;
  uint64_t levelMasks[6] = {};    // bit k set when levels.block[b][k] is not zero
  int32_t codedBlockPattern = 0;
  bool skipped = false;
  int32_t rememberedCode = 0;     // the quantiser_scale_code the decoder holds
  int32_t rememberedType = 0;
  int32_t pmv[2][2][2] = {};      // motion predictors [r][s][t]
  int32_t dcPredictor[3] = {128, 128, 128};
  int32_t headerResult = 0;       // last WriteMacroblockHeader result
  int32_t headerIncrement = 1;    // macroblock_address_increment of the macroblock written
};

// Everything a coder reads besides its own state.
struct MacroblockContext {
  BitWriter* writer = nullptr;
  const VlcTables* tables = nullptr;
  const QuantiserTables* quant = nullptr;
  int32_t alternateScan = 0;
  bool intraVlcFormat = true;     // from the picture header
};

// Resets the predictors at a slice start (the DC predictors are reset by
// WriteSliceStart).
void ResetMotionPredictors(MacroblockState& mb);

// One macroblock through the coder of mb.pictureCodingType; returns its bits
// (0 when skipped). Rate control's running fullness is updated by the caller
// with that result.
int32_t EncodeMacroblockLayer(const MacroblockContext& ctx, MacroblockState& mb);

// The coder slot of a picture: CodeMacroblockI, P or B by picture_coding_type
// (EncodeMacroblockLayer calls the one of mb.pictureCodingType).
typedef int32_t (*CodeMacroblockFn)(const MacroblockContext& ctx, MacroblockState& mb);
CodeMacroblockFn CoderForPicture(int32_t pictureCodingType);
int32_t CodeMacroblockI(const MacroblockContext& ctx, MacroblockState& mb);
int32_t CodeMacroblockP(const MacroblockContext& ctx, MacroblockState& mb);
int32_t CodeMacroblockB(const MacroblockContext& ctx, MacroblockState& mb);

int32_t WriteMacroblockHeader(const MacroblockContext& ctx, MacroblockState& mb);
void WriteMotionVector(BitWriter& w, const VlcTables& t, int32_t delta, int32_t fCode);
int32_t PutVlcCode(BitWriter& w, int16_t index, const VlcTableDescriptor& d);

void WriteMacroblockBlocksI(const MacroblockContext& ctx, MacroblockState& mb, const MacroblockBlocks& levels);
void WriteMacroblockBlocksP(const MacroblockContext& ctx, MacroblockState& mb, const MacroblockBlocks& levels);
void WriteMacroblockBlocksB(const MacroblockContext& ctx, MacroblockState& mb, const MacroblockBlocks& levels);

// Type flags by picture type and index.
struct MacroblockTypeFlags {
  bool quant, forward, backward, pattern, intra;
};
MacroblockTypeFlags TypeFlags(int32_t pictureCodingType, int32_t typeIndex);

// The coefficient code table with sign bits, built from DCT coefficient
// tables zero and one.
struct CoefficientCode {
  uint32_t code;
  uint32_t length;
};
// Entry for (run, |level|, negative) of table zero (11s form for run 0
// level 1) or table one; runs 0-1 with |level| 1..40 and runs 2..31
// with |level| 1..5; a pair without a VLC holds its escape sequence.
// Returns null outside the ranges.
const CoefficientCode* CoefficientCodeEntry(int table, int run, int level, bool negative);

}  // namespace venc
