// RTEncFront.dll: the real-time build of the encoder front end.
//
// The front end's code built a second time with the real-time layouts
// below: one session per process fed with captured pictures and PCM, coded
// through the real-time video and audio libraries (chosen by MPEG type,
// processor class and, for video, the captured pixel format), multiplexed,
// and returned through the client's callback only; it writes no file.
//
// The declarations both builds share are in encfront_common.h; the records
// here are the real-time layouts. Words that hold a pointer are
// pointer-sized on x86-64 (their 32-bit byte offsets are given beside the
// fields, and the fields after them move by the pointer's growth); records
// without pointers keep their byte layout exactly.
#pragma once

#include <cstddef>

#include "encfront/encfront_common.h"
#include "encfront/file_info.h"
#include "videoenc/rtvideoenc.h"

// ---------------------------------------------------------------------
// Result codes of the real-time build besides the shared ones: the library
// failures mean here (20 and 24 by their real-time names).
enum : DWORD {
  ENC_LIBRARY_STOPPED = 20,    // the video library stopped coding (result cell 13)
  ENC_OUTPUT_FULL = 24,        // the library's output buffer is full (result cell 12)
};

// Callback messages of coded and multiplexed data, and of the ends.
enum : DWORD {
  ID_MPEG_RTENCVIDEO = 21,
  ID_MPEG_RTENCAUDIO = 22,
  ID_MPEG_RTSYSTEM = 23,
  ID_MPEG_RTENCVIDEO_FLUSH = 24,
  ID_MPEG_RTENCAUDIO_FLUSH = 25,
  ID_MPEG_RTSYSTEM_FLUSH = 26,
};

// ---------------------------------------------------------------------
// File and stream information, real-time layout: 33 words, no pointer.
typedef struct MpegFileInfo {
  DWORD width;               // 0
  DWORD height;              // 4
  DWORD aspectRatio;         // 8
  DWORD frameRate1000;       // 12: pictures per second x 1000, -1 for code 0
  DWORD videoBitRate;        // 16: bit/s, of the sequence header
  DWORD audioSamplingRate;   // 20: Hz
  DWORD channels;            // 24
  DWORD audioLayer;          // 28
  DWORD audioMode;           // 32
  DWORD audioBitRate;        // 36: bit/s
  DWORD videoFrames;         // 40
  DWORD audioSamples;        // 44
  DWORD mpegVersion;         // 48: 1 or 2
  DWORD reserved52[8];       // 52..80: not used
  DWORD muxRate;             // 84: bit/s
  DWORD userDataBitRate;     // 88: bit/s, from the encoder's user data
  DWORD userDataFrameCount;  // 92
  DWORD totalBitRate;        // 96: the rate the duration is reckoned with
  DWORD reserved100[8];      // 100..128: not used
} MpegFileInfo;
static_assert(sizeof(MpegFileInfo) == 132, "MpegFileInfo keeps its 132 bytes");
static_assert(offsetof(MpegFileInfo, muxRate) == 84 && offsetof(MpegFileInfo, totalBitRate) == 96,
              "MpegFileInfo keeps its offsets");

// ---------------------------------------------------------------------
// The video fields of the flat parameter record (its bytes 8 to 83, and
// the first word of the reserved bytes after them, so that the record has
// no padding); the bit-rate queries take them.
typedef struct EncodeVideoFields {
  DWORD bitRate;              // 8: video word 1
  DWORD pictureRate;          // 12: word 4, code 1..8
  DWORD mcMode;               // 16: word 7
  DWORD searchRange;          // 20: word 8
  DWORD maxFrameInterval;     // 24: word 10
  DWORD maxGroupInterval;     // 28: word 11
  DWORD preFilter;            // 32: word 15
  DWORD resizeCode;           // 36: word 16, frame-size code in bits 0..11, aspect code in 16..31
  DWORD lowBitRate;           // 40: word 18
  BITMAPINFOHEADER* picture;  // 44: word 19, a picture header that must have the output size
  DWORD pictureFlag;          // 48: word 20
  BYTE value[3];              // 52: the low three bytes of word 21
  BYTE reserved;              // 55
  DWORD fieldPrediction;      // 56: word 22
  DWORD bitRateMode;          // 60: word 23
  DWORD maxBitRate;           // 64: word 24
  DWORD sceneChange;          // 68: word 25
  DWORD yConvRatio;           // 72: word 26
  DWORD yuvMode;              // 76: word 27
  DWORD kernelOption;         // 80: word 28, the library's kernel option
  BYTE reserved84[4];         // 84: the reserved bytes' first word
} EncodeVideoFields;

// The flat parameter record: 168 bytes of fields and 32 reserved bytes.
typedef struct EncodeParamRecord {
  DWORD version;              // 0: MPEG type, 1 or 2
  DWORD streamMode;           // 4: 1 video, 2 audio, 7 video + audio + system
  EncodeVideoFields video;    // 8
  BYTE reserved88[24];        // 88: with video.reserved84, left as the caller gave it
  DWORD audioBitRateIndex;    // 112
  DWORD privateBit;           // 116
  DWORD copyright;            // 120
  DWORD original;             // 124
  DWORD channels;             // 128: 1 single channel, 2 stereo
  DWORD frequency;            // 132: 0 44.1 kHz, 1 48 kHz, 2 32 kHz
  BYTE reserved136[16];       // 136: left as the caller gave it
  DWORD systemRate;           // 152: 2147483647: variable
  DWORD packSize;             // 156
  DWORD systemCopyright;      // 160
  DWORD systemOriginal;       // 164
  BYTE reserved168[32];       // 168: kept with the session's copy
} EncodeParamRecord;

// The byte offset in this build of a field at a 32-bit offset of the
// record: the fields after the picture pointer (offset 44) move by its
// growth and alignment.
constexpr size_t RtRecordOffset(size_t offset32) {
  return offset32 <= 44 ? offset32
                        : offset32 + (offsetof(EncodeParamRecord, video.picture) - 44) +
                              (sizeof(BITMAPINFOHEADER*) - 4);
}
static_assert(offsetof(EncodeParamRecord, video.kernelOption) == RtRecordOffset(80), "kernel option at 80");
static_assert(offsetof(EncodeParamRecord, video.reserved84) == RtRecordOffset(84), "reserved bytes at 84");
static_assert(offsetof(EncodeParamRecord, audioBitRateIndex) == RtRecordOffset(112), "audio from 112");
static_assert(offsetof(EncodeParamRecord, reserved136) == RtRecordOffset(136), "reserved bytes at 136");
static_assert(offsetof(EncodeParamRecord, systemRate) == RtRecordOffset(152), "system from 152");
static_assert(offsetof(EncodeParamRecord, reserved168) == RtRecordOffset(168), "reserved tail at 168");
static_assert(sizeof(EncodeParamRecord) == RtRecordOffset(200), "EncodeParamRecord is 200 bytes in 32 bits");

// ---------------------------------------------------------------------
// Coded data of a data or flush message, valid during the call.
enum : DWORD { MPEG_CODE_DATA_TAG = 100 };
typedef struct MpegCodeData {
  DWORD tag;             // MPEG_CODE_DATA_TAG
  DWORD streamTotal;     // bytes of this stream so far, this block included
  BYTE* data;
  DWORD bytes;
  DWORD repeatPictures;  // pictures coded with the repeat mark
  DWORD captureDrops;    // pictures capture lost
  DWORD pauseDrops;      // inputs thrown away during pauses
  DWORD picturesCoded;
} MpegCodeData;

// One multiplexing step of the system thread (and of the system feeding
// calls): the coded video and audio it takes and the output it produces.
typedef struct RtMuxRecord {
  BYTE* videoData;
  DWORD videoBytes;
  BYTE* audioData;
  DWORD audioBytes;
  BYTE* output;
  DWORD outputBytes;     // out
} RtMuxRecord;

// ---------------------------------------------------------------------
// Entry points of the real-time build alone (ordinals in RTEncFront.def).

// Feeding (word 0 the frame's header, word 1 its pixels, word 5 the
// capture drops before it; audio: word 1 the PCM, word 2 its bytes), the
// flushes, and one multiplexing step of the client's own.
ORV_API EncodeErrorCode WINAPI MPEGRealTimeEncodeVideo(HANDLE handle, EncodeFeedData* data);
ORV_API EncodeErrorCode WINAPI MPEGRealTimeEncodeAudio(HANDLE handle, EncodeFeedData* data);
ORV_API EncodeErrorCode WINAPI MPEGRealTimeEncodeSystem(HANDLE handle, RtMuxRecord* record);
ORV_API EncodeErrorCode WINAPI MPEGRealTimeEncodeVideoFlush(HANDLE handle, EncodeFeedData* data);
ORV_API EncodeErrorCode WINAPI MPEGRealTimeEncodeAudioFlush(HANDLE handle, EncodeFeedData* data);
ORV_API EncodeErrorCode WINAPI MPEGRealTimeEncodeSystemFlush(HANDLE handle, RtMuxRecord* record);

// Kept for clients of an older interface: each answers 5 (not supported).
ORV_API EncodeErrorCode WINAPI MPEGEncode(ULONG_PTR);
ORV_API EncodeErrorCode WINAPI MPEGEncodeVideo(ULONG_PTR, ULONG_PTR);
ORV_API EncodeErrorCode WINAPI MPEGEncodeAudio(ULONG_PTR, ULONG_PTR);
ORV_API EncodeErrorCode WINAPI MPEGEncodeSystem(ULONG_PTR, ULONG_PTR);
ORV_API EncodeErrorCode WINAPI MPEGEncodeFlush(ULONG_PTR, ULONG_PTR);
ORV_API EncodeErrorCode WINAPI MPEGRealTimePreEncodeVideo(ULONG_PTR, ULONG_PTR);

typedef EncodeErrorCode(WINAPI* PFN_MPEGRealTimeEncodeSystem)(HANDLE, RtMuxRecord*);  // 43, 46
