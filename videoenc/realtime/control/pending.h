// The members the set-up chooses among that the slice and picture coders
// provide: the picture encoders, the intra row transforms of the 640 group
// and the residual transforms. Until those coders are built, each member
// exists under its name and answers that it is not built, so the set-up's
// choice can be checked by the identity of the slot.
#pragma once

#include "win32/types.h"

namespace rtvenc {

// The answer of a member whose coder is not built yet.
inline constexpr DWORD kNotBuilt = 8;

typedef DWORD (*PictureEncoderFn)();
typedef DWORD (*RowTransformFn)();
typedef DWORD (*ResidualTransformFn)();

DWORD EncodePictureRt();
DWORD EncodePictureRtIntra();
DWORD FdctIntraRow640();
DWORD FdctIntraRowAlt640();
DWORD FdctResidualMb();
DWORD FdctResidualMbAlt();

}  // namespace rtvenc
