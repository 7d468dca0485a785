// The processor class the libraries see, set for a scope: ORV_CPU_FEATURES
// ("mmx,mmxext,sse,sse2,...", "" for none) masks what processor detection
// reports. Libraries that choose their kernels when a stream or a run
// opens follow it from the next open on.
//
//   { orv::test::ScopedCpuFeatures none("");  ...portable kernels... }
#pragma once

#include <cstdlib>
#include <string>

namespace orv::test {

class ScopedCpuFeatures {
 public:
  // null: the variable removed (the processor as it is).
  explicit ScopedCpuFeatures(const char* features) {
    if (const char* old = std::getenv("ORV_CPU_FEATURES")) old_ = old, had_ = true;
    if (features) setenv("ORV_CPU_FEATURES", features, 1);
    else unsetenv("ORV_CPU_FEATURES");
  }
  ~ScopedCpuFeatures() {
    if (had_) setenv("ORV_CPU_FEATURES", old_.c_str(), 1);
    else unsetenv("ORV_CPU_FEATURES");
  }
  ScopedCpuFeatures(const ScopedCpuFeatures&) = delete;
  ScopedCpuFeatures& operator=(const ScopedCpuFeatures&) = delete;

 private:
  std::string old_;
  bool had_ = false;
};

}  // namespace orv::test
