// OrvKxVideo.dll: MPEG-1 and MPEG-2 video decoder reading from a ring buffer
// that its caller fills. One decoder per loaded copy of the library.
#pragma once

#include <cstdint>

#include "win32/types.h"

// Result codes of the Video* entry points.
enum VideoResult : int32_t {
  VIDEO_OK = 0,
  VIDEO_NO_MEMORY = 1,
  VIDEO_END_BEFORE_SEQUENCE = 2,
  VIDEO_NOT_OPEN = 3,
  VIDEO_SEQUENCE_END_NEXT = 4,
  VIDEO_NOT_A_HEADER = 5,
  VIDEO_NEED_MORE_DATA = 7,
  VIDEO_SEQUENCE_END = 8,
  VIDEO_FAILED = 9,
  VIDEO_UNSUPPORTED = 10,
  VIDEO_PICTURE_FAULT = 12,
  VIDEO_REFERENCE_SYNTAX = 13,
  VIDEO_B_SYNTAX = 14,
};

// The caller's ring buffer and the per-call counters. Addresses are
// pointer-sized; every other field is a 32-bit word.
struct VideoStreamContext {
  uint8_t* ringBase;      // coded data; readable 4 bytes past ringSize
  uint8_t* showLuma;      // out: luma plane of the frame to show
  uint8_t* showChroma;    // out: chroma area of the same frame
  int32_t reserved;
  int32_t readOffset;     // owned by the library between calls
  int32_t writeOffset;    // owned by the caller
  int32_t ringSize;
  int32_t seekToI;
  int32_t skipB;
  int32_t parsedTotal;
  int32_t parsedByType[3];
  int32_t decodedTotal;
  int32_t decodedByType[3];
};

// Filled by VideoOpen from the first sequence header and its extensions.
struct VideoSequenceInfo {
  int32_t kind;  // always 1
  int32_t horizontalSize;
  int32_t verticalSize;
  int32_t aspectRatio;
  int32_t frameRateCode;
  int32_t bitRateValue;
  int32_t vbvBufferSizeValue;
  int32_t constrainedParameters;
};
static_assert(sizeof(VideoSequenceInfo) == 32, "VideoSequenceInfo is 8 words");

// Filled by VideoGetFormat; formatKind 1 sequence, 2 group of pictures,
// 3 picture header. Words a kind does not name keep the caller's values.
struct VideoFormatInfo {
  int32_t formatKind;
  int32_t word[7];
};
static_assert(sizeof(VideoFormatInfo) == 32, "VideoFormatInfo is 8 words");

struct VideoFieldRequest {
  int32_t oneField;
  int32_t panScanX;
  int32_t panScanY;
  int32_t reserved[2];
  int32_t repeatFirstField;
  int32_t outputMode;     // 0..5, plus 10 for planar chroma
  int32_t* zeroWord;      // out: a library word set to 0
};

struct VideoPanScanOffsets {
  int32_t panScanX;
  int32_t panScanY;
};
static_assert(sizeof(VideoPanScanOffsets) == 8, "VideoPanScanOffsets is 2 words");

struct McasPictureInfo {
  int32_t horizontalSize;
  int32_t verticalSize;
  int32_t temporalReference;
  int32_t structureAndTopFirst;  // picture_structure bits 0-7, top_field_first bits 8-15
  int32_t pictureCodingType;
  int32_t progressive;
  int32_t frameRateCode;
  int32_t closedGop;
};
static_assert(sizeof(McasPictureInfo) == 32, "McasPictureInfo is 8 words");

struct McasMacroblockInfo {
  int16_t address;
  int16_t codedBlockPattern;
  int16_t dctType;
  int16_t direction;
  int16_t motionType;
  int16_t unused;
  void* macroblock;       // the MacroblockRecord, blocks transformed
  int32_t* vectors;       // eight reconstructed vector components
  int32_t* dualPrime;     // the record's dmvector pair
  int32_t* fieldSelects;  // the record's four field selects
};

typedef int32_t(WINAPI* McasSequenceStartFunc)(McasPictureInfo* info);
typedef int32_t(WINAPI* McasPictureStartFunc)(McasPictureInfo* info);
typedef void(WINAPI* McasPictureEndFunc)();
typedef void(WINAPI* McasMacroblockFunc)(McasMacroblockInfo* info);
typedef void(WINAPI* McasErrorFunc)(int32_t code);
typedef void(WINAPI* McasSpareFunc)();

struct McasFuncTable {
  McasSequenceStartFunc sequenceStart;
  McasPictureStartFunc pictureStart;
  McasPictureEndFunc pictureEnd;
  McasMacroblockFunc macroblock;
  McasErrorFunc error;
  McasSpareFunc spare;
};

ORV_API int32_t WINAPI VideoOpen(VideoStreamContext* ctx, VideoSequenceInfo* info);
ORV_API int32_t WINAPI VideoClose();
ORV_API int32_t WINAPI VideoGetFormat(VideoStreamContext* ctx, VideoFormatInfo* info);
ORV_API int32_t WINAPI VideoDecode(VideoStreamContext* ctx);
ORV_API int32_t WINAPI VideoSearchStartCode(VideoStreamContext* ctx);
ORV_API int32_t WINAPI VideoDecodeStart(VideoStreamContext* ctx);
ORV_API int32_t WINAPI VideoDecodePanScan(VideoStreamContext* ctx, VideoPanScanOffsets* offsets);
ORV_API int32_t WINAPI VideoDecodeField(VideoStreamContext* ctx, VideoFieldRequest* request);
ORV_API int32_t WINAPI VideoDecodeStartField(VideoStreamContext* ctx, VideoFieldRequest* request);
ORV_API int32_t WINAPI VideoGetSequenceHeaderInfo(int* progressive);
ORV_API int32_t WINAPI VideoSetMCASFunc(McasFuncTable* table);
ORV_API int32_t WINAPI VideoSetDiscontinuty();
ORV_API int32_t WINAPI VideoGetPictureInfo(int* pictureCodingType, int* progressive, int* topFieldFirst,
                                           int* callbackState);

// Pointer types for programs that bind the library with GetProcAddress.
typedef int32_t(WINAPI* PFN_VideoOpen)(VideoStreamContext*, VideoSequenceInfo*);
typedef int32_t(WINAPI* PFN_VideoClose)();
typedef int32_t(WINAPI* PFN_VideoGetFormat)(VideoStreamContext*, VideoFormatInfo*);
typedef int32_t(WINAPI* PFN_VideoDecode)(VideoStreamContext*);
typedef int32_t(WINAPI* PFN_VideoSearchStartCode)(VideoStreamContext*);
typedef int32_t(WINAPI* PFN_VideoDecodeStart)(VideoStreamContext*);
typedef int32_t(WINAPI* PFN_VideoDecodePanScan)(VideoStreamContext*, VideoPanScanOffsets*);
typedef int32_t(WINAPI* PFN_VideoDecodeField)(VideoStreamContext*, VideoFieldRequest*);
typedef int32_t(WINAPI* PFN_VideoDecodeStartField)(VideoStreamContext*, VideoFieldRequest*);
typedef int32_t(WINAPI* PFN_VideoGetSequenceHeaderInfo)(int*);
typedef int32_t(WINAPI* PFN_VideoSetMCASFunc)(McasFuncTable*);
typedef int32_t(WINAPI* PFN_VideoSetDiscontinuty)();
typedef int32_t(WINAPI* PFN_VideoGetPictureInfo)(int*, int*, int*, int*);
