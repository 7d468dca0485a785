// QzSystem.dll, QzSystem2.dll (and RTQzSystem.dll, RTQzSystem2.dll): the
// system multiplexers. They take coded video (ISO/IEC 11172-2 or 13818-2)
// and MPEG-1 audio in runs of any length and write packs of a fixed size:
// an ISO/IEC 11172-1 system stream (QzSystem) or an ISO/IEC 13818-1 program
// stream (QzSystem2).
//
// Call order: Open; StreamOpen (video first, then audio, each only when the
// session carries it); StreamSetFormat per stream; Query and SetParam with
// the system set; Begin with the address of the begin word; QzSystemEncode
// per block of coded data; Flush once; End; Close. One instance is driven
// from one thread at a time.
#pragma once

#include "win32/types.h"

// Result codes.
enum QzSystemResult : LONG {
  QZS_OK = 0,
  QZS_BAD_HANDLE = 2,        // not a handle of this library
  QZS_NULL_POINTER = 4,      // a pointer missing, or not a stream of the handle
  QZS_NOT_SUPPORTED = 5,     // a system set or format the library cannot write
  QZS_WRONG_STATE = 8,       // the call does not fit the call order
  QZS_NO_MEMORY = 13,        // memory exhausted at Begin
  QZS_VIDEO_NOT_TAKEN = 15,  // the video block was not taken: offer it again (the
                             // call may have written packs of the data held)
  QZS_AUDIO_NOT_TAKEN = 16,  // the audio block was not taken: offer it again (likewise)
  QZS_PAUSE_AUDIO = 17,      // taken; audio leads video by more than a second
  QZS_PAUSE_VIDEO = 18,      // taken; video leads audio by more than a second
  QZS_STREAM_ERROR = 20,     // stream data that cannot be parsed, or a flush that
                             // cannot fit the output buffer
};

// Stream codes of QzSystemEncodeStreamOpen.
enum : DWORD {
  QZS_STREAM_VIDEO = 0x000100E0,
  QZS_STREAM_AUDIO = 0x000200C0,
};

// Format of the video stream.
struct SystemVideoFormat {
  DWORD width;
  DWORD height;
  DWORD pictureRate;  // picture-rate code 1..8
  DWORD bitRate;      // bit/s
};
static_assert(sizeof(SystemVideoFormat) == 16);

// Format of the audio stream.
struct SystemAudioFormat {
  DWORD layer;              // 1..3
  DWORD samplingFrequency;  // index: 0 = 44.1 kHz, 1 = 48 kHz, 2 = 32 kHz
  DWORD bitRate;            // bit/s
  DWORD mode;               // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
};
static_assert(sizeof(SystemAudioFormat) == 16);

// One block of coded data in, the multiplexed bytes out.
struct SystemEncodeIo {
  const void* input;    // coded data of the stream (none for the flush)
  DWORD inputBytes;
  void* output;         // receives whole packs
  DWORD outputCapacity;
  DWORD outputBytes;    // written by the library
  DWORD reserved;       // 0
};

// The system set: ten words (BitRate, PackSize, Copyright, Original,
// VariableRate, HeaderBitRate, four unused).
struct SystemParamSet {
  DWORD bitRate;        // multiplex rate, bit/s; 0x7FFFFFFF (variable) is written as 15482880
  DWORD packSize;       // 2048 or 2324
  DWORD copyright;      // 0/1, the PES header bit (program streams)
  DWORD original;       // 0/1, likewise
  DWORD variableRate;   // 0 constant pack rate, 1 variable
  DWORD headerBitRate;  // the rate in the pack headers when variableRate is 1
  DWORD unused[4];
};
static_assert(sizeof(SystemParamSet) == 40);

// The begin word: the start delay in milliseconds, the presentation time of
// the first picture and audio frame. The library keeps its address and reads
// it when it forms the first pack, so the caller may write it after Begin.
// 0 gives 500; values above 10000 are taken as 10000.
typedef DWORD SystemBeginWord;
enum : DWORD {
  QZS_DEFAULT_START_DELAY = 500,
  QZS_MAX_START_DELAY = 10000,
};

// What QzSystemEncodeStatus reports.
struct SystemEncodeStatus {
  DWORD state;           // QZS_STATE_*
  DWORD streams;         // stream codes opened: bit 0 video, bit 1 audio
  DWORD startDelay;      // milliseconds, once the first pack is formed (else 0)
  DWORD packSize;
  ULONGLONG packs;       // packs written
  ULONGLONG videoBytes;  // video bytes taken
  ULONGLONG audioBytes;  // audio bytes taken
  ULONGLONG videoHeld;   // taken but not yet written
  ULONGLONG audioHeld;
  DWORD pictures;        // access units found so far
  DWORD audioFrames;
};
static_assert(sizeof(SystemEncodeStatus) == 64);

enum : DWORD {
  QZS_STATE_OPEN = 0,     // opened, not begun
  QZS_STATE_BEGUN = 1,    // taking data
  QZS_STATE_FLUSHED = 2,  // the stream is complete
};

typedef HANDLE HQZSYSTEM;
typedef HANDLE HQZSTREAM;

ORV_API HQZSYSTEM WINAPI QzSystemEncodeOpen();
ORV_API LONG WINAPI QzSystemEncodeClose(HQZSYSTEM handle);
ORV_API LONG WINAPI QzSystemEncodeQuery(HQZSYSTEM handle, SystemParamSet* set);
ORV_API LONG WINAPI QzSystemEncodeStatus(HQZSYSTEM handle, SystemEncodeStatus* status);
ORV_API LONG WINAPI QzSystemEncodeSetParam(HQZSYSTEM handle, SystemParamSet* set);
ORV_API LONG WINAPI QzSystemEncodeGetParam(HQZSYSTEM handle, SystemParamSet* set);
ORV_API LONG WINAPI QzSystemEncodeBegin(HQZSYSTEM handle, SystemBeginWord* beginWord);
ORV_API LONG WINAPI QzSystemEncode(HQZSYSTEM handle, HQZSTREAM stream, SystemEncodeIo* io);
ORV_API LONG WINAPI QzSystemEncodeFlush(HQZSYSTEM handle, SystemEncodeIo* io);
ORV_API LONG WINAPI QzSystemEncodeEnd(HQZSYSTEM handle, LONG flag);
ORV_API HQZSTREAM WINAPI QzSystemEncodeStreamOpen(HQZSYSTEM handle, DWORD streamCode);
ORV_API LONG WINAPI QzSystemEncodeStreamClose(HQZSYSTEM handle, HQZSTREAM stream);
// `format` is a SystemVideoFormat for the video stream, a SystemAudioFormat
// for the audio stream.
ORV_API LONG WINAPI QzSystemEncodeStreamSetFormat(HQZSYSTEM handle, HQZSTREAM stream, const void* format);
ORV_API LONG WINAPI QzSystemEncodeStreamGetFormat(HQZSYSTEM handle, HQZSTREAM stream, void* format);
// Present for binding; file analysis is not offered here (QZS_NOT_SUPPORTED).
ORV_API LONG WINAPI QzGetMPEGFileInfo(LPCSTR fileName, void* info);

// Types of the entry points, for callers that bind them with GetProcAddress.
typedef HQZSYSTEM(WINAPI* PFN_QzSystemEncodeOpen)();
typedef LONG(WINAPI* PFN_QzSystemEncodeClose)(HQZSYSTEM);
typedef LONG(WINAPI* PFN_QzSystemEncodeQuery)(HQZSYSTEM, SystemParamSet*);
typedef LONG(WINAPI* PFN_QzSystemEncodeStatus)(HQZSYSTEM, SystemEncodeStatus*);
typedef LONG(WINAPI* PFN_QzSystemEncodeSetParam)(HQZSYSTEM, SystemParamSet*);
typedef LONG(WINAPI* PFN_QzSystemEncodeGetParam)(HQZSYSTEM, SystemParamSet*);
typedef LONG(WINAPI* PFN_QzSystemEncodeBegin)(HQZSYSTEM, SystemBeginWord*);
typedef LONG(WINAPI* PFN_QzSystemEncode)(HQZSYSTEM, HQZSTREAM, SystemEncodeIo*);
typedef LONG(WINAPI* PFN_QzSystemEncodeFlush)(HQZSYSTEM, SystemEncodeIo*);
typedef LONG(WINAPI* PFN_QzSystemEncodeEnd)(HQZSYSTEM, LONG);
typedef HQZSTREAM(WINAPI* PFN_QzSystemEncodeStreamOpen)(HQZSYSTEM, DWORD);
typedef LONG(WINAPI* PFN_QzSystemEncodeStreamClose)(HQZSYSTEM, HQZSTREAM);
typedef LONG(WINAPI* PFN_QzSystemEncodeStreamSetFormat)(HQZSYSTEM, HQZSTREAM, const void*);
typedef LONG(WINAPI* PFN_QzSystemEncodeStreamGetFormat)(HQZSYSTEM, HQZSTREAM, void*);
typedef LONG(WINAPI* PFN_QzGetMPEGFileInfo)(LPCSTR, void*);
