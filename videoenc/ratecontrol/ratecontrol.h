// Rate control of the video encoder: a virtual encoder buffer whose fullness
// steers the slice and macroblock quantisers along a planned trajectory, and
// a model of the decoder's buffer (the VBV) that drives panic mode,
// coefficient truncation and the underflow flag.
//
// All arithmetic is 32-bit integer arithmetic with the signedness each field
// states; unsigned expressions wrap modulo 2^32 the way the coding loop
// relies on (a count that goes "below zero" still sums to the right value).
// Signed products that only overflow 32 bits on extreme inputs (quantiser
// times distance, vbv_delay, drains) are formed in 64 bits and held to the
// 32-bit range, so they cannot change sign; in range they are the same.
// Divisors that only a broken parameter set makes 0 count as 1.
// Floating point appears only in the per-second correction and the
// second-pass averages.
//
// The steps take what they need from the rest of the encoder explicitly: the
// stream position (GetBitCount of the bit writer), the picture type and the
// counters the picture states own. The state itself is one record; the
// encoder keeps one per process.
#pragma once

#include <cstdint>

#include "base/picture_types.h"
#include "bitstream/bitwriter.h"
#include "bitstream/headers.h"

namespace venc {

// Results of UpdatePictureRateControl.
constexpr int32_t kRatePictureDone = 33;
constexpr int32_t kRateOutputFull = 13;
// SetParam's "invalid parameter" result.
constexpr int32_t kRateInvalidParameter = 6;

// VBV sizes in bits.
constexpr int32_t kVbvSizeFull = 1835008;       // 112 x 16384
constexpr int32_t kVbvSizeIntraSetup = 327680;  // 20 x 16384

// Bytes and bits that one RebaseBitCounters step takes off the counters.
constexpr uint32_t kRebaseBytes = 0x0DFFFFFEu;  // 234,881,022
constexpr int32_t kRebaseBits = 0x6FFFFFF0;     // 1,879,048,176

// Integer pictures per second of frame_rate_code 1..8 (0 for other codes).
uint32_t RatePicturesPerSecond(uint32_t frameRateCode);
// frame_rate_code 1, 4 and 7: the rates of 1000/1001.
bool IsDropRate(uint32_t frameRateCode);

// The check SetParam makes for rate control: 6 when the bit rate in effect
// (4,000,000 with rate control off) leaves no bit per macroblock row, or is
// below 400 bit/s (the vbv_delay divides by bit rate / 400); 0 otherwise.
int32_t CheckRateControlBitRate(uint32_t bitRate, uint32_t frameRateCode, uint32_t macroblockRows);

// Sequence values rate control reads, fixed at Begin.
struct RateControlParams {
  uint32_t bitRate = 4000000;       // BitRate in effect (word 1; 4,000,000 with rate control off)
  uint32_t frameRateCode = 5;       // word 4, 1..8
  uint32_t frameCount = 30;         // word 0
  uint32_t bCount = 2;              // word 10
  uint32_t gopLength = 15;          // word 11, MaxGroupInterval
  bool intraSetup = false;          // word 13 nonzero
  bool fieldFamily = false;         // FieldPrediction 1 or 2
  uint32_t twoPassMode = kOnePass;  // CodingPass
  uint32_t width = 0;               // output pixels
  uint32_t height = 0;
  uint32_t macroblockColumns = 0;
  uint32_t macroblockRows = 0;      // rows of the geometry (pairs of rows for interlaced coding)
  uint32_t macroblocks = 0;         // columns x rows
};

struct RateControlState {
  RateControlParams params;
  uint32_t picturesPerSecond = 0;

  // Derived constants.
  int32_t vbvSize = kVbvSizeIntraSetup;
  int32_t vbvSizeSecondPass = 0;
  uint32_t bitsPerPicture = 0;
  uint32_t bitsPerRow = 0;
  uint32_t bitsPerMacroblock = 0;
  int32_t initialFullness = 0;
  int32_t lowerBound = 0;
  int32_t upperBound = 0;
  int32_t panicThreshold = 0;
  uint32_t iRowLimit = 0;
  int32_t reaction = 0;
  uint32_t secondRemainder = 0;

  // Encoder buffer.
  int32_t fullnessOffset = 0;
  uint32_t macroblocksCoded = 0;    // macroblocks of the current picture so far
  uint32_t picturesToSecond = 0;

  // Decoder buffer.
  int32_t decoderFullness = 0;
  int32_t startFullness = 0;
  int32_t runningFullness = 0;

  // Complexities X (bits per row x average quantiser).
  uint32_t complexityI = 0;
  uint32_t complexityP = 0;
  uint32_t complexityB = 0;
  bool firstPicture = false;

  // The GOP being coded.
  uint32_t gopPictures = 0;         // N
  uint32_t anchorSpacing = 0;       // M
  uint32_t remainingI = 0;
  uint32_t remainingP = 0;
  uint32_t remainingB = 0;
  uint32_t gopP = 0;
  uint32_t gopB = 0;

  // The picture being coded.
  uint32_t baseQuantiser = 0;       // Q0
  int32_t rowTarget = 0;
  int32_t startTarget = 0;
  bool endMode = false;
  int32_t vbvDelay = 0;
  int32_t pictureStartBits = 0;
  uint32_t quantiserSum = 0;
  uint32_t quantiserCount = 0;
  uint32_t stuffingBytes = 0;
  int32_t sliceQuantiser = 0;
  bool panicMode = false;

  // Kept from load on, never reset.
  int32_t keepCount = 0;
  uint32_t pictureSizeEstimate = 0;

  uint32_t bytesThisCall = 0;       // reset by every encode command
  uint32_t wrapCount = 0;
  double rebasedBytes = 0.0;

  // Second pass of two-pass coding, set by the GOP allocation.
  uint32_t gopRate = 0;
  int32_t gopBitsLeft = 0;
  const int32_t* pictureAllocation = nullptr;  // bits per picture of the GOP, coding order
  uint32_t pictureAllocationCount = 0;
  uint32_t pictureInGop = 0;
  uint32_t allocatedGopPictures = 0;            // N of the GOP being coded
  const uint32_t* firstPassComplexities = nullptr;
  uint32_t firstPassComplexityCount = 0;
  uint32_t firstPassIndex = 0;
  uint32_t firstPassAverageI = 0, firstPassAverageP = 0, firstPassAverageB = 0;
  uint32_t secondPassComplexityI = 0, secondPassComplexityP = 0, secondPassComplexityB = 0;
  uint32_t typeCountI = 0, typeCountP = 0, typeCountB = 0;
};

// Open: the offset and the rebased total back to 0 (the bit counters and the
// pictures-coded count belong to the bit writer and the picture states).
void ResetRateControlCounters(RateControlState& rc);

// Begin: buffer size, drains, bounds and start values. The fullness offset
// gains initialFullness (it is 0 after open).
void InitRateControl(RateControlState& rc, const RateControlParams& params);
// The VBV size of every bit rate outside the intra set-up.
void ComputeVbvSize(RateControlState& rc);
// First picture state of a sequence, before the sequence header: the decoder
// buffer starts full.
void SetMacroblockBitTarget(RateControlState& rc);

// d: the encoder-buffer fullness at stream position bitCount.
int32_t GetVirtualBufferFullness(const RateControlState& rc, int32_t bitCount);

// Before the picture header. pictureCodingType: PictureCodingType; picturesCoded
// counts the pictures coded before this one; sceneChange is the flag of the
// segment being coded.
void PlanPictureRate(RateControlState& rc, int32_t bitCount, uint32_t pictureCodingType,
                     uint32_t picturesCoded, bool sceneChange);

// First macroblock of every slice; row is the macroblock row the slice
// starts in. Returns the slice quantiser (also kept in sliceQuantiser).
int32_t ComputeSliceQuantiser(RateControlState& rc, int32_t bitCount, uint32_t pictureCodingType,
                              uint32_t row);

struct MacroblockQuantiser {
  int32_t quantiser;   // quantiser_scale, a value of the non-linear scale
  int32_t code;        // its quantiser_scale_code
  bool truncate;       // keep only keepCount levels of each block
};

// Every macroblock before quantisation; the macroblock's index in the
// picture is macroblocksCoded.
MacroblockQuantiser ComputeMacroblockQuantiser(RateControlState& rc, int32_t bitCount,
                                               uint32_t pictureCodingType);

// Every macroblock after its bits are written (0 for a skipped one): the
// decoder model gains the macroblock's drain and loses its bits, and the
// macroblock count of the picture moves on.
void UpdateRunningFullness(RateControlState& rc, int32_t macroblockBits);

// The macroblock steps of a run of count macroblocks already coded
// elsewhere with one quantiser_scale_code and no truncation, bits[i] each,
// from stream position bitCount: ComputeMacroblockQuantiser and
// UpdateRunningFullness for each in turn, as the coding loop would call
// them. When every macroblock gets that code without truncation the state
// moves on as the loop would have moved it and the result is true; else
// the state is left as it was.
bool TakeCodedMacroblocks(RateControlState& rc, int32_t bitCount, uint32_t pictureCodingType,
                          int32_t quantiserCode, const int32_t* bits, uint32_t count);

// After every slice: the coefficients kept per block when truncating.
void UpdateKeepCount(RateControlState& rc);

// Slice-start stuffing: WriteSliceStart asks fullness() through this context.
// The record holds the picture's lowerBound and firstPicture flag, so it is
// made for every picture, after PlanPictureRate; source must outlive it.
struct RateControlStuffingSource {
  const RateControlState* rc = nullptr;
  const BitWriter* writer = nullptr;
};
SliceStuffing MakeSliceStuffing(RateControlState& rc, RateControlStuffingSource& source,
                                const BitWriter& writer);

// What the picture states tell UpdatePictureRateControl.
struct PictureEnd {
  int32_t bitCount = 0;             // GetBitCount after the picture's flush
  uint32_t pictureBytes = 0;        // bytes since the end of the previous picture
  uint32_t pictureCodingType = kPictureI;
  bool sceneChange = false;
  uint32_t picturesCoded = 0;       // pictures of the sequence coded before this one
  uint32_t nextType = kPictureI;    // the coding type of the type-list entry after this picture
  uint32_t outputCapacity = 0;      // bytes of the caller's output buffer
};

struct PictureRateResult {
  int32_t result;                   // 33, or 13 when the next picture may not fit
  bool underflow;                   // the PictureInfoTable flag
};

// After the picture's last slice and flush. The caller then records the
// picture in its PictureInfoTable (with the underflow flag), moves its
// picture-start byte count on and counts the picture as coded.
PictureRateResult UpdatePictureRateControl(RateControlState& rc, const PictureEnd& picture);

// After each coded segment, once streamBase has gained the segment's bytes:
// takes a fixed amount off the stream base and puts it on the fullness
// offset, so the bit count stays within 32 bits and d does not move.
void RebaseBitCounters(RateControlState& rc, uint32_t& streamBase);

}  // namespace venc
