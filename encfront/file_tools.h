// The encoder front end's MPEG file tools: file information, time-stamp
// and time-code searches, frame counts and the frame-count rewrite.
#pragma once

#include "encfront/encfront.h"
#include "encfront/file_info.h"

// Search modes: stop at the first match, or keep the last one.
enum : DWORD { SEARCH_FIRST = 0, SEARCH_LAST = 1 };

ORV_API DWORD WINAPI GetMPEGVideoPictureInfo(const BYTE* buffer, DWORD length, MpegPictureInfo* info);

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
