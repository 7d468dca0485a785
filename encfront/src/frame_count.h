// The frame count carried in the encoder's user data after the first
// sequence header: found and rewritten in place.
#pragma once

#include <cstddef>

#include "win32/types.h"

namespace encfront {

// The encoder's identification at the start of its user data.
inline constexpr char kEncoderSignature[] = "Orv Video Encoder Ver 2.0";

// Rewrites the count in a buffer that holds the start of a stream: true
// with the offset of the user data block's start code when the block was
// found and has a layout that carries a count.
bool RewriteUserDataCount(BYTE* buffer, size_t length, size_t* blockOffset, DWORD frames);
// The same in a file, within its first 65536 bytes (an elementary stream,
// or a system stream whose first video packet holds the block): true when
// rewritten.
bool RewriteFrameCount(const char* fileName, DWORD frames);

}  // namespace encfront
