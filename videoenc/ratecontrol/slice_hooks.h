// Rate control behind the slice encoders' hooks: the hooks carry no context,
// so they act on the one state, writer and keep-count word bound here (the
// encoder has one of each per process).
#pragma once

#include <cstdint>

#include "bitstream/bitwriter.h"
#include "ratecontrol/ratecontrol.h"
#include "slice/slice.h"

namespace venc {

// rc: the state the hooks drive; writer: whose GetBitCount they read;
// keepCount: the macroblock layer's keep count, refreshed from rc whenever a
// macroblock is to be truncated (may be null).
void BindSliceRateHooks(RateControlState* rc, const BitWriter* writer, int32_t* keepCount);

// sliceQuantiser = ComputeSliceQuantiser, macroblockQuantiser =
// ComputeMacroblockQuantiser, macroblockBits = UpdateRunningFullness.
SliceRateHooks MakeSliceRateHooks();

}  // namespace venc
