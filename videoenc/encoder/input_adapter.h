// The input stage over the encoder's state (input/): each caller frame into
// its FrameStore entry with the parameters and buffers in effect, and the
// scene-change test of the sequence driver.
#pragma once

#include "encoder/encoder_state.h"

namespace venc {

// The frame input the sequence driver calls for every frame: FrameStoreInput,
// unless a test sets a frame input of its own.
extern void (*fnInputFrame)(const void* pixels, const BITMAPINFOHEADER* header, DWORD index);

// The conversion stage's frame input: fills FrameStore entry `index`.
void ConvertInputStandIn(const void* pixels, const BITMAPINFOHEADER* header, DWORD index);
// The value of fnInputFrame: the conversion stage's frame input, except
// that an 8-bit frame whose pixels name a colour its table does not hold is
// refused; InputFrameRefused tells whether the last frame was.
void FrameStoreInput(const void* pixels, const BITMAPINFOHEADER* header, DWORD index);
bool InputFrameRefused();

// 1 when the picture `current` is a scene cut after `previous` (pictures of
// width x height in the 4:2:0 layout), else 0.
DWORD DetectSceneChange(DWORD width, DWORD height, const BYTE* previous, const BYTE* current);

}  // namespace venc
