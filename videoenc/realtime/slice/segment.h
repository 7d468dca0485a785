// The real-time frame path: frames collected into segments (previous
// anchor, B pictures, next anchor), each segment coded picture by picture
// into the caller's output buffer, and the flush that ends the stream.
#pragma once

#include "encoder/encoder_state.h"

namespace rtvenc {

// Begin and End of a run: the coder's buffers and the collection state.
bool StartFramePath();
void StopFramePath();

// Worker commands (the result for the caller's result cell).
DWORD EncodeFrameCommandRt(HANDLE handle, VideoEncodeRecord* record);
DWORD FlushFrameCommand(HANDLE handle, VideoEncodeRecord* record);

// The run's results besides 0.
inline constexpr DWORD kAllFramesCoded = 14;

}  // namespace rtvenc
