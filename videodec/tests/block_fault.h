// The result code a block routine abandons its picture with, 0 when it
// predicts the block.
#pragma once

#include <cstdint>

#include "videodec/src/state.h"

namespace vdec {

inline int32_t BlockFault(BlockFn fn, int32_t hv, int32_t vv, uint8_t* area, FrameStore* store, int32_t offset,
                          int32_t rows, int32_t stride) {
  try {
    fn(hv, vv, area, store, offset, rows, stride, 16);
  } catch (const DecodeError& e) {
    return e.code;
  }
  return 0;
}

}  // namespace vdec
