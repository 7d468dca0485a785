// A machine-wide attach counter: a named four-byte file mapping that every
// process loading a library increments at load and decrements at unload.
#pragma once

#include "win32/types.h"

namespace orv {

class AttachCounter {
 public:
  // Creates (or opens, when another process created it) the named counter,
  // starts a new one at 0 and counts this process in; false when it cannot
  // be created or mapped.
  bool Attach(const char* name);
  // Counts this process out and lets the mapping go (nothing when not
  // attached).
  void Detach();

 private:
  HANDLE mapping_ = nullptr;
  LONG* counter_ = nullptr;
};

}  // namespace orv
