// Qz2Audio: the MPEG-1 Layer II audio encoder, frame-level interface.
//
// Open a handle, validate and set the Layer II parameters, begin a run
// (tables and working storage), code one frame of 1152 sample frames per
// MPAudioEncode call, end the run and close. One run exists per process
// at a time; callers serialise their calls.
#pragma once

#include "win32/types.h"

// Result codes of the audio encoder libraries.
enum MPAudioResult : LONG {
  MPA_OK = 0,
  MPA_BUSY = 1,
  MPA_STOPPED = 2,
  MPA_NOT_OPEN = 3,
  MPA_NO_RESOURCE = 4,   // memory, lock or resource failure
  MPA_NOT_SET = 5,       // parameters never set
  MPA_INVALID = 6,       // invalid argument or parameter; frame output overflow
  MPA_MODE_MISMATCH = 7,
  MPA_UNSUPPORTED = 8,
  MPA_NULL_POINTER = 9,
  MPA_OUTPUT_TOO_SMALL = 22,
  MPA_BAD_HANDLE = 32,
  MPA_CAPS_CORRECTED = 33,
};

// Layer II parameters, 12 words.
struct MPAudioParam {
  LONG layer;              // must be 2
  LONG id;                 // not checked; frames always carry ID 1
  LONG bitRateIndex;       // 1..14
  LONG samplingFrequency;  // 0 = 44.1 kHz, 1 = 48 kHz, 2 = 32 kHz
  LONG mode;               // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
  LONG modeExtension;      // 0..3, joint stereo only
  LONG errorProtection;    // 0/1: a CRC word follows each header
  LONG padding;            // 0/1, not used by the coder
  LONG privateBit;
  LONG copyright;
  LONG original;
  LONG emphasis;           // 0..3
};
static_assert(sizeof(MPAudioParam) == 48);

// Capability record, 6 words.
struct MPAudioCaps {
  LONG layer;
  LONG id;
  LONG reserved;  // not examined
  LONG samplingFrequency;
  LONG bitsPerSample;
  LONG bitRateIndex;
};
static_assert(sizeof(MPAudioCaps) == 24);

// One frame's input and output.
struct MPAudioFrameIO {
  const void* pcm;   // 1152 sample frames of 16-bit samples, interleaved for two channels
  DWORD pcmBytes;    // not used
  void* output;      // the coded frame
  DWORD outputBytes; // capacity on entry, the frame's length on return
};

// Bit-depth conversion of PCM (codes: 0 = 8-bit unsigned, 1 = 16-bit signed).
struct MPAudioBitConv {
  LONG fromCode;
  LONG toCode;
  const void* source;
  DWORD sourceBytes;
  void* destination;
  DWORD destinationBytes;  // entry: the bytes to copy (equal codes) or the room
                           // of the destination; return: the bytes written
};

// Integer up-sampling of 16-bit PCM within a rate family.
struct MPAudioFreqConv {
  LONG code;    // 0 x4 mono, 1 x2 mono, 2 copy mono, 4 x4 stereo, 5 x2 stereo, 6 copy stereo
  LONG family;  // 0 = 44.1 kHz, 1 = 48 kHz, 2 = 32 kHz
  const void* source;
  DWORD sourceBytes;
  void* destination;
  DWORD destinationBytes;  // as in MPAudioBitConv
};

typedef HANDLE HMPAUDIO;

ORV_API HMPAUDIO WINAPI MPAudioEncodeOpen();
ORV_API LONG WINAPI MPAudioEncodeClose(HMPAUDIO handle);
ORV_API LONG WINAPI MPAudioEncodeQuery(HMPAUDIO handle, MPAudioParam* param);
ORV_API LONG WINAPI MPAudioEncodeGetCaps(HMPAUDIO handle, MPAudioCaps* caps);
ORV_API LONG WINAPI MPAudioEncodeStatus(HMPAUDIO handle, LONG* openHandles);
ORV_API LONG WINAPI MPAudioEncodeSetParam(HMPAUDIO handle, MPAudioParam* param);
ORV_API LONG WINAPI MPAudioEncodeGetParam(HMPAUDIO handle, MPAudioParam* param);
ORV_API LONG WINAPI MPAudioEncodeBegin(HMPAUDIO handle);
ORV_API LONG WINAPI MPAudioEncode(HMPAUDIO handle, MPAudioFrameIO* io);
ORV_API LONG WINAPI MPAudioEncodeEnd(HMPAUDIO handle);
ORV_API LONG WINAPI MPAudioExpandBit(MPAudioBitConv* conv);
ORV_API LONG WINAPI MPAudioConvFreq(MPAudioFreqConv* conv);

// Types of the entry points, for callers that bind them with GetProcAddress.
typedef HMPAUDIO(WINAPI* PFN_MPAudioEncodeOpen)();
typedef LONG(WINAPI* PFN_MPAudioEncodeClose)(HMPAUDIO);
typedef LONG(WINAPI* PFN_MPAudioEncodeQuery)(HMPAUDIO, MPAudioParam*);
typedef LONG(WINAPI* PFN_MPAudioEncodeGetCaps)(HMPAUDIO, MPAudioCaps*);
typedef LONG(WINAPI* PFN_MPAudioEncodeStatus)(HMPAUDIO, LONG*);
typedef LONG(WINAPI* PFN_MPAudioEncodeSetParam)(HMPAUDIO, MPAudioParam*);
typedef LONG(WINAPI* PFN_MPAudioEncodeGetParam)(HMPAUDIO, MPAudioParam*);
typedef LONG(WINAPI* PFN_MPAudioEncodeBegin)(HMPAUDIO);
typedef LONG(WINAPI* PFN_MPAudioEncode)(HMPAUDIO, MPAudioFrameIO*);
typedef LONG(WINAPI* PFN_MPAudioEncodeEnd)(HMPAUDIO);
typedef LONG(WINAPI* PFN_MPAudioExpandBit)(MPAudioBitConv*);
typedef LONG(WINAPI* PFN_MPAudioConvFreq)(MPAudioFreqConv*);

// ---------------------------------------------------------------------------
// Streaming interface: one encoder per process, fed with PCM chunks of any
// length in the caller's format; each chunk is coded on the library's own
// worker thread, which stores the result in *lpErrorCode and then signals
// the done event.

// Formats and the 64-byte parameter block (MPAudioParam in its first words).
struct AudioEncodeParamSet {
  PCMWAVEFORMAT* input;
  PCMWAVEFORMAT* output;
  MPAudioParam* param;  // points to 64 bytes
};

struct AudioEncodeJob {
  HANDLE doneEvent;    // written by QzAudioEncodeBegin
  LONG* lpErrorCode;   // the result of every job
};

struct AudioEncodeChunk {
  const void* source;
  DWORD sourceBytes;
  void* destination;
  DWORD destinationBytes;  // capacity on entry, bytes produced when the job is done
};

struct AudioHeaderInfo {
  LONG layer;
  LONG bitRateIndex;
  LONG samplingFrequency;
  LONG mode;
  LONG modeExtension;
  LONG crcPresent;
  LONG padding;
  LONG privateBit;
  LONG copyright;
  LONG original;
  LONG emphasis;
};
static_assert(sizeof(AudioHeaderInfo) == 44);

typedef HANDLE HQZAUDIO;

ORV_API HQZAUDIO WINAPI QzAudioEncodeOpen();
ORV_API LONG WINAPI QzAudioEncodeClose(HQZAUDIO handle);
ORV_API LONG WINAPI QzAudioEncodeGetDefaultParam(HQZAUDIO handle, AudioEncodeParamSet* set);
ORV_API LONG WINAPI QzAudioEncodeSetParam(HQZAUDIO handle, AudioEncodeParamSet* set);
ORV_API LONG WINAPI QzAudioEncodeGetParam(HQZAUDIO handle, AudioEncodeParamSet* set);
ORV_API LONG WINAPI QzAudioEncodeQuery(HQZAUDIO handle, AudioEncodeParamSet* set);
ORV_API LONG WINAPI QzAudioEncodeBegin(HQZAUDIO handle, AudioEncodeParamSet* set, AudioEncodeJob* job);
ORV_API LONG WINAPI QzAudioEncode(HQZAUDIO handle, AudioEncodeChunk* chunk);
ORV_API LONG WINAPI QzAudioEncodeStatus(HQZAUDIO handle);
ORV_API LONG WINAPI QzAudioEncodeFlush(HQZAUDIO handle, AudioEncodeChunk* chunk);
ORV_API LONG WINAPI QzAudioEncodeEnd(HQZAUDIO handle, LONG wait);
ORV_API LONG WINAPI QzAudioDecodeGetHeaderInfo(const BYTE* data, LONG length, AudioHeaderInfo* info);

typedef HQZAUDIO(WINAPI* PFN_QzAudioEncodeOpen)();
typedef LONG(WINAPI* PFN_QzAudioEncodeClose)(HQZAUDIO);
typedef LONG(WINAPI* PFN_QzAudioEncodeGetDefaultParam)(HQZAUDIO, AudioEncodeParamSet*);
typedef LONG(WINAPI* PFN_QzAudioEncodeSetParam)(HQZAUDIO, AudioEncodeParamSet*);
typedef LONG(WINAPI* PFN_QzAudioEncodeGetParam)(HQZAUDIO, AudioEncodeParamSet*);
typedef LONG(WINAPI* PFN_QzAudioEncodeQuery)(HQZAUDIO, AudioEncodeParamSet*);
typedef LONG(WINAPI* PFN_QzAudioEncodeBegin)(HQZAUDIO, AudioEncodeParamSet*, AudioEncodeJob*);
typedef LONG(WINAPI* PFN_QzAudioEncode)(HQZAUDIO, AudioEncodeChunk*);
typedef LONG(WINAPI* PFN_QzAudioEncodeStatus)(HQZAUDIO);
typedef LONG(WINAPI* PFN_QzAudioEncodeFlush)(HQZAUDIO, AudioEncodeChunk*);
typedef LONG(WINAPI* PFN_QzAudioEncodeEnd)(HQZAUDIO, LONG);
typedef LONG(WINAPI* PFN_QzAudioDecodeGetHeaderInfo)(const BYTE*, LONG, AudioHeaderInfo*);

// The other builds of the library also export QzAudioPreEncode, which
// brings a chunk into the form the encoder takes.
typedef LONG(WINAPI* PFN_QzAudioPreEncode)(HQZAUDIO, AudioEncodeChunk*);
