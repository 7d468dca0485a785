// The processor class the libraries see, set for a scope: ORV_CPU_FEATURES
// ("mmx,mmxext,sse,sse2,...", "" for none) masks what processor detection
// reports. Libraries that choose their kernels when a stream or a run
// opens follow it from the next open on.
//
//   { orv::test::ScopedCpuFeatures none("");  ...portable kernels... }
#pragma once

#include "scoped_env.h"

namespace orv::test {

class ScopedCpuFeatures : public ScopedEnv {
 public:
  // null: the variable removed (the processor as it is).
  explicit ScopedCpuFeatures(const char* features) : ScopedEnv("ORV_CPU_FEATURES", features) {}
};

}  // namespace orv::test
