// EncFront.dll: the encoder front end.
//
// A client opens one encode session per process, configures it, feeds
// pictures and PCM (or coded MPEG data) and receives coded data through its
// callback; the front end binds a video, an audio and a system multiplexer
// library by MPEG type and processor class and drives them.
//
// Every record that crosses the library's boundary is declared here, in one
// place, so that another build of the front end can use its own layouts.
// Words that hold a pointer or a handle are pointer-sized on x86-64; records
// without pointers keep their byte layout (checked below). The video and
// audio libraries' records come from their own chief headers.
#pragma once

#include "audioenc/audioenc.h"
#include "videoenc/videoenc.h"
#include "win32/types.h"

// ---------------------------------------------------------------------
// Result codes of every entry point (EncodeErrorCode). The statuses 0, 16,
// 17, 48 and 49 are also passed with data callbacks and are not errors.
typedef DWORD EncodeErrorCode;
enum : DWORD {
  ENC_OK = 0,
  ENC_ENDED_ABORTED = 1,       // MPEGEncodeEnd with the abort flag, after a clean end
  ENC_BAD_HANDLE = 2,          // handle 0, unknown, or no instance open
  ENC_NO_MEMORY = 3,
  ENC_BAD_ARGUMENT = 4,
  ENC_NOT_SUPPORTED = 5,
  ENC_INTERNAL = 6,            // also: a library call through an unbound slot
  ENC_NOT_BEGUN = 7,
  ENC_NOT_FITTING = 8,         // the call does not fit the session
  ENC_ALREADY_BEGUN = 9,       // also: not configured (parameter calls)
  ENC_BUSY = 10,               // listed for clients; this library never answers it
  ENC_SYSTEM_RATE_LOW = 11,
  ENC_PICTURE_SIZE = 12,
  ENC_RATES_TOO_HIGH = 13,
  ENC_VIDEO_HELD = 16,         // multiplexer statuses that are not errors
  ENC_AUDIO_HELD = 17,
  ENC_OUTPUT_OVERFLOW = 20,    // library failures
  ENC_LIBRARY_OPEN = 21,
  ENC_LIBRARY_FORMAT = 22,
  ENC_LIBRARY_CODING = 23,
  ENC_LIBRARY_FRAME_FLAG = 24,
  ENC_OUTPUT_TOO_LARGE = 28,   // the estimated output exceeds 4294967294 bytes
  ENC_TEMP_NOT_CREATED = 35,
  ENC_WRITE_FAILED = 37,
  ENC_RENAME_FAILED = 38,
  ENC_TARGET_PROTECTED = 39,
  ENC_TARGET_IN_USE = 40,
  ENC_DISK_FULL = 41,
  ENC_PAUSE_AUDIO = 48,        // multiplexer statuses that are not errors
  ENC_PAUSE_VIDEO = 49,
  ENC_NO_FREE_SLOT = 64,
  ENC_GIVEN_UP = 65,
  ENC_PICTURE_CONVERSION = 66,
  ENC_PCM_CONVERSION = 67,
  ENC_FEED_OTHER_FIRST = 68,
};

// ---------------------------------------------------------------------
// Message identifiers of the client callback.
enum : DWORD {
  ID_MPEG_BEGIN = 37,
  ID_MPEG_FILEENCVIDEO = 38,
  ID_MPEG_FILEENCAUDIO = 39,
  ID_MPEG_FILESYSTEM = 40,
  ID_MPEG_FILEENCVIDEO_FLUSH = 41,
  ID_MPEG_FILEENCAUDIO_FLUSH = 42,
  ID_MPEG_FILESYSTEM_FLUSH = 43,
  ID_MPEG_END = 45,
  ID_MPEG_VIDEOSTATUS = 46,
  ID_MPEG_VIDEOPICTURE = 47,
  ID_MPEG_TRANSVIDEO = 50,
  ID_MPEG_TRANSAUDIO = 51,
  ID_MPEG_TRANSVIDEO_FLUSH = 52,
  ID_MPEG_TRANSAUDIO_FLUSH = 53,
  ID_MPEG_TRANSVIDEO_STOP = 54,
  ID_MPEG_TRANSAUDIO_STOP = 55,
};

// ---------------------------------------------------------------------
// Encode types (EncodeTypeFlags): the streams of a session.
enum : DWORD {
  ENCODE_TYPE_VIDEO = 0x01,        // video from pictures
  ENCODE_TYPE_AUDIO = 0x02,        // audio from PCM
  ENCODE_TYPE_SYSTEM = 0x04,       // a multiplexed system stream
  ENCODE_TYPE_VIDEO_CODED = 0x08,  // video from coded MPEG data
  ENCODE_TYPE_AUDIO_CODED = 0x10,  // audio from coded MPEG data
  ENCODE_TYPE_KEEPCUT = 0x20,      // coded and re-encoded pictures in one output
};

// The input picture rate and the streams of a session.
typedef struct EncodeTypeBlock {
  DWORD rateScale;     // pictures per second = rate / rateScale
  DWORD rate;
  DWORD pictureCount;  // pictures the client will feed
  DWORD encodeType;    // EncodeTypeFlags
} EncodeTypeBlock;
static_assert(sizeof(EncodeTypeBlock) == 16, "EncodeTypeBlock keeps its layout");

// ---------------------------------------------------------------------
// Information records of MPEG data.

// A sequence header (GetMPEGVideoInfo); also the description of coded
// video input (MpegVideoTransInfo).
typedef struct MpegVideoInfo {
  DWORD width;
  DWORD height;
  DWORD aspectRatio;
  DWORD frameRateCode;
  DWORD bitRate;             // bit/s
  DWORD mpeg2;               // 1 MPEG-2, 0 MPEG-1
  DWORD userDataBitRate;     // bit/s, from the encoder's user data
  DWORD userDataFrameCount;
  DWORD reserved[4];
} MpegVideoInfo;
static_assert(sizeof(MpegVideoInfo) == 48, "MpegVideoInfo keeps its layout");
typedef MpegVideoInfo MpegVideoTransInfo;

// An audio frame header (GetMPEGAudioInfo); also the description of coded
// audio input (MpegAudioTransInfo).
typedef struct MpegAudioInfo {
  DWORD layer;
  DWORD bitRateIndex;
  DWORD privateBit;
  DWORD copyright;
  DWORD original;
  DWORD channels;            // 1 for single channel, else 2
  DWORD samplingFrequency;   // index: 0 44.1 kHz, 1 48 kHz, 2 32 kHz
  DWORD reserved[4];
} MpegAudioInfo;
static_assert(sizeof(MpegAudioInfo) == 44, "MpegAudioInfo keeps its layout");
typedef MpegAudioInfo MpegAudioTransInfo;

// A picture header (GetMPEGVideoPictureInfo).
typedef struct MpegPictureInfo {
  DWORD temporalReference;
  DWORD codingType;
  DWORD vbvDelay;
  DWORD reserved3[8];
  DWORD pictureStructure;    // from a picture coding extension
  DWORD topFieldFirst;
  DWORD reserved13[4];
} MpegPictureInfo;
static_assert(sizeof(MpegPictureInfo) == 68, "MpegPictureInfo keeps its layout");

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

// ---------------------------------------------------------------------
// The block a client describes its session with (Configure and Begin).
typedef struct EncodeParamSet {
  BITMAPINFO* videoFormat;              // header and 256 colours; 0: no picture input
  PCMWAVEFORMAT* audioFormat;           // 0: no PCM input
  MpegVideoTransInfo* videoTransInfo;   // coded video input, or 0
  MpegAudioTransInfo* audioTransInfo;   // coded audio input, or 0
  EncodeTypeBlock* typeBlock;
  char outputName[256];
  DWORD handOffTimeout;                 // ms a feeding call waits for a free slot
  // Written by Begin.
  BYTE* videoInputBuffer;
  DWORD videoInputBudget;
  BYTE* audioInputBuffer;
  DWORD audioInputBudget;
  BYTE* silentFrame;
  DWORD silentFrameBytes;
  DWORD silentFrameSamples;
  DWORD reserved15;
  BYTE** videoSlots;
  DWORD videoSlotCount;
  DWORD videoSlotSize;
  DWORD reserved19;
  BYTE** audioSlots;
  DWORD audioSlotCount;
  DWORD audioSlotSize;
  DWORD reserved23[4];
} EncodeParamSet;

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

// ---------------------------------------------------------------------
// The client callback: (session handle, message, parameter, status). The
// parameter is a pointer (MpegCodeData, VideoStatusData) or a plain value;
// the result is ignored.
typedef DWORD(WINAPI* EncodeCallBackProc)(HANDLE handle, DWORD message, ULONG_PTR parameter,
                                          DWORD status);

typedef struct EncodeCallBackInfo {
  EncodeCallBackProc callBack;        // required
  EncodeCallBackProc statusCallBack;  // ID_MPEG_VIDEOSTATUS, or 0
  EncodeCallBackProc pictureCallBack; // accepted, never called
} EncodeCallBackInfo;

// Coded data of a data or flush message, valid during the call.
enum : DWORD { MPEG_CODE_DATA_TAG = 100 };
typedef struct MpegCodeData {
  DWORD tag;           // MPEG_CODE_DATA_TAG
  DWORD streamTotal;   // bytes of this stream so far, this block included
  BYTE* data;
  DWORD bytes;
  DWORD units;         // pictures or samples accounted (video and audio only)
} MpegCodeData;

// The parameter of ID_MPEG_VIDEOSTATUS.
typedef struct VideoStatusData {
  DWORD picturesCoded;
  BYTE* picture;                // the last reconstructed reference picture, planar 4:2:0
  BITMAPINFOHEADER* format;     // the coded picture size
} VideoStatusData;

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

// The record of every feeding call. Words 1 to 4 hold a pointer in some
// request and are pointer-sized; their meaning depends on the request.
typedef struct EncodeFeedData {
  ULONG_PTR word1;
  ULONG_PTR word2;
  ULONG_PTR word3;
  ULONG_PTR word4;
  DWORD word5;
  DWORD word6;
  DWORD word7;
  DWORD word8;         // out: requests pending in the video ring
} EncodeFeedData;

// ---------------------------------------------------------------------
// Entry points (stdcall; ordinals in EncFront.def).
ORV_API HANDLE WINAPI MPEGEncodeOpen(void);
ORV_API EncodeErrorCode WINAPI MPEGEncodeClose(HANDLE handle);

ORV_API EncodeErrorCode WINAPI MPEGEncodeGetDefaultParam(HANDLE handle, EncodeParamRecord* record);
ORV_API EncodeErrorCode WINAPI MPEGEncodeSetParam(HANDLE handle, EncodeParamRecord* record);
ORV_API EncodeErrorCode WINAPI MPEGEncodeGetParam(HANDLE handle, EncodeParamRecord* record);
// Modes: 0 custom dialog, 0x8000 the same with the stream boxes fixed, 1
// standard dialog, 2 parameter list, 3 and 4 without a dialog (3: the front
// end decides the encode type, 4: the client's type as given).
ORV_API EncodeErrorCode WINAPI MPEGEncodeConfigure(HWND owner, HANDLE handle, EncodeParamSet* set,
                                                  DWORD mode);
// Parameter files: the model saved to a file, and loaded from one all or
// nothing (5: an MPEG-2 file on a processor without MMX; 6 any other refusal).
ORV_API EncodeErrorCode WINAPI MPEGEncodeSaveParamFile(HANDLE handle, LPCSTR fileName);
ORV_API EncodeErrorCode WINAPI MPEGEncodeLoadParamFile(HANDLE handle, LPCSTR fileName);
ORV_API EncodeErrorCode WINAPI MPEGVideoGetDefaultBitRate(DWORD, DWORD, DWORD, DWORD);
ORV_API EncodeErrorCode WINAPI MPEGEncodeVideoGetDefaultBitRate(HANDLE handle, EncodeVideoFields* fields,
                                                               BITMAPINFOHEADER* input, DWORD version,
                                                               DWORD* rate);
ORV_API EncodeErrorCode WINAPI MPEGEncodeGetDefaultStandard(HANDLE handle, DWORD* standard);
ORV_API EncodeErrorCode WINAPI MPEGEncodeSetStandard(HANDLE handle, DWORD standard);
ORV_API EncodeErrorCode WINAPI MPEGEncodeGetStandard(HANDLE handle, DWORD* standard);
ORV_API EncodeErrorCode WINAPI MPEGEncodeVideoGetMaxBitRate(HANDLE handle, EncodeVideoFields* fields,
                                                           BITMAPINFOHEADER* input, DWORD version,
                                                           DWORD* rate);
ORV_API EncodeErrorCode WINAPI MPEGEncodeSetAspectRatio(HANDLE handle, DWORD aspect);
ORV_API EncodeErrorCode WINAPI MPEGEncodeGetAspectRatio(HANDLE handle, DWORD* aspect);
ORV_API EncodeErrorCode WINAPI IsMPEG1Encode(HANDLE handle, DWORD* mpeg1);

// Begin modes: 0 coded data reaches the client through its callback only,
// 1 the front end also writes the output file named in the set.
ORV_API EncodeErrorCode WINAPI MPEGEncodeBegin(HANDLE handle, EncodeParamSet* set, DWORD mode,
                                              EncodeCallBackInfo* info);
ORV_API EncodeErrorCode WINAPI MPEGEncodeEnd(HANDLE handle, DWORD abort);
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
// The information of the session's output: 1 when it holds any.
ORV_API DWORD WINAPI GetMPEGEncodedInfo(MpegFileInfo* info);

typedef HANDLE(WINAPI* PFN_MPEGEncodeOpen)(void);
typedef EncodeErrorCode(WINAPI* PFN_MPEGEncodeClose)(HANDLE);
typedef EncodeErrorCode(WINAPI* PFN_MPEGEncodeRecord)(HANDLE, EncodeParamRecord*);  // 3, 4, 5
typedef EncodeErrorCode(WINAPI* PFN_MPEGEncodeConfigure)(HWND, HANDLE, EncodeParamSet*, DWORD);
typedef EncodeErrorCode(WINAPI* PFN_MPEGEncodeParamFile)(HANDLE, LPCSTR);  // 14, 15
typedef EncodeErrorCode(WINAPI* PFN_MPEGVideoGetDefaultBitRate)(DWORD, DWORD, DWORD, DWORD);
typedef EncodeErrorCode(WINAPI* PFN_MPEGEncodeVideoBitRate)(HANDLE, EncodeVideoFields*, BITMAPINFOHEADER*,
                                                            DWORD, DWORD*);  // 17, 21
typedef EncodeErrorCode(WINAPI* PFN_MPEGEncodeGetWord)(HANDLE, DWORD*);     // 18, 20, 32, IsMPEG1Encode
typedef EncodeErrorCode(WINAPI* PFN_MPEGEncodeSetWord)(HANDLE, DWORD);      // 19, 31
typedef EncodeErrorCode(WINAPI* PFN_MPEGEncodeBegin)(HANDLE, EncodeParamSet*, DWORD, EncodeCallBackInfo*);
typedef EncodeErrorCode(WINAPI* PFN_MPEGEncodeEnd)(HANDLE, DWORD);
typedef EncodeErrorCode(WINAPI* PFN_MPEGFileEncode)(HANDLE, EncodeFeedData*);  // 41, 42, 44, 45
typedef EncodeErrorCode(WINAPI* PFN_MPEGEncodeAudioMakeSilent)(HANDLE, BYTE*, DWORD*, DWORD*, DWORD*);
typedef DWORD(WINAPI* PFN_GetMPEGEncodedInfo)(MpegFileInfo*);
typedef EncodeErrorCode(WINAPI* PFN_MPEGFileEncodeSystem)(HANDLE, SystemFeedRecord*);  // 43, 46
typedef EncodeErrorCode(WINAPI* PFN_MPEGFileTransCodeReStart)(HANDLE);             // 47, 48
typedef EncodeErrorCode(WINAPI* PFN_MPEGEncodeVideoSkipFrame)(HANDLE, VideoSkipFrameRecord*);
