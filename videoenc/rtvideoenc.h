// RTQz3Video2U.dll: the real-time MPEG-2 video encoder library.
//
// Nineteen entry points (RTQz3Video2U.def keeps their ordinals), one
// encoder per process. The real-time front end loads the library by file
// name and binds the names with GetProcAddress. It shares the offline
// library's records and result codes (videoenc.h) except the parameter
// block: the parameter calls take a VideoParamRecord whose third pointer
// addresses the 33-word RtVideoParamBlock below (RtVideoParamRecord spells
// that record out).
#pragma once

#include "videoenc/videoenc.h"

// ---------------------------------------------------------------------
// The 33-word parameter block. Words 0 to 27 mean what the VPB_ constants
// of videoenc.h name; these are the real-time block's own.
enum : DWORD {
  RTVPB_KERNEL_OPTION = 28,  // nonzero: the alternative kernel set and matrices
  RTVPB_CARRIED_FIRST = 29,  // words 29 to 32 are kept verbatim
  RTVPB_WORDS = 33,
};

typedef struct RtVideoParamBlock {
  DWORD word[RTVPB_WORDS];
} RtVideoParamBlock;
static_assert(sizeof(RtVideoParamBlock) == 132, "RtVideoParamBlock is 33 words");

// The parameter calls' record as the real-time build reads it.
typedef struct RtVideoParamRecord {
  BITMAPINFOHEADER* input;     // 0: input format (40 bytes)
  BITMAPINFOHEADER* output;    // 1: output format (40 bytes)
  RtVideoParamBlock* params;   // 2: the 33-word block
} RtVideoParamRecord;
static_assert(sizeof(RtVideoParamRecord) == sizeof(VideoParamRecord), "one record, two blocks");

// Pixel formats of a captured frame (biCompression).
enum : DWORD {
  RTV_FOURCC_YUY2 = MAKEFOURCC('Y', 'U', 'Y', '2'),
  RTV_FOURCC_UYVY = MAKEFOURCC('U', 'Y', 'V', 'Y'),
  RTV_FOURCC_Y41P = MAKEFOURCC('Y', '4', '1', 'P'),
};

// ---------------------------------------------------------------------
// Entry points (exported by name; videoenc.h declares the sixteen the two
// builds share, with the parameter calls' record typed VideoParamRecord).
ORV_API DWORD WINAPI QzVideoEncodeSuspend(HANDLE handle);
ORV_API DWORD WINAPI QzVideoEncodeResume(HANDLE handle);
ORV_API DWORD WINAPI QzVideoPreEncode(HANDLE handle, VideoPreEncodeRecord* record);

// The parameter calls as a real-time caller binds them (ordinals 3 to 6,
// and 15 and 16).
typedef DWORD(WINAPI* PFN_RtVideoEncodeParam)(HANDLE, RtVideoParamRecord*);
typedef DWORD(WINAPI* PFN_RtVideoEncodeBitRate)(RtVideoParamRecord*, DWORD*);
