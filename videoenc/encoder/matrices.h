// The quantiser matrices of the MPEG-2 coder beyond what every coder
// supplies (encoder/coding_stage.h).
#pragma once

#include <cstdint>

#include "encoder/control_session.h"

namespace venc {

// Installs a side's built-in matrix with its reciprocal table from the
// library's tables (Begin, while the caller has not set that side).
// False when the table cannot be loaded.
bool InstallBuiltInMatrix(DWORD intra);

}  // namespace venc
