// The real-time frame path: frames collected into segments (previous
// anchor, B pictures, next anchor), each segment coded picture by picture
// into the caller's output buffer, and the flush that ends the stream. It
// works on the state and parameters the control layer hands it with every
// command (realtime/control/frame_adapter.h).
#pragma once

#include <cstdint>

#include "base/picture_types.h"
#include "realtime/ratecontrol/picture_rate.h"
#include "realtime/slice/picture_coder.h"
#include "videoenc/videoenc.h"

namespace rtvenc {

// The parameters of the run in effect that a frame command reads.
struct FrameParams {
  DWORD frames = 0;          // frames of the run, 0: no end
  int32_t bCount = 0;        // B pictures between anchors
  int32_t gopLength = 1;     // pictures per GOP (the block's 0 counts as 1)
  bool firstPass = false;    // the output is counted, not delivered
  PictureEncoderFn intraOnlyEncoder = EncodePictureRt;  // the anchors of a stream without B pictures
};

// The control layer's state the frame path writes: the pictures' state,
// the picture type list of the GOP, and the size of the last output.
struct FrameState {
  PictureState picture;
  venc::PictureTypeEntry* pictureTypes = nullptr;  // kPictureTypeEntries entries
  DWORD* outputBytes = nullptr;                    // bytes the last segment wrote
};

// Begin and End of a run: the coder's buffers (false: out of memory), its
// rate model at the start, and the collection state.
bool StartFrames(const CoderSetup& setup, const RateModel& rate, int32_t gopLength, int32_t bCount);
void StopFrames();

// Worker commands (the result for the caller's result cell): one frame in,
// coded when its segment is complete; and the flush of what is collected
// (or the sequence end code when nothing is).
DWORD TakeFrame(const FrameParams& params, FrameState& state, VideoEncodeRecord* record);
DWORD FlushFrames(const FrameParams& params, FrameState& state, VideoEncodeRecord* record);

// The run's results besides 0.
inline constexpr DWORD kAllFramesCoded = 14;

}  // namespace rtvenc
