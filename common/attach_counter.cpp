/*
 * Counts processes through a four-byte mapping that they open by the same name; counter_ is
 * non-null exactly while this object is counted in.
 */
#include "common/attach_counter.h"

#include "win32/win32.h"

namespace orv {

bool AttachCounter::Attach(const char* name) {
  if (counter_) return true;
  mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG), name);
  if (!mapping_) return false;
  // Read before MapViewOfFile, which can replace the last error; ERROR_ALREADY_EXISTS comes with a
  // valid handle.
  const bool created = GetLastError() != ERROR_ALREADY_EXISTS;
  counter_ = static_cast<LONG*>(MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, sizeof(LONG)));
  if (!counter_) {
    CloseHandle(mapping_);
    mapping_ = nullptr;
    return false;
  }
  if (created) *counter_ = 0;
  InterlockedIncrement(counter_);
  return true;
}

void AttachCounter::Detach() {
  if (counter_) {
    InterlockedDecrement(counter_);
    UnmapViewOfFile(counter_);
    counter_ = nullptr;
  }
  if (mapping_) CloseHandle(mapping_);
  mapping_ = nullptr;
}

}  // namespace orv
