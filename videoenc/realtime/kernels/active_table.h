// The table of a kernel family that this process runs from: filled once,
// on first use, for the processor's features.
#pragma once

#include <cstdint>

#include "win32/system.h"

namespace rtvenc {

template <typename Table, void (*Init)(Table*, uint32_t)>
Table FilledTable(uint32_t features) {
  Table t{};
  Init(&t, features);
  return t;
}

template <typename Table, void (*Init)(Table*, uint32_t)>
const Table& ActiveTable() {
  static const Table table = FilledTable<Table, Init>(OrvCpuFeatures());
  return table;
}

}  // namespace rtvenc
