// Sequence, GOP, picture and slice headers, the sequence end code and the
// stand-alone picture of skipped macroblocks, written through a BitWriter.
#pragma once

#include <cstdint>

#include "base/picture_types.h"
#include "bitstream/bitwriter.h"

namespace venc {

struct MacroblockState;

// What the headers read from the encoder state; the control layer fills it.
struct StreamSettings {
  int32_t horizontalSize = 0;       // pixels
  int32_t verticalSize = 0;
  uint32_t aspectCode = 1;          // as set in the parameter block (1..14)
  uint32_t frameRateCode = 5;       // 1..8
  uint32_t bitRate = 0;             // BitRate, bit/s
  uint32_t maxBitRate = 0;          // MaxBitRate, bit/s
  bool rateControl = true;          // parameter word 3
  int32_t vbvSize = 327680;         // bits
  int32_t vbvSizeSecondPass = 327680;
  bool loadIntraMatrix = false;
  bool loadNonIntraMatrix = true;
  uint16_t intraMatrixZigzag[64] = {};     // zigzag order
  uint16_t nonIntraMatrixZigzag[64] = {};
  bool progressive = true;
  bool alternateScan = false;
  int32_t topFieldFirst = 0;        // the setting; written only for interlaced sequences
  bool qScaleType = true;
  uint32_t frameCount = 0;          // parameter word 0
  bool timeCode = false;            // parameter word 12
  bool firstPass = false;           // of two-pass coding
  bool secondPass = false;
};

// The picture being written.
struct PictureSettings {
  uint32_t temporalReference = 0;
  uint32_t pictureCodingType = kPictureI;  // PictureCodingType
  int32_t vbvDelay = 0xFFFF;        // 90 kHz units
  uint32_t forwardFCode = 15;       // 15 for a direction the type does not use
  uint32_t backwardFCode = 15;
};

// State kept by the header writers.
struct HeaderState {
  bool sequenceEndWritten = false;
  bool intraVlcFormat = false;      // set to 1 by every picture header
  uint32_t lastBitRateValue = 0;    // R of the last sequence header
};

// Rate control's part in slice stuffing: while fullness() is below
// lowerBound (one-pass coding, after the first picture) a zero byte goes
// out and *stuffingBytes grows by 1. Null: no stuffing.
struct SliceStuffing {
  void* context = nullptr;
  int32_t (*fullness)(void* context) = nullptr;
  int32_t lowerBound = 0;
  bool firstPicture = false;
  int32_t* stuffingBytes = nullptr;
};

// The aspect_ratio_information written for a parameter-block aspect code:
// 1..4 as they are; the pel-aspect codes 5..14 become the display-aspect
// code (1..4) nearest to the display aspect that pel aspect and picture size
// give; anything else becomes 1.
uint32_t Mpeg2AspectCode(uint32_t aspectCode, int32_t width, int32_t height);

// Pictures per second by frame_rate_code, as the time code counts them.
int32_t TimeCodePicturesPerSecond(uint32_t frameRateCode);

void WriteSequenceHeader(BitWriter& w, HeaderState& hs, const StreamSettings& s, int withUserData);
// Writes the GOP header only: the caller first runs what belongs to rate
// control at a GOP start (the second pass's allocation, pictureInGop = 0).
void WriteGopHeader(BitWriter& w, uint32_t timeCode, int closedGop, int brokenLink);
// 0 when the time-code flag is off (and for a frame_rate_code without a
// picture rate).
uint32_t ComputeTimeCode(const StreamSettings& s, int32_t displayNumber);
// Clamps vbv_delay with the two messages; intra_vlc_format = 1.
void WritePictureHeader(BitWriter& w, HeaderState& hs, const StreamSettings& s, const PictureSettings& p);
// Resets the DC predictors, aligns, stuffs (see SliceStuffing), writes the
// slice start with quantiser_scale_code of `quantiser` (1..112) and makes
// that code the macroblock layer's remembered code.
void WriteSliceStart(BitWriter& w, MacroblockState& mb, const StreamSettings& s,
                     int32_t sliceVerticalPosition, int32_t quantiser, const SliceStuffing* stuffing);
void PutZeroByte(BitWriter& w);
void WriteSequenceEnd(BitWriter& w, HeaderState& hs);

// A complete B picture of skipped macroblocks. progressive selects
// top_field_first 0 (a progressive sequence never sets it). Returns 0, or 13
// when the picture does not fit the writer's capacity.
int32_t WriteSkippedPicture(BitWriter& w, int32_t width, int32_t height, uint32_t temporalReference,
                            int32_t vbvDelay, int32_t requestedBytes, bool progressive = true);

// The diagnostic hook of the writers: does nothing. A test may install an
// observer (null removes it).
void OnEncoderMessage(const char* format, ...);
typedef void (*EncoderMessageObserver)(const char* text);
void SetEncoderMessageObserver(EncoderMessageObserver observer);

}  // namespace venc
