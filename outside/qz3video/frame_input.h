// The frame input of the library's two builds, one file each:
// Qz3Video.dll takes RGB or planar frames through the control code's input
// stage (frame_input_offline.cpp); RTQz3VideoU.dll takes the pictures its
// QzVideoPreEncode converted from captured packed YUV frames
// (frame_input_packed.cpp), and a run of it ends at its first failure, with
// the result codes its callers know.
#pragma once

#include "mpeg1_coder.h"
#include "videoenc/videoenc.h"

namespace qz3video {

// Result codes of the frame commands that differ between the builds.
struct FrameRules {
  DWORD outputTooSmall;  // the pending bytes exceed the caller's buffer
  DWORD coderFailed;     // libavcodec refused a picture or the drain
  DWORD stopped;         // a command after a failure (stopAtFailure only)
  bool stopAtFailure;    // a failure ends the run: later commands code nothing
};
extern const FrameRules kFrameRules;

// Begin's input step, from the input to the output format, after the
// geometry and the frame store: false when out of memory.
bool StartFrameInput(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out);
void StopFrameInput();

// Whether the record's frame repeats the last one taken.
bool RepeatsLastFrame(const VideoEncodeRecord& record, DWORD lastIdentity);

// The record's frame into the picture the coder codes: 0, or the result
// that refuses it.
DWORD TakeFrame(const VideoEncodeRecord& record, const PlanarPicture& picture);

}  // namespace qz3video
