// The encoder front end's MPEG file tools: file information, time-stamp
// and time-code searches, frame counts and the frame-count rewrite.
#pragma once

#include "encfront/encfront.h"

// Results of the file tools.
enum FileToolResult : DWORD {
  FILE_TOOL_OK = 0,
  FILE_TOOL_INFO_OK = 1,  // GetMPEGFileInfo and the other record calls
  FILE_TOOL_NO_MEMORY = 3,
  FILE_TOOL_READ_FAILED = 36,    // read or seek
  FILE_TOOL_WRITE_FAILED = 37,
  FILE_TOOL_MISSING = 256,       // file or path missing
  FILE_TOOL_NOT_MPEG = 257,      // not an MPEG stream of a recognised kind
  FILE_TOOL_OPEN_FAILED = 258,
  FILE_TOOL_ACCESS_DENIED = 259, // or a read fault
  FILE_TOOL_NOT_FOUND = 260,     // a search found nothing
};

// Stream codes of the searches: the whole start code of the packets.
enum : DWORD { STREAM_CODE_VIDEO = 0x1E0, STREAM_CODE_AUDIO = 0x1C0 };

// Search modes: stop at the first match, or keep the last one.
enum : DWORD { SEARCH_FIRST = 0, SEARCH_LAST = 1 };

ORV_API DWORD WINAPI GetMPEGFileInfo(const char* fileName, MpegFileInfo* info);
// *notAtStart: 1 when the stream did not begin at byte 0.
ORV_API DWORD WINAPI GetMPEGFileInfoEx(const char* fileName, MpegFileInfo* info, DWORD* notAtStart);
ORV_API DWORD WINAPI GetMPEGVideoInfo(const char* fileName, MpegVideoInfo* info);
ORV_API DWORD WINAPI GetMPEGAudioInfo(const char* fileName, MpegAudioInfo* info);
ORV_API DWORD WINAPI GetMPEGVideoPictureInfo(const BYTE* buffer, DWORD length, MpegPictureInfo* info);
ORV_API DWORD WINAPI GetMPEGFileCount(const char* fileName, MpegFileInfo* info);

// Searches over a client's bytes. Positions are 64-bit; *packKind (1
// MPEG-1, 2 MPEG-2) is read and follows the packs met. The backward forms
// take the end of the region.
ORV_API DWORD WINAPI SearchPTSForward(const BYTE* buffer, DWORD length, DWORD streamCode, ULONGLONG* pts,
                                      ULONGLONG* position, DWORD mode, DWORD* packKind);
ORV_API DWORD WINAPI SearchMinPTSForward(const BYTE* buffer, DWORD length, DWORD streamCode, ULONGLONG* pts,
                                         ULONGLONG* position, DWORD* packKind);
ORV_API DWORD WINAPI SearchPTSBackward(const BYTE* end, DWORD length, DWORD streamCode, ULONGLONG* pts,
                                       ULONGLONG* position, DWORD* packKind);
ORV_API DWORD WINAPI SearchMaxPTSBackward(const BYTE* end, DWORD length, DWORD streamCode, ULONGLONG* pts,
                                          ULONGLONG* position, DWORD* packKind);
ORV_API DWORD WINAPI GetLastPackDataSize(const BYTE* buffer, DWORD length, DWORD streamCode,
                                         ULONGLONG* position, DWORD* bytes, DWORD* packKind);
ORV_API DWORD WINAPI SearchGOPTimeCodeForward(const BYTE* buffer, DWORD length, DWORD* timeCode,
                                              ULONGLONG* position, DWORD mode);
ORV_API DWORD WINAPI SearchGOPTimeCodeBackward(const BYTE* end, DWORD length, DWORD* timeCode,
                                               ULONGLONG* position);

// Whole files (a divided set for CalcTotalFrames); any out may be null.
ORV_API DWORD WINAPI CalcTotalFrames(const char* fileName, DWORD* videoFrames, DWORD* videoMilliseconds,
                                     DWORD* audioSamples, DWORD* audioMilliseconds);
ORV_API DWORD WINAPI SearchSeqenceHeader(const char* fileName, ULONGLONG* headerPosition,
                                         ULONGLONG* packPosition, ULONGLONG* pts);
ORV_API DWORD WINAPI ChangeTotalFrames(const char* fileName, DWORD frames);
