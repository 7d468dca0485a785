// The session's calls into the bound video library: open and begin it for
// the session, convert a client's picture into an input slot, code a slot
// with picture-rate conversion, flush and end. Each maps the library's
// answers to the front end's codes and logs a failing call.
#pragma once

#include "libraries/binding.h"
#include "videoenc/videoenc.h"

namespace encfront {

struct EncodeSession;
struct ParamModel;

// One request of the video worker: the slot's pixels in, the output
// position, and what coding it gave.
struct VideoJob {
  BYTE* pixels;
  BYTE* output;
  DWORD bytes;  // out: bytes coded
  DWORD units;  // out: coded pictures it accounts for
};

// Opens (in the second pass of a two-pass session: keeps) and begins the
// library: 0, 21, 22 or 3.
DWORD VideoEncodeOpenAll(ParamModel& m, EncodeSession& s);
// Converts a client's picture into a slot on the caller's thread: 0, or
// the library's answer.
DWORD VideoPreEncode(const BITMAPINFOHEADER* frame, const void* pixels, BYTE* slot, DWORD slotSize);
// How many coded pictures the next input picture gives (0 drops it, 2 or
// more repeat it).
int NextVideoTimeStamp(EncodeSession& s);
// Codes one input slot: 0, 20 (output full), 23, 24 (frame-flag failure).
DWORD VideoEncode(EncodeSession& s, VideoJob& job);
// Codes what the library holds and the sequence end: 0, 20, 23, 24.
DWORD VideoEncodeFlush(EncodeSession& s, VideoJob& job);
// Ends the library's sequence and closes it, unless endOfFirstPass keeps
// the handle for the second pass: 0, or End's answer then.
DWORD VideoEncodeEnd(bool endOfFirstPass);
// One picture of skipped macroblocks into the record's buffer, through
// the session's library or, without a session, a temporary one: 0 or 6.
DWORD VideoEncodeSkipFrame(VideoSkipFrameRecord* record);
// Whether the library has coded since it began.
bool VideoLibraryCoded();
// The pictures the session plans to code.
DWORD PlannedVideoFrames();

}  // namespace encfront
