// Searches for time stamps, GOP time codes and audio payload in a client's
// bytes (the exported search calls).
#pragma once

#include <cstdint>

#include "encfront/encfront.h"

namespace encfront {

// Positions are from the buffer's start (forward searches) or from the
// region's start, the end minus the length (backward searches). Each
// answers 0 or 260 (FILE_TOOL_NOT_FOUND). *kind is the pack kind.
DWORD PtsForward(const BYTE* p, DWORD length, DWORD streamCode, uint64_t* pts, uint64_t* position, DWORD mode,
                 DWORD* kind);
DWORD MinPtsForward(const BYTE* p, DWORD length, DWORD streamCode, uint64_t* pts, uint64_t* position, DWORD* kind);
DWORD PtsBackward(const BYTE* end, DWORD length, DWORD streamCode, uint64_t* pts, uint64_t* position, DWORD* kind);
DWORD MaxPtsBackward(const BYTE* end, DWORD length, DWORD streamCode, uint64_t* pts, uint64_t* position,
                     DWORD* kind);
DWORD LastPackDataSize(const BYTE* p, DWORD length, DWORD streamCode, uint64_t* position, DWORD* bytes,
                       DWORD* kind);
DWORD GopTimeCodeForward(const BYTE* p, DWORD length, DWORD* timeCode, uint64_t* position, DWORD mode);
DWORD GopTimeCodeBackward(const BYTE* end, DWORD length, DWORD* timeCode, uint64_t* position);

// The pictures a GOP time code stands for at f pictures per second.
double TimeCodePictures(DWORD timeCode, double f);

}  // namespace encfront
