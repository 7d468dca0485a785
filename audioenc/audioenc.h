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
