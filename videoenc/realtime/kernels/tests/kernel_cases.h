// The real-time encoder's kernel families as the kernel-check harness and
// the benchmarks take them, and the member names they go by.
#pragma once

#include <string>
#include <vector>

#include "kernel_check.h"
#include "realtime/kernels/convert.h"
#include "realtime/kernels/kernels.h"

namespace rtvenctest {

std::vector<orv::test::kernels::KernelFamily> RealtimeKernelFamilies();

// "320", "Y", "Intra", "Full", ... as the members' names spell them.
extern const char* const kGroupNames[rtvenc::kGroupCount];
extern const char* const kPlaneNames[rtvenc::kPlaneCount];
extern const char* const kFetchKindNames[rtvenc::kFetchKindCount];
extern const char* const kIdctClassNames[rtvenc::kIdctClassCount];
std::string ConverterName(rtvenc::PackedFormat f, rtvenc::ConvertWalk w, rtvenc::LumaSmoothing s);

}  // namespace rtvenctest
