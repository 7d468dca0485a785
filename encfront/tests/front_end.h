// EncFront.dll copied into a folder of library stand-ins and loaded from
// there with the platform's LoadLibrary, as a client loads it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "cpu_features.h"
#include "encfront/encfront.h"
#include "library_folder.h"

namespace encfront_test {

// Builds a folder of libraries, points ORV_REGISTRY into it, loads EncFront.dll from there and
// binds the session entries to typed pointers. The order matters: the environment is set and the
// folder filled before the load, so the library finds both from its first instruction on. Entries
// without a member here are fetched through Entry, which goes through Bind and reports a missing
// export. The destructor unloads the library before the environment and the folder are released.
class FrontEnd {
 public:
  // The folder gets every table file; changes as in LibraryFolder::PlaceAll.
  explicit FrontEnd(const std::vector<Placement>& changes = {}, bool streamjoin = false)
      : registry_("ORV_REGISTRY", (folder_.path() / "registry").c_str()) {
    folder_.PlaceAll(changes);
    if (streamjoin) folder_.Place("Streamjoin.dll", kFakeStreamjoin);
    folder_.Place("EncFront.dll", "EncFront.dll");
    module_ = LoadLibraryA((folder_.path() / "EncFront.dll").c_str());
    // A failed load leaves the pointers null and records no failure; module() tells the test.
    if (!module_) return;
    Bind(open, "MPEGEncodeOpen");
    Bind(close, "MPEGEncodeClose");
    Bind(getDefaultParam, "MPEGEncodeGetDefaultParam");
    Bind(setParam, "MPEGEncodeSetParam");
    Bind(getParam, "MPEGEncodeGetParam");
    Bind(configure, "MPEGEncodeConfigure");
    Bind(videoGetDefaultBitRateOld, "MPEGVideoGetDefaultBitRate");
    Bind(videoGetDefaultBitRate, "MPEGEncodeVideoGetDefaultBitRate");
    Bind(getDefaultStandard, "MPEGEncodeGetDefaultStandard");
    Bind(setStandard, "MPEGEncodeSetStandard");
    Bind(getStandard, "MPEGEncodeGetStandard");
    Bind(videoGetMaxBitRate, "MPEGEncodeVideoGetMaxBitRate");
    Bind(setAspectRatio, "MPEGEncodeSetAspectRatio");
    Bind(getAspectRatio, "MPEGEncodeGetAspectRatio");
    Bind(isMpeg1Encode, "IsMPEG1Encode");
  }
  ~FrontEnd() {
    if (module_) FreeLibrary(module_);
  }
  FrontEnd(const FrontEnd&) = delete;
  FrontEnd& operator=(const FrontEnd&) = delete;

  HMODULE module() const { return module_; }
  // Public because Entry calls it for further entries. It leaves a null pointer for a name that is
  // not exported and reports nothing.
  template <class T>
  void Bind(T& entry, const char* name) {
    entry = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }
  LibraryFolder& folder() { return folder_; }

  PFN_MPEGEncodeOpen open = nullptr;
  PFN_MPEGEncodeClose close = nullptr;
  PFN_MPEGEncodeRecord getDefaultParam = nullptr, setParam = nullptr, getParam = nullptr;
  PFN_MPEGEncodeConfigure configure = nullptr;
  PFN_MPEGVideoGetDefaultBitRate videoGetDefaultBitRateOld = nullptr;
  PFN_MPEGEncodeVideoBitRate videoGetDefaultBitRate = nullptr, videoGetMaxBitRate = nullptr;
  PFN_MPEGEncodeGetWord getDefaultStandard = nullptr, getStandard = nullptr, getAspectRatio = nullptr;
  PFN_MPEGEncodeGetWord isMpeg1Encode = nullptr;
  PFN_MPEGEncodeSetWord setStandard = nullptr, setAspectRatio = nullptr;

 private:
  // Must stay declared before registry_, whose initializer already asks it for the path; members
  // are initialized in order of declaration and destroyed in reverse.
  LibraryFolder folder_;
  orv::test::ScopedEnv registry_;  // the registry of these tests alone
  HMODULE module_ = nullptr;
};

using CpuFeatures = orv::test::ScopedCpuFeatures;

// An entry point of the front end, which must be exported.
template <class T>
T Entry(FrontEnd& fe, const char* name) {
  // The expectation does not stop the test, so a missing export is reported and then comes back as
  // null.
  T entry = nullptr;
  fe.Bind(entry, name);
  EXPECT_NE(entry, nullptr) << name;
  return entry;
}

}  // namespace encfront_test
