// The caller's parameter block of the offline libraries' parameter code
// (param_entries.cpp, params.cpp), which is built twice: for the offline
// libraries the 32-word VideoParamBlock of RGB or planar frames; with
// VENC_RT_PARAM_BLOCK=1, for a real-time library over an offline coder
// (RTQz3VideoU.dll), the 33-word RtVideoParamBlock of packed YUV frames,
// whose word 28 is the kernel option (its staged value stands where the
// offline block's top-field-first word does, with the same check) and
// whose words 29 to 32 are carried: kept and returned, never staged.
#pragma once

#include "videoenc/rtvideoenc.h"

#ifndef VENC_RT_PARAM_BLOCK
#error "VENC_RT_PARAM_BLOCK chooses the parameter block: build through venc_add_params"
#endif

#if VENC_RT_PARAM_BLOCK
#include "realtime/control/packed_input.h"
#endif

namespace venc {

struct ParamBlockShape {
  // Words 0 to stagedWords - 1 travel between the caller's block and the
  // working record (the resize flag never does).
  DWORD stagedWords;
  // The default of word 28.
  DWORD word28Default;
  // The input formats the block's library takes.
  DWORD (*checkFormats)(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out);
  // An accepted block's input step, run before anything of it is stored:
  // 0, or 6 when no input path covers the formats.
  DWORD (*chooseInput)(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out, DWORD preFilter);
};

DWORD CheckOfflineFormats(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out);
// The offline input stage converts and resizes whatever the checks let through.
inline DWORD AnyOfflineInput(const BITMAPINFOHEADER*, const BITMAPINFOHEADER*, DWORD) { return VENC_OK; }

#if VENC_RT_PARAM_BLOCK
using CallerBlock = RtVideoParamBlock;
inline constexpr ParamBlockShape kParamBlock{RTVPB_CARRIED_FIRST, 0, rtvenc::CheckPackedFormats,
                                           rtvenc::ChoosePackedInput};
#else
using CallerBlock = VideoParamBlock;
inline constexpr ParamBlockShape kParamBlock{VPB_PROGRESSIVE + 1, 1, CheckOfflineFormats,
                                           AnyOfflineInput};
#endif

}  // namespace venc
