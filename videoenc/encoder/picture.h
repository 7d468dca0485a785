// Coding of a GOP segment: the segment driver, the picture states of the
// frame-prediction family, the picture encoder and its slice loop.
#pragma once

#include "bitstream/headers.h"
#include "bitstream/macroblock.h"
#include "encoder/encoder_state.h"

namespace venc {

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

// Picture states of the segment being coded (set by PlanSegmentPictures and
// by each state for the next).
extern DWORD (*fnPictureStateFirst)();
extern DWORD (*fnPictureStateNext)();
// Slice encoder of the picture being coded (set by the picture encoder).
extern void (*fnEncodeSlice)(int32_t macroblocks);

// One PictureInfoTable record: temporal_reference, picture_coding_type - 1,
// bytes of the picture, underflow flag.
struct PictureInfo {
  DWORD temporalReference;
  DWORD typeMinusOne;
  DWORD bytes;
  DWORD underflow;
};

// Sequencing and picture values of the segment being coded (worker thread).
struct CodingState {
  HANDLE handle = nullptr;
  SegmentRecord* segment = nullptr;
  DWORD flags = 0;
  DWORD pictureIndex = 0;       // FrameStore entry position in the segment
  DWORD entry = 0;              // FrameStore entry of the picture being coded
  DWORD afterFirst = 0;         // d: B pictures of the segment + 1
  DWORD bDistance = 0;
  DWORD temporalReference = 0;
  DWORD currentDisplay = 0;
  DWORD picturesInSegment = 0;
  DWORD pictureStartBytes = 0;  // byte count of the writer at the picture's start
  DWORD repeat[kMaxFrameStore] = {};
  bool anchorChain = false;     // the first state is StartSegmentFrame
  bool motionRows = false;      // the segment's motion search goes by rows with its pictures
  bool backwardRowsDue = false; // its backward rows go with the next B picture
  // Per encode command.
  DWORD bytesThisCommand = 0;
  DWORD capacity = 0;
  // The picture being coded.
  DWORD macroblocksLeft = 0;
  DWORD sliceLength = 0;
  PictureSettings picture;
  StreamSettings stream;
  QuantiserTables quant;
  SliceStuffing stuffing;
  int32_t stuffingBytes = 0;
};

extern CodingState g_coding;

// The output of one command: capacity and a fresh byte count.
void BeginCommandOutput(DWORD capacity);

DWORD CheckSegmentRecord(const SegmentRecord* record);
DWORD PlanSegmentPictures(HANDLE handle, SegmentRecord* record);
void FinishSequence(HANDLE handle, SegmentRecord* record);

DWORD StartSegmentFrame();
DWORD NextAnchorFrame();
DWORD NextBPictureFrame();
DWORD StartIntraOnlyFrame();
DWORD NextIntraOnlyFrame();

DWORD EncodePictureFrame();
DWORD EncodePictureField();
DWORD EncodeSlices();

// f_code for a distance of v + 1 pictures with the search range given.
DWORD MotionFCode(DWORD v, DWORD searchRange);

}  // namespace venc
