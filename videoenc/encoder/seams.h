// Seams between the control frame and the coding stages (input conversion,
// segment coding, rate control, two-pass files). Slots are function
// pointers set while a sequence is coded (tests may set fnInputFrame to a
// frame input of their own); every plain function is defined by its stage,
// so a stage left out of the library fails its link.
#pragma once

#include "encoder/encoder_state.h"
#include "motion/motion.h"

namespace venc {

// Input conversion of one frame into FrameStore entry `index`.
extern void (*fnInputFrame)(const void* pixels, const BITMAPINFOHEADER* header, DWORD index);
// Picture states of the segment being coded.
extern DWORD (*fnPictureStateFirst)();
extern DWORD (*fnPictureStateNext)();
// Slice encoder of the picture being coded.
extern void (*fnEncodeSlice)(int32_t macroblocks);

// SegmentRecord: the frames of a GOP segment handed to the segment coder.
struct SegmentRecord {
  DWORD frames;
  const BITMAPINFOHEADER* format;
  PictureTypeEntry* types;
  DWORD unused;
  DWORD pictures;  // in: frames; out: pictures coded
  BITMAPINFOHEADER* outputFormat;
  void* pictureInfo;
  BYTE* output;
};

enum : DWORD { kSegmentFirst = 1, kSegmentMiddle = 2, kSegmentLast = 4 };

DWORD EncodeSegment(HANDLE handle, SegmentRecord* record, DWORD flags);
DWORD DetectSceneChange(DWORD width, DWORD height, const BYTE* previous, const BYTE* current);

// Rate control: start values at Begin and the VBV size.
void InitRateControl();
void ComputeVbvSize();

// The segment description from the encoder's state: its frame store, motion
// arrays, geometry and parameters in effect.
SegmentMotion SegmentMotionFromState(const EncoderState& e, uint32_t frames, uint32_t bCount,
                                     const uint32_t* repeatCodes);
// Motion estimation over a segment and the first-pass analysis.
void EstimateSegmentMotionFwd();
void EstimateSegmentMotionBwd();
DWORD AnalyseSegmentFirstPass();

// Slice encoders of P and B pictures.
void EncodeSliceP(int32_t macroblocks);
void EncodeSliceB(int32_t macroblocks);

// The conversion stage's frame input: fills FrameStore entry `index`.
void ConvertInputStandIn(const void* pixels, const BITMAPINFOHEADER* header, DWORD index);
// The value of fnInputFrame: the conversion stage's frame input, except
// that an 8-bit frame whose pixels name a colour its table does not hold is
// refused; InputFrameRefused tells whether the last frame was.
void FrameStoreInput(const void* pixels, const BITMAPINFOHEADER* header, DWORD index);
bool InputFrameRefused();

// Two-pass variable bit rate. EndFirstPass reports a failed statistics
// write (15).
DWORD BeginFirstPass();
DWORD BeginSecondPass();
DWORD EndFirstPass();
void EndSecondPass();
// Second pass: the GOP's rate and bits before each GOP header, the VBV size
// its sequence headers carry, and the stored vectors of a P or B picture
// into the motion arrays of its frame-store entry.
void AllocateTwoPassRate();
int32_t SecondPassVbvSize();
void LoadStoredVectors(DWORD entry, DWORD pictureCodingType, DWORD forwardFCode,
                       DWORD backwardFCode);

}  // namespace venc
