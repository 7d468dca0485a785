// Rows of the source planes and of the destination.
#pragma once

#include <cstddef>

#include "display/convert/convert.h"

namespace disp {

inline const uint8_t* LumaRow(const Source& s, uint32_t r) { return s.luma.data + r * s.luma.stride; }
inline const uint8_t* ChromaRow(const Source& s, uint32_t r) { return s.chroma.data + r * s.chroma.stride; }
inline const uint8_t* VRow(const Source& s, uint32_t r) { return s.v.data + r * s.v.stride; }
inline uint8_t* OutputRow(uint8_t* destination, uint32_t row, int32_t pitch) {
  return destination + static_cast<ptrdiff_t>(row) * pitch;
}

// Every other row of each plane, from the first.
inline Source TopField(const Source& s) {
  return {{s.luma.data, 2 * s.luma.stride}, {s.chroma.data, 2 * s.chroma.stride}, {s.v.data, 2 * s.v.stride}};
}

}  // namespace disp
