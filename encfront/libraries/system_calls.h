// The session's calls into the bound multiplexer library: open, set up and
// begin it, multiplex one step, flush, and close.
#pragma once

#include "base/build.h"
#include "params/model.h"

namespace encfront {

// The start delay the front end gives the multiplexer, ms.
constexpr DWORD kSystemStartDelay = 3000;

// Opens the library with the model's streams, formats and system set and
// begins it: 0, 21, 22 or 3.
DWORD SystemEncodeOpenAll(const ParamModel& model);
// Multiplexes the pending video and audio of a feed record into its
// output, whose room is capacity bytes: 0, 16 (video not taken), 17 (audio
// not taken), 48 (pause audio), 49 (pause video), 20 or 23. Taken data is
// cleared from the record; its outputBytes are the bytes written.
DWORD SystemEncode(SystemStepRecord& feed, DWORD capacity);
// Writes what the library holds into the feed record's output: 0, 20, 23.
DWORD SystemEncodeFlush(SystemStepRecord& feed, DWORD capacity);
// The start delay the multiplexer reads when it forms its first pack, ms
// (0: its own choice).
void SetSystemStartDelay(DWORD milliseconds);
DWORD SystemStartDelay();
// Ends and closes the library.
DWORD SystemEncodeCloseAll();

// Whether a status of the multiplexer is no error.
inline bool SystemStatusOk(DWORD status) {
  return status == ENC_OK || status == ENC_VIDEO_HELD || status == ENC_AUDIO_HELD || status == ENC_PAUSE_AUDIO ||
         status == ENC_PAUSE_VIDEO;
}

}  // namespace encfront
