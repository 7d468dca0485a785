// The input stage over the encoder's state (input/sequence_input.h): each
// caller frame into its FrameStore entry with the parameters, geometry and
// buffers in effect, over the process's one SequenceInputState.
#pragma once

#include "encoder/encoder_state.h"
#include "input/sequence_input.h"

namespace venc {

// What the input stage is handed from the parameters, geometry, frame store
// and work buffers in effect.
input::SequenceInputParams InputParamsInEffect();

// The encoder's one state, behind the steps below.
extern input::SequenceInputState g_input;

// The frame input the sequence driver calls for every frame: FrameStoreInput,
// unless a test sets a frame input of its own.
extern void (*fnInputFrame)(const void* pixels, const BITMAPINFOHEADER* header, DWORD index);

// The value of fnInputFrame: fills FrameStore entry `index`, except that a
// frame the input stage refuses (an 8-bit frame whose pixels name a colour
// its table does not hold) is left out; InputFrameRefused tells whether the
// last frame was.
void FrameStoreInput(const void* pixels, const BITMAPINFOHEADER* header, DWORD index);
bool InputFrameRefused();
// The conversion alone, without the refusal of the 8-bit frame's pixels.
void ConvertFrameStoreInput(const void* pixels, const BITMAPINFOHEADER* header, DWORD index);

}  // namespace venc
