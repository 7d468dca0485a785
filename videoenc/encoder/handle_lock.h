// Lock of the instance handle, held for the life of the object.
#pragma once

#include "win32/win32.h"

namespace venc {

class HandleLock {
 public:
  explicit HandleLock(HANDLE h) : h_(h), p_(h ? GlobalLock(h) : nullptr) {}
  ~HandleLock() {
    if (p_) GlobalUnlock(h_);
  }
  bool ok() const { return p_ != nullptr; }

 private:
  HANDLE h_;
  void* p_;
};

}  // namespace venc
