// The module-wide state of the one encoder of the process: parameters in
// effect, quantiser matrices, picture geometry, plane sets, frame store,
// work buffers and the per-sequence counters.
#pragma once

#include <cstdint>

#include "base/picture_types.h"
#include "bitstream/headers.h"
#include "bitstream/vlc_tables.h"
#include "input/scenecut.h"
#include "videoenc/videoenc.h"
#include "win32/win32.h"

namespace venc {

// Working record: the two header pointers and parameter words 0 to 29 that
// the checks and the apply read (word 16 is never staged).
struct WorkingRecord {
  BITMAPINFOHEADER* input;
  BITMAPINFOHEADER* output;
  DWORD word[VPB_PROGRESSIVE + 1];
};

// A moveable block allocated and locked for the life of a sequence.
struct WorkBuffer {
  HGLOBAL handle = nullptr;
  BYTE* block = nullptr;  // locked address
  BYTE* start = nullptr;  // start rounded up to 8 where the layout asks for it
  SIZE_T size = 0;
};

// Everything the parameters put in effect (ApplyVideoParams).
struct WorkingParams {
  BITMAPINFOHEADER inputFormat;
  BITMAPINFOHEADER outputFormat;
  DWORD resizeFlag;
  DWORD frames;
  DWORD bitRate;
  DWORD rateControl;
  DWORD pictureRateCode;
  DWORD aspectCode;
  DWORD sliceMbs;
  DWORD searchRange;
  DWORD quantValue;  // reported quantiser value
  DWORD quantState;  // quantiser start value of the slices
  DWORD dropFrame;
  DWORD motionEstimation;    // MCMode flag 1
  DWORD runningPredictor;    // MCMode flag 2
  DWORD previousPredictor;   // MCMode flag 3
  DWORD coarseGrid;          // MCMode flag 4
  DWORD halfPel;
  DWORD bCount;
  DWORD gopLength;
  DWORD timeCode;
  DWORD intraSetup;
  DWORD integerTransform;    // 1: the integer transform pair, 0: the MMX pair
  DWORD preFilter;
  DWORD fieldPrediction;
  DWORD framePredFrameDct;   // also progressive_frame and chroma_420_type
  DWORD alternateScan;
  DWORD frameMotionType;
  DWORD dctType;
  DWORD predictionCandidates;  // bit 0 frame, bit 1 field
  DWORD dctTypeMode;           // 3 per macroblock, 2 always field, 1 always frame
  DWORD fieldVectorSearch;
  DWORD bitRateMode;
  DWORD maxBitRate;
  DWORD sceneChange;
  DWORD yConvRatio;
  DWORD yuvMode;
  DWORD topFieldFirst;
  DWORD progressive;
  DWORD twoPassMinRate;
  DWORD macroblockColumnsCoded;  // reported as word 6 once a picture is coded
  RgbYuvCoefficients rgbYuv;
};

// Quantiser matrices and their reciprocal tables.
struct QuantState {
  WORD intraScan[64];      // intra matrix in the scan order in effect
  WORD intraZigzag[64];    // intra matrix in zigzag order (sequence header)
  WORD nonIntraScan[64];
  WORD nonIntraZigzag[64];
  DWORD loadIntra;         // load_intra_quantiser_matrix
  DWORD loadNonIntra;      // load_non_intra_quantiser_matrix
  DWORD intraSet;          // the caller (or an apply) set the matrix
  DWORD nonIntraSet;
  WORD intraReciprocal[32 * 64];
  WORD nonIntraReciprocal[32 * 64];
};

// Picture geometry fixed at Begin from the output header.
struct Geometry {
  DWORD mbColumns;
  DWORD mbRows;
  DWORD macroblocks;
  DWORD lumaWidth;
  DWORD lumaHeight;
  DWORD lumaHeight32;  // H32
};

// Per-sequence counters that Begin resets (buffering, display numbering,
// rate-control offset).
struct SequenceState {
  DWORD picturesCoded;
  DWORD segmentBaseDisplay;
  DWORD gopStartDisplay;
  DWORD gopHeaderCounter;
  int32_t fullnessOffset;
  DWORD streamBase;
  double rebasedBytes;
  DWORD buffered;       // n
  DWORD listPosition;   // p
  DWORD gopBase;
  DWORD sceneCut;
  DWORD lastIndex;
  // The entry whose picture last went to entry 0 by an exchange and that no
  // frame has filled since: what it held is in entry 0 (0: none).
  DWORD movedEntry;
  DWORD firstFrame;
  DWORD planning;
  input::SceneDetector scene;
  DWORD stickyError;    // an error result that refuses further encode commands
  DWORD identity[kMaxFrameStore];
  BITMAPINFOHEADER firstFrameFormat;
};

struct EncoderState {
  // The instance, as the entry points keep it.
  DWORD open;
  DWORD begun;
  DWORD paramsSet;
  DWORD paramsValid;    // the last SetParam applied its block
  DWORD paramsApplied;  // an apply has ever succeeded in this process
  HANDLE handle;
  BITMAPINFOHEADER keptInput;
  BITMAPINFOHEADER keptOutput;
  WorkingRecord working;

  WorkingParams params;
  QuantState quant;
  Geometry geometry;
  SequenceState seq;

  // Begin record values.
  VideoCallBack callBack;
  FLOAT extraFreeBytes;
  DWORD twoPassMode;  // CodingPass
  DWORD storedMotion;
  char statsName[MAX_PATH];
  DWORD twoPass2Only;
  char referName[256];

  PictureTypeEntry pictureTypes[kPictureTypeEntries];
  PictureTypeEntry sceneCuts[kPictureTypeEntries];

  // Buffers of a sequence (Begin to End).
  DWORD vlcUsers;
  FrameStoreEntry frameStore[kMaxFrameStore];
  DWORD frameStoreCount;
  PlaneSet currentInput;
  PlaneSet referenceA;
  PlaneSet referenceB;
  PlaneSet bReconstruction;
  PlaneSet* forward;
  PlaneSet* backward;
  PlaneSet* reconstruction;
  PlaneSet* current;
  WorkBuffer rgbWork;      // also the slice reconstruction buffer
  WorkBuffer resizeWork;
  WorkBuffer filterBlock;  // change map at its start, pre-filter reference further on
  WorkBuffer pictureBlocks;
  WorkBuffer fieldRecords;
  BYTE* sliceRecon;
  HGLOBAL motionHandle[kMaxFrameStore][kMotionArraysPerEntry];
  int32_t* motion[kMaxFrameStore][kMotionArraysPerEntry];
  WORD intraReference[384];
  DWORD vbvSize;
  BitWriter writer;
  HeaderState headers;
  HANDLE owner;  // handle that owns the coding state between segments
};

extern EncoderState g;
// The code tables of the macroblock writers, loaded while a sequence uses them.
extern VlcTables g_vlcTables;

// The debug profile file, "Qz2Video2.ini": a bare name, which the platform
// looks for in the library's own folder.
extern const char* g_debugProfileName;

}  // namespace venc
