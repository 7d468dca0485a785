// The frame input of Qz3Video.dll: each frame through the control code's
// input stage (conversion to 4:2:0 and resizing) into the frame store.
#include "encoder/control_session.h"
#include "encoder/input_adapter.h"
#include "frame_input.h"

namespace qz3video {

const FrameRules kFrameRules{VENC_OUTPUT_FULL, VENC_WRONG_STATE, VENC_WRONG_STATE, false};

bool StartFrameInput(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
  return venc::AllocConversionBuffers(in, out);
}

void StopFrameInput() { venc::FreeConversionBuffers(); }

// Equal identities mark a repeated frame.
bool RepeatsLastFrame(const VideoEncodeRecord& record, DWORD lastIdentity) {
  return record.identity == lastIdentity;
}

// The input stage writes frame-store entry 0, the picture coded.
DWORD TakeFrame(const VideoEncodeRecord& record, const PlanarPicture& /*picture*/) {
  venc::input::SequenceInputParams p = venc::InputParamsInEffect();
  p.preFilter = 0;  // kept in the parameters, not applied by this coder
  venc::input::InputSequenceFrame(venc::g_input, p, record.pixels, record.format, 0);
  return venc::InputFrameRefused() ? VENC_BAD_PARAM : VENC_OK;
}

}  // namespace qz3video
