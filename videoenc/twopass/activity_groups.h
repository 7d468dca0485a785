// How the activity kernels group the words of a macroblock entry (384
// words: four 8x8 luma blocks, then Cb and Cr): the portable and the SSE2
// kernels share these arrangements and differ only in the activity of one
// group of 8 rows of 8 words, which each passes in.
#pragma once

#include <cstdint>

namespace venc::activity {

using GroupFunction = uint32_t (*)(const int16_t* const* rows);

// One 8x8 block as a group.
template <GroupFunction Group>
uint32_t Block(const int16_t* block) {
  const int16_t* rows[8];
  for (int r = 0; r < 8; ++r) rows[r] = block + 8 * r;
  return Group(rows);
}

// The four luma blocks, each a group.
template <GroupFunction Group>
uint32_t Luma(const int16_t* entry) {
  uint32_t total = 0;
  for (int b = 0; b < 4; ++b) total += Block<Group>(entry + 64 * b);
  return total;
}

// The two chroma blocks.
template <GroupFunction Group>
uint32_t Chroma(const int16_t* entry) {
  return Block<Group>(entry + 256) + Block<Group>(entry + 320);
}

// Groups by field lines: the even lines of blocks 0 and 1, of blocks 2 and
// 3, then the odd lines of the same pairs.
template <GroupFunction Group>
uint32_t LumaField(const int16_t* entry) {
  uint32_t total = 0;
  for (int parity = 0; parity < 2; ++parity)
    for (int pair = 0; pair < 2; ++pair) {
      const int16_t* left = entry + 128 * pair;
      const int16_t* right = left + 64;
      const int16_t* rows[8];
      for (int k = 0; k < 4; ++k) {
        rows[2 * k] = left + 8 * (2 * k + parity);
        rows[2 * k + 1] = right + 8 * (2 * k + parity);
      }
      total += Group(rows);
    }
  return total;
}

}  // namespace venc::activity
