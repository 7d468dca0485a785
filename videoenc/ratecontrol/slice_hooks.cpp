// The slice encoders' rate hooks over the bound rate-control state.
#include "ratecontrol/slice_hooks.h"

namespace venc {

namespace {

struct Binding {
  RateControlState* rc = nullptr;
  const BitWriter* writer = nullptr;
  int32_t* keepCount = nullptr;
};

Binding g_binding;

int32_t BitCount() { return g_binding.writer ? GetBitCount(*g_binding.writer) : 0; }

int32_t SliceQuantiserHook(int32_t pictureCodingType, int32_t row) {
  return ComputeSliceQuantiser(*g_binding.rc, BitCount(), static_cast<uint32_t>(pictureCodingType),
                               static_cast<uint32_t>(row));
}

// The slice quantiser and the macroblock's index are the ones rate control
// keeps itself (the slice's, and the macroblocks counted so far).
int32_t MacroblockQuantiserHook(int32_t pictureCodingType, int32_t, int32_t, bool* truncate) {
  const MacroblockQuantiser q =
      ComputeMacroblockQuantiser(*g_binding.rc, BitCount(), static_cast<uint32_t>(pictureCodingType));
  if (truncate) *truncate = q.truncate;
  if (q.truncate && g_binding.keepCount) *g_binding.keepCount = g_binding.rc->keepCount;
  return q.quantiser;
}

void MacroblockBitsHook(int32_t bits) { UpdateRunningFullness(*g_binding.rc, bits); }

}  // namespace

void BindSliceRateHooks(RateControlState* rc, const BitWriter* writer, int32_t* keepCount) {
  g_binding.rc = rc;
  g_binding.writer = writer;
  g_binding.keepCount = keepCount;
}

SliceRateHooks MakeSliceRateHooks() {
  SliceRateHooks hooks;
  hooks.sliceQuantiser = SliceQuantiserHook;
  hooks.macroblockQuantiser = MacroblockQuantiserHook;
  hooks.macroblockBits = MacroblockBitsHook;
  return hooks;
}

}  // namespace venc
