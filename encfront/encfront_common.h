// The declarations both builds of the encoder front end share: result
// codes, callback messages, encode types, the information records of MPEG
// data, the client's parameter set, the callback and the feeding record,
// and the entry points whose arguments are the same in both. Each build's
// chief header (encfront.h offline, rtencfront.h real-time) declares the
// records it lays out its own way and its own entry points; a program
// includes one of the two.
//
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

// The records each build lays out its own way (declared by its chief header).
struct EncodeVideoFields;
struct EncodeParamRecord;
struct MpegFileInfo;
struct MpegCodeData;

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
  // Written by Begin (byte offsets of the 32-bit layout in brackets).
  BYTE* videoInputBuffer;               // [0x118]
  DWORD videoInputBudget;               // [0x11C]
  BYTE* audioInputBuffer;               // [0x120]
  DWORD audioInputBudget;               // [0x124]
  BYTE* silentFrame;                    // [0x128]
  DWORD silentFrameBytes;               // [0x12C]
  DWORD silentFrameSamples;
  DWORD reserved15;
  BYTE** videoSlots;                    // [0x134]
  DWORD videoSlotCount;                 // [0x138]
  DWORD videoSlotSize;                  // [0x13C]
  DWORD reserved19;
  BYTE** audioSlots;                    // [0x144]
  DWORD audioSlotCount;                 // [0x148]
  DWORD audioSlotSize;                  // [0x14C]
  DWORD reserved23[4];
} EncodeParamSet;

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

// The parameter of ID_MPEG_VIDEOSTATUS.
typedef struct VideoStatusData {
  DWORD picturesCoded;
  BYTE* picture;                // the last reconstructed reference picture, planar 4:2:0
  BITMAPINFOHEADER* format;     // the coded picture size
} VideoStatusData;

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
// Entry points both builds export (stdcall; ordinals in each build's .def).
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
// 1 the offline front end also writes the output file named in the set.
ORV_API EncodeErrorCode WINAPI MPEGEncodeBegin(HANDLE handle, EncodeParamSet* set, DWORD mode,
                                              EncodeCallBackInfo* info);
ORV_API EncodeErrorCode WINAPI MPEGEncodeEnd(HANDLE handle, DWORD abort);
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
typedef DWORD(WINAPI* PFN_GetMPEGEncodedInfo)(MpegFileInfo*);
