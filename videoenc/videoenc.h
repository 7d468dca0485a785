// Qz3Video2.dll: the offline MPEG-2 video encoder library.
//
// Seventeen entry points, one encoder instance per process. The front end
// loads the library by file name and binds these names with GetProcAddress;
// the PFN_ types below are the shapes it binds them to.
//
// Records keep their word order. Words that hold a pointer or a handle are
// pointer-sized on x86-64; records without pointers keep their byte layout
// (checked below).
#pragma once

#include "win32/types.h"

// ---------------------------------------------------------------------
// Result codes (VideoEncodeResult).
typedef DWORD VideoEncodeResult;
enum : DWORD {
  VENC_OK = 0,
  VENC_BUSY = 1,              // the worker is running a command
  VENC_WAITED = 2,            // End succeeded after waiting for a busy worker
  VENC_NOT_OPEN = 3,          // library not open, or the handle cannot be locked
  VENC_NO_MEMORY = 4,         // memory or table resources unavailable
  VENC_NO_PARAMS = 5,         // parameters never applied
  VENC_BAD_PARAM = 6,         // a parameter word, format or segment is invalid
  VENC_WRONG_STATE = 8,       // wrong state, or a thread/event operation failed
  VENC_NULL_POINTER = 9,      // a required pointer is null
  VENC_LOW_BITRATE = 11,      // accepted, but the bit rate is low for the size
  VENC_VBV_UNDERFLOW = 12,    // a picture drove the decoder buffer below zero
  VENC_OUTPUT_FULL = 13,      // the output buffer is too small
  VENC_ALL_CODED = 14,        // every frame of the sequence is already coded
  VENC_STATS_FILE = 15,       // a two-pass statistics file failed
  VENC_OTHER_OWNER = 32,      // another handle owns the coding state
  VENC_PICTURE_DONE = 33,     // internal: a picture or pass ended normally
};

// ---------------------------------------------------------------------
// The 32-word parameter block. Words named by the front end's parameter
// files have an index constant here.
enum : DWORD {
  VPB_FRAMES = 0,
  VPB_BITRATE = 1,
  VPB_QUANT = 2,
  VPB_RATE_CONTROL = 3,
  VPB_PICTURE_RATE = 4,
  VPB_PEL_ASPECT = 5,
  VPB_SLICE_MBS = 6,
  VPB_MC_MODE = 7,
  VPB_MC_SEARCH_AREA = 8,
  VPB_HALF_PEL = 9,
  VPB_MAX_FRAME_INTERVAL = 10,
  VPB_MAX_GROUP_INTERVAL = 11,
  VPB_TIME_CODE = 12,
  VPB_INTRA_SETUP = 13,
  VPB_INT_TRANSFORM = 14,
  VPB_PRE_FILTER = 15,
  VPB_RESIZE_FLAG = 16,
  VPB_RECOMMENDED_RATE = 17,
  VPB_LOW_BITRATE = 18,
  VPB_QUERY_ZERO = 20,
  VPB_LOW_BYTES = 21,
  VPB_FIELD_PREDICTION = 22,
  VPB_BITRATE_MODE = 23,
  VPB_MAX_BITRATE = 24,
  VPB_SCENE_CHANGE = 25,
  VPB_Y_CONV_RATIO = 26,
  VPB_YUV_MODE = 27,
  VPB_TOP_FIELD_FIRST = 28,
  VPB_PROGRESSIVE = 29,
  VPB_WORDS = 32,
};

typedef struct VideoParamBlock {
  DWORD word[VPB_WORDS];
} VideoParamBlock;
static_assert(sizeof(VideoParamBlock) == 128, "VideoParamBlock is 32 words");

// Argument of GetDefaultParam, SetParam, GetParam, Query, GetDefaultBitRate
// and GetMaxBitRate.
typedef struct VideoParamRecord {
  BITMAPINFOHEADER* input;   // 0: input format (40 bytes)
  BITMAPINFOHEADER* output;  // 1: output format (40 bytes)
  VideoParamBlock* params;   // 2: the 32-word block
} VideoParamRecord;

// Called on the worker thread after every coded anchor picture: (handle,
// pictures coded before this one, first luma sample of its reconstruction).
// Nonzero reports an error on the caller's side; coding goes on.
typedef DWORD(WINAPI* VideoCallBack)(HANDLE handle, DWORD picturesCoded, BYTE* reconstruction);

// Argument of Begin.
typedef struct VideoBeginRecord {
  HANDLE completionEvent;   // 0 out: auto-reset event signalled after each command
  DWORD* resultCell;        // 1 in: the worker stores each command's result here
  VideoCallBack callBack;   // 2 in: or null
  DWORD pass;               // 3 in: two-pass pass number (1 first, else second)
  const char* statsName;    // 4 in: statistics file name (two-pass only)
  FLOAT extraFreeBytes;     // 5 in: free bytes the statistics drive must have beyond the motion data
} VideoBeginRecord;

// Argument of Encode and Flush; read and written by the worker after the
// call returns, until the completion event.
typedef struct VideoEncodeRecord {
  BITMAPINFOHEADER* format;  // 0 in: format of this frame
  void* pixels;              // 1 in: the frame's pixels
  BYTE* output;              // 2 in: buffer for the coded bytes
  DWORD capacity;            // 3 in: its size in bytes
  DWORD bytesWritten;        // 4 out: bytes written by this command
  DWORD unused5;             // 5
  DWORD identity;            // 6 in: equal identities mark a repeated frame
  DWORD unused7;             // 7
} VideoEncodeRecord;

// Argument of QzVideoSkipFrameEncode: a stand-alone picture of skipped
// macroblocks.
typedef struct VideoSkipFrameRecord {
  DWORD width;              // 0
  DWORD height;             // 1
  BYTE* output;             // 2
  DWORD capacity;           // 3
  DWORD bytesWritten;       // 4 out
  DWORD temporalReference;  // 5
  DWORD vbvDelay;           // 6
  DWORD requestedSize;      // 7: requested picture size in bytes
} VideoSkipFrameRecord;

// Argument of QzVideoPreEncode, an entry point of the other builds of the
// library (not of this one): converts a captured frame into the picture
// buffer the library codes from.
typedef struct VideoPreEncodeRecord {
  BITMAPINFOHEADER* format;  // 0: format of the frame
  const void* source;        // 1: its pixels
  void* destination;         // 2: the picture buffer
  DWORD destinationBytes;    // 3: its size in bytes
  DWORD reserved4;           // 4: 0
  DWORD reserved5;           // 5: 0
} VideoPreEncodeRecord;

// Filled by QzVideoDecodeGetHeaderInfo from a sequence header.
typedef struct VideoHeaderInfo {
  DWORD horizontalSize;
  DWORD verticalSize;
  DWORD aspectRatio;
  DWORD frameRateCode;
  DWORD bitRate;            // bit/s
  DWORD vbvSize;            // bits
  DWORD loadIntraMatrix;
  WORD intraMatrix[64];     // stream (zigzag) order
  DWORD loadNonIntraMatrix;
  WORD nonIntraMatrix[64];
  DWORD mpeg2;              // an extension start code follows the header
  DWORD userDataBitRate;    // from the encoder's user data, else the header's
  DWORD userDataFrameCount; // from the encoder's user data, else 0
} VideoHeaderInfo;
static_assert(sizeof(VideoHeaderInfo) == 300, "VideoHeaderInfo keeps its layout");

// ---------------------------------------------------------------------
// Entry points (exported by name).
ORV_API HANDLE WINAPI QzVideoEncodeOpen(void);
ORV_API DWORD WINAPI QzVideoEncodeClose(HANDLE handle);
ORV_API DWORD WINAPI QzVideoEncodeGetDefaultParam(HANDLE handle, VideoParamRecord* record);
ORV_API DWORD WINAPI QzVideoEncodeSetParam(HANDLE handle, VideoParamRecord* record);
ORV_API DWORD WINAPI QzVideoEncodeGetParam(HANDLE handle, VideoParamRecord* record);
ORV_API DWORD WINAPI QzVideoEncodeQuery(HANDLE handle, VideoParamRecord* record);
ORV_API DWORD WINAPI QzVideoEncodeBegin(HANDLE handle, BITMAPINFOHEADER** formats,
                                        VideoBeginRecord* record);
ORV_API DWORD WINAPI QzVideoEncode(HANDLE handle, VideoEncodeRecord* record);
ORV_API DWORD WINAPI QzVideoEncodeStatus(HANDLE handle);
ORV_API DWORD WINAPI QzVideoEncodeFlush(HANDLE handle, VideoEncodeRecord* record);
ORV_API DWORD WINAPI QzVideoEncodeEnd(HANDLE handle, DWORD wait);
ORV_API DWORD WINAPI QzVideoDecodeGetHeaderInfo(const BYTE* data, DWORD length,
                                                VideoHeaderInfo* info);
ORV_API DWORD WINAPI QzVideoEncodeSetQtable(HANDLE handle, WORD* matrix, DWORD intra);
ORV_API DWORD WINAPI QzVideoEncodeGetQtable(HANDLE handle, WORD* matrix, DWORD intra);
ORV_API DWORD WINAPI QzVideoEncodeGetDefaultBitRate(VideoParamRecord* record, DWORD* rate);
ORV_API DWORD WINAPI QzVideoEncodeGetMaxBitRate(VideoParamRecord* record, DWORD* rate);
ORV_API DWORD WINAPI QzVideoSkipFrameEncode(HANDLE handle, VideoSkipFrameRecord* record);

typedef HANDLE(WINAPI* PFN_QzVideoEncodeOpen)(void);
typedef DWORD(WINAPI* PFN_QzVideoEncodeClose)(HANDLE);
typedef DWORD(WINAPI* PFN_QzVideoEncodeParam)(HANDLE, VideoParamRecord*);  // ordinals 3 to 6
typedef DWORD(WINAPI* PFN_QzVideoEncodeBegin)(HANDLE, BITMAPINFOHEADER**, VideoBeginRecord*);
typedef DWORD(WINAPI* PFN_QzVideoEncode)(HANDLE, VideoEncodeRecord*);  // Encode, Flush
typedef DWORD(WINAPI* PFN_QzVideoEncodeStatus)(HANDLE);
typedef DWORD(WINAPI* PFN_QzVideoEncodeEnd)(HANDLE, DWORD);
typedef DWORD(WINAPI* PFN_QzVideoDecodeGetHeaderInfo)(const BYTE*, DWORD, VideoHeaderInfo*);
typedef DWORD(WINAPI* PFN_QzVideoEncodeQtable)(HANDLE, WORD*, DWORD);  // Set, Get
typedef DWORD(WINAPI* PFN_QzVideoEncodeBitRate)(VideoParamRecord*, DWORD*);  // Default, Max
typedef DWORD(WINAPI* PFN_QzVideoSkipFrameEncode)(HANDLE, VideoSkipFrameRecord*);

// Entry points of the other builds of the library, bound when present.
typedef DWORD(WINAPI* PFN_QzVideoEncodeSuspend)(HANDLE);  // Suspend, Resume
typedef DWORD(WINAPI* PFN_QzVideoPreEncode)(HANDLE, VideoPreEncodeRecord*);
