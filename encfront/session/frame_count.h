// The frame count carried in the encoder's user data after the first
// sequence header: found and rewritten in place.
#pragma once

#include <cstddef>

#include "mpeg_headers.h"
#include "win32/types.h"

namespace encfront {

// The encoder's identification at the start of its user data.
using mpegparse::kEncoderSignature;

// Rewrites the count in a buffer that holds the start of a stream: true
// with the offset of the user data block's start code when the block was
// found and has a layout that carries a count.
bool RewriteUserDataCount(BYTE* buffer, size_t length, size_t* blockOffset, DWORD frames);
// ChangeTotalFrames: the same in a file, within its first 65536 bytes (an
// elementary stream, a system stream of video alone whose block lies in one
// video packet, or a system stream with audio whose first video packets
// hold the block): 0 or a file tool result. Nothing is written past the
// file's end, and nothing at all on a refusal.
DWORD ChangeTotalFramesEntry(const char* fileName, DWORD frames);
// The session's finishing step: true when rewritten.
bool RewriteFrameCount(const char* fileName, DWORD frames);

}  // namespace encfront
