// Streamjoin.dll: the stream-join library. StreamjoinQueryFileInfo
// describes an MPEG-1 system stream, an MPEG-2 program stream or a video or
// audio elementary stream; StreamjoinDemux hands every packet's payload, in
// file order, to a callback with its stream identifier byte. The front end's
// GetMPEGFileCount reads files through it when it lies beside the front end.
#pragma once

#include "win32/types.h"

// What the stream-join library reports about a file.
typedef struct StreamjoinFileInfo {
  DWORD muxRate;             // 0: bit/s
  DWORD aspectRatio;         // 4
  DWORD unused8;
  DWORD frameRate1000;       // 12
  DWORD videoBitRate;        // 16
  DWORD width;               // 20
  DWORD height;              // 24
  DWORD audioBitRate;        // 28: bit/s
  DWORD audioSamplingRate;   // 32: Hz
  DWORD audioLayer;          // 36
  BYTE audioMode;            // 40: 1 one channel, 2 dual channel, 3 stereo, other joint stereo
  BYTE streamType;           // 41
  BYTE unused42[2];
  DWORD userDataBitRate;     // 44: average video rate from the user data
  DWORD userDataFrameCount;  // 48
  BYTE unused52[32];
} StreamjoinFileInfo;
static_assert(sizeof(StreamjoinFileInfo) == 84, "StreamjoinFileInfo keeps its layout");

// Stream type codes of StreamjoinFileInfo.
enum : BYTE {
  STREAMJOIN_MPEG1_SYSTEM = 1,
  STREAMJOIN_MPEG1_SYSTEM_B = 2,
  STREAMJOIN_MPEG1_VIDEO = 5,
  STREAMJOIN_MPEG1_AUDIO = 6,
  STREAMJOIN_MPEG2_PROGRAM = 9,
  STREAMJOIN_MPEG2_VIDEO = 13,
};
// Audio mode codes of StreamjoinFileInfo.
enum : BYTE { STREAMJOIN_MODE_SINGLE = 1, STREAMJOIN_MODE_DUAL = 2, STREAMJOIN_MODE_STEREO = 3 };

// The data callback: a stream identifier byte (0xE0.. video, 0xC0.. audio),
// the bytes and their count; 0 stops the demultiplexing.
typedef DWORD(WINAPI* StreamjoinDataProc)(DWORD streamId, DWORD bytes, const BYTE* data);
// Called once at the end with the bytes read.
typedef DWORD(WINAPI* StreamjoinEndProc)(DWORD bytesRead);

// 0 when the file was recognised and the record filled, 1 otherwise.
ORV_API DWORD WINAPI StreamjoinQueryFileInfo(const char* fileName, StreamjoinFileInfo* info);
// 0 when the file was delivered to its end or to a stop, 1 on a read failure.
ORV_API DWORD WINAPI StreamjoinDemux(const char* fileName, const StreamjoinFileInfo* info,
                                     StreamjoinDataProc data, StreamjoinEndProc end);

typedef DWORD(WINAPI* PFN_StreamjoinQueryFileInfo)(const char*, StreamjoinFileInfo*);
typedef DWORD(WINAPI* PFN_StreamjoinDemux)(const char*, const StreamjoinFileInfo*, StreamjoinDataProc,
                                           StreamjoinEndProc);
