// The reader handles HoxMPEG has issued: a handle is valid while it is in
// this set (a pointer never issued, or already ended, is not, whatever it
// points at).
#pragma once

#include "hostplay/hostplay.h"

namespace hostplay {

// A new handle over a KxDecode slot, entered in the set; null when memory
// runs out.
HoxMpegReader* IssueReader(int32_t slot);
// True for a handle in the set.
bool IsIssued(const HoxMpegReader* reader);
// Takes the handle out of the set and frees it (a handle not in the set is
// left alone).
void EndReader(HoxMpegReader* reader);

}  // namespace hostplay
