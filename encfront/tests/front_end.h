// EncFront.dll copied into a folder of library stand-ins and loaded from
// there with the platform's LoadLibrary, as a client loads it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "cpu_features.h"
#include "encfront/encfront.h"
#include "library_folder.h"

namespace encfront_test {

class FrontEnd {
 public:
  // The folder gets every table file; changes as in LibraryFolder::PlaceAll.
  explicit FrontEnd(const std::vector<Placement>& changes = {}, bool streamjoin = false) {
    folder_.PlaceAll(changes);
    if (streamjoin) folder_.Place("Streamjoin.dll", kFakeStreamjoin);
    folder_.Place("EncFront.dll", "EncFront.dll");
    module_ = LoadLibraryA((folder_.path() / "EncFront.dll").c_str());
    if (!module_) return;
    Bind(open, "MPEGEncodeOpen");
    Bind(close, "MPEGEncodeClose");
  }
  ~FrontEnd() {
    if (module_) FreeLibrary(module_);
  }
  FrontEnd(const FrontEnd&) = delete;
  FrontEnd& operator=(const FrontEnd&) = delete;

  HMODULE module() const { return module_; }
  template <class T>
  void Bind(T& entry, const char* name) {
    entry = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }
  LibraryFolder& folder() { return folder_; }

  PFN_MPEGEncodeOpen open = nullptr;
  PFN_MPEGEncodeClose close = nullptr;

 private:
  LibraryFolder folder_;
  HMODULE module_ = nullptr;
};

using CpuFeatures = orv::test::ScopedCpuFeatures;

}  // namespace encfront_test
