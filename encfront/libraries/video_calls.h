// The front end's calls into the bound video library. Every call checks
// that a library is bound: an unbound slot fails with the operation's
// library code instead of being called.
#pragma once

#include "params/model.h"
#include "videoenc/videoenc.h"

namespace encfront {

// QzVideoEncodeGetDefaultParam; word 27 (YUV mode) becomes 0 for a DV
// input. 6 when no library is bound.
DWORD VideoGetDefaultParamCall(const ParamModel& m, HANDLE handle, VideoSetRecord* record);

// The library's defaults for a 24-bit RGB input of 352 x 240 (MPEG-1 row),
// respectively 640 x 480 (MPEG-2 row), through a temporary encoder; the row
// of the parameters is bound again afterwards. 21 when the encoder cannot
// be opened or closed, else the library's answer.
DWORD LoadVideoDefaultsMpeg1(const ParamModel& m, VideoSet* block);
DWORD LoadVideoDefaultsMpeg2(const ParamModel& m, VideoSet* block);

// The bound library's defaults for the model's input and output headers
// (the library fills the output header): 21 when the temporary encoder
// cannot be opened or closed, else the library's answer.
DWORD VideoGetDefaultParamTemp(ParamModel& m, VideoSet* block);
// The bound library's check of formats and parameters: 0, 11 (accepted,
// the rate is low for the size), or 4 for any refusal or failure.
DWORD VideoQueryTemp(const BITMAPINFOHEADER& input, const BITMAPINFOHEADER& output,
                     const VideoSet& block);

// The session's encoder: opens the bound library (unless reuse keeps the
// handle it has, as a second pass does), then has it check and take the
// record's parameters (11, a low rate, passes). 21 when it cannot be
// opened; 22 when the record is refused, the encoder closed again. Each
// failure is logged under the step that failed.
DWORD OpenVideoEncoderWith(HANDLE* handle, bool reuse, VideoSetRecord* record);

}  // namespace encfront
