#include "realtime/control/pending.h"

namespace rtvenc {

// Distinct members, told apart by address.
DWORD EncodePictureRt() { return kNotBuilt; }
DWORD EncodePictureRtIntra() { return kNotBuilt; }
DWORD FdctIntraRow640() { return kNotBuilt; }
DWORD FdctIntraRowAlt640() { return kNotBuilt; }
DWORD FdctResidualMb() { return kNotBuilt; }
DWORD FdctResidualMbAlt() { return kNotBuilt; }

}  // namespace rtvenc
