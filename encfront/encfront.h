// EncFront.dll: the encoder front end.
//
// A client opens one encode session per process, configures it, feeds
// pictures and PCM (or coded MPEG data) and receives coded data through its
// callback; the front end binds a video, an audio and a system multiplexer
// library by MPEG type and processor class and drives them.
//
// The records that cross the library's boundary are declared here and in
// encfront_common.h, which the real-time build (rtencfront.h) shares; the
// records below have the offline build's layouts.
#pragma once

#include "encfront/encfront_common.h"

// File and stream information (GetMPEGFileInfo and its companions).
typedef struct MpegFileInfo {
  DWORD width;               // 0
  DWORD height;
  DWORD aspectRatio;
  DWORD frameRate1000;       // pictures per second x 1000
  DWORD videoBitRate;        // bit/s
  DWORD audioSamplingRate;   // 5: Hz
  DWORD channels;
  DWORD audioLayer;
  DWORD audioMode;
  DWORD audioBitRate;        // bit/s
  DWORD videoFrames;         // 10
  DWORD audioSamples;
  DWORD mpegVersion;         // 1 or 2
  DWORD reserved13[8];
  DWORD progressiveSequence; // 21
  DWORD pictureStructure;
  DWORD topFieldFirst;
  DWORD muxRate;             // 24: bit/s
  DWORD userDataBitRate;
  DWORD userDataFrameCount;
  DWORD totalBitRate;        // 27
  DWORD closedGop;
  DWORD brokenLink;
  DWORD ac3Audio;            // 30
  DWORD linearPcmAudio;
  DWORD reserved32[8];
} MpegFileInfo;
static_assert(sizeof(MpegFileInfo) == 160, "MpegFileInfo keeps its layout");

// The video fields of the flat parameter record, a struct of their own that
// the bit-rate queries take.
typedef struct EncodeVideoFields {
  DWORD bitRate;
  DWORD pictureRate;
  DWORD mcMode;
  DWORD searchRange;
  DWORD maxFrameInterval;
  DWORD maxGroupInterval;
  DWORD preFilter;
  DWORD resizeCode;           // frame-size code in the low 12 bits, aspect code in the high 16
  DWORD lowBitRate;
  BITMAPINFOHEADER* picture;  // a picture header that must have the output size
  DWORD pictureFlag;
  BYTE value[3];
  BYTE reserved;
  DWORD fieldPrediction;
  DWORD bitRateMode;
  DWORD maxBitRate;
  DWORD sceneChange;
  DWORD yConvRatio;
  DWORD yuvMode;
  DWORD topFieldFirst;
  DWORD progressiveSequence;
} EncodeVideoFields;

// The flat parameter record of the parameter entry points.
typedef struct EncodeParamRecord {
  DWORD version;              // MPEG type, 1 or 2
  DWORD streamMode;           // 1 video, 2 audio, 7 video + audio + system
  EncodeVideoFields video;
  BYTE reserved88[28];
  DWORD audioBitRateIndex;
  DWORD privateBit;
  DWORD copyright;
  DWORD original;
  DWORD channels;             // 1 single channel, 2 stereo
  DWORD frequency;            // 0 44.1 kHz, 1 48 kHz, 2 32 kHz
  BYTE reserved140[16];
  DWORD systemRate;           // 2147483647: variable
  DWORD packSize;
  DWORD systemCopyright;
  DWORD systemOriginal;
} EncodeParamRecord;

// Coded data of a data or flush message, valid during the call.
enum : DWORD { MPEG_CODE_DATA_TAG = 100 };
typedef struct MpegCodeData {
  DWORD tag;           // MPEG_CODE_DATA_TAG
  DWORD streamTotal;   // bytes of this stream so far, this block included
  BYTE* data;
  DWORD bytes;
  DWORD units;         // pictures or samples accounted (video and audio only)
} MpegCodeData;

// One multiplexing step: the client's record of MPEGFileEncodeSystem and
// MPEGFileEncodeSystemFlush.
typedef struct SystemFeedRecord {
  BYTE* videoData;
  DWORD videoBytes;
  BYTE* audioData;
  DWORD audioBytes;
  BYTE* output;        // out: the front end's system buffer
  DWORD outputBytes;   // out
} SystemFeedRecord;

// ---------------------------------------------------------------------
// Entry points of the offline build alone (ordinals in EncFront.def).
// Feeding: a picture (word 1 its header, word 2 its pixels, word 5 its
// mark), PCM (word 2 the samples, word 3 their bytes), and the flushes.
ORV_API EncodeErrorCode WINAPI MPEGFileEncodeVideo(HANDLE handle, EncodeFeedData* data);
ORV_API EncodeErrorCode WINAPI MPEGFileEncodeAudio(HANDLE handle, EncodeFeedData* data);
ORV_API EncodeErrorCode WINAPI MPEGFileEncodeVideoFlush(HANDLE handle, EncodeFeedData* data);
ORV_API EncodeErrorCode WINAPI MPEGFileEncodeAudioFlush(HANDLE handle, EncodeFeedData* data);
// Coded data handed through (word 1 the pictures or samples, word 2 the
// bytes, word 3 their count, at most a slot), its flushes and the stops.
ORV_API EncodeErrorCode WINAPI MPEGFileTransCodeVideo(HANDLE handle, EncodeFeedData* data);
ORV_API EncodeErrorCode WINAPI MPEGFileTransCodeVideoFlush(HANDLE handle, EncodeFeedData* data);
ORV_API EncodeErrorCode WINAPI MPEGFileTransCodeVideoStop(HANDLE handle, EncodeFeedData* data);
ORV_API EncodeErrorCode WINAPI MPEGFileTransCodeAudio(HANDLE handle, EncodeFeedData* data);
ORV_API EncodeErrorCode WINAPI MPEGFileTransCodeAudioFlush(HANDLE handle, EncodeFeedData* data);
ORV_API EncodeErrorCode WINAPI MPEGFileTransCodeAudioStop(HANDLE handle, EncodeFeedData* data);
// Back from copied coded data to coding pictures, respectively PCM.
ORV_API EncodeErrorCode WINAPI MPEGFileTransCodeVideoReStart(HANDLE handle);
ORV_API EncodeErrorCode WINAPI MPEGFileTransCodeAudioReStart(HANDLE handle);
// One multiplexing step of a coded-data session, and its flush.
ORV_API EncodeErrorCode WINAPI MPEGFileEncodeSystem(HANDLE handle, SystemFeedRecord* record);
ORV_API EncodeErrorCode WINAPI MPEGFileEncodeSystemFlush(HANDLE handle, SystemFeedRecord* record);
// A picture of skipped macroblocks; needs no begun session.
ORV_API EncodeErrorCode WINAPI MPEGEncodeVideoSkipFrame(HANDLE handle, VideoSkipFrameRecord* record);
// Coded Layer II silence of about *samples samples: *bytes (capacity in)
// the bytes made, *samples the samples of the whole frames. The silence
// description is {bit-rate index, private, copyright, original, single
// channel 1, sampling-frequency index}.
ORV_API EncodeErrorCode WINAPI MPEGEncodeAudioMakeSilent(HANDLE handle, BYTE* buffer, DWORD* bytes,
                                                        DWORD* silence, DWORD* samples);

typedef EncodeErrorCode(WINAPI* PFN_MPEGEncodeAudioMakeSilent)(HANDLE, BYTE*, DWORD*, DWORD*, DWORD*);
typedef EncodeErrorCode(WINAPI* PFN_MPEGFileEncodeSystem)(HANDLE, SystemFeedRecord*);  // 43, 46
typedef EncodeErrorCode(WINAPI* PFN_MPEGFileTransCodeReStart)(HANDLE);             // 47, 48
typedef EncodeErrorCode(WINAPI* PFN_MPEGEncodeVideoSkipFrame)(HANDLE, VideoSkipFrameRecord*);
