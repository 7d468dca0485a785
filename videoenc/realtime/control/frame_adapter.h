// The frame path over the encoder's state (realtime/slice/segment.h): the
// one place that reads the shared control state and the real-time module
// state for the stages below, handing them a parameters record and the
// picture state with every command.
#pragma once

#include "videoenc/videoenc.h"
#include "win32/win32.h"

namespace rtvenc {

// Begin and End of a run: the coder's buffers, its rate model from the run's
// start values, and fresh header state (false: out of memory).
bool StartFramePath();
void StopFramePath();

// Worker commands (the result for the caller's result cell).
DWORD EncodeFrameCommandRt(HANDLE handle, VideoEncodeRecord* record);
DWORD FlushFrameCommand(HANDLE handle, VideoEncodeRecord* record);

}  // namespace rtvenc
