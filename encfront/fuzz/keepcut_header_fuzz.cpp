// Fuzz target: the header rewrite of Keepcut sessions over a coded block.
// The first byte chooses the state and parameters, the second the room the
// block may grow into; the rest is the block, placed in a buffer of exactly
// that capacity so that a write past it is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "session/keepcut.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0], room = data[1];
  data += 2;
  size -= 2;
  std::vector<BYTE> buffer(size + room);
  if (size) std::memcpy(buffer.data(), data, size);
  encfront::KeepcutHeaderState state;
  state.firstSequenceSeen = flags & 1;
  state.frameCount = (flags & 2) ? 107891u : 0u;
  encfront::KeepcutHeaderParams params;
  params.aspect = flags >> 4;
  params.pictureRateCode = (flags >> 2) & 3 ? ((flags >> 2) & 3) + 2 : 9;  // 3, 4, 5, or outside the table
  params.raiseBitRate = flags & 0x80;
  params.maxBitRate = 15000000;
  params.bitRate = 8000000;
  params.plannedFrames = 1800;
  DWORD bytes = DWORD(size);
  const DWORD most = flags & 0x40 ? 1 : 30;
  encfront::UpdateVideoHeader(state, params, most, buffer.data(), &bytes, DWORD(buffer.size()));
  if (bytes > buffer.size()) __builtin_trap();
  encfront::WithoutTrailingSequenceEnd(buffer.data(), bytes);
  return 0;
}
