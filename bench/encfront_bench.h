// What the front end's benchmarks share: EncFront.dll from build/bin,
// loaded as its clients load it.
#pragma once

#include "../encfront/encfront.h"
#include "win32/win32.h"

namespace encfront_bench {

// The front end, through its exports.
struct FrontEnd {
  HMODULE module = nullptr;
  FrontEnd() { module = LoadLibraryA("EncFront.dll"); }
  FrontEnd(const FrontEnd&) = delete;
  FrontEnd& operator=(const FrontEnd&) = delete;
  template <class T>
  T Entry(const char* name) const {
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }
  ~FrontEnd() {
    if (module) FreeLibrary(module);
  }
};

}  // namespace encfront_bench
