// The input buffers of a coded-data session: a tenth of a second of the
// coded video and of the coded audio per hand-in, and the coded silence
// of the audio's format.
#pragma once

#include "win32/types.h"

namespace encfront {

// The coded video input buffer: 0 or 3.
DWORD AllocVideoInput();
// The coded audio input buffer and the silent block: 0, 3, or 21 when the
// silence cannot be made.
DWORD AllocAudioInput();
void FreeVideoBuffers();
// Bytes of one hand-in of each input (0 without that input).
DWORD VideoInputChunk();
DWORD AudioInputChunk();

}  // namespace encfront
