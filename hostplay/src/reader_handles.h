// The reader handles HoxMPEG has issued: a handle is valid while it is in
// this set as a reader of the kind a call expects (a pointer never issued,
// already ended, or issued for the other kind is not, whatever it points
// at).
#pragma once

#include "hostplay/hostplay.h"

namespace hostplay {

enum class ReaderKind { kVideo, kAudio };

// A new handle over a KxDecode slot, entered in the set; null when memory
// runs out.
HoxMpegReader* IssueReader(ReaderKind kind, int32_t slot);
// True for a handle in the set as a reader of that kind.
bool IsIssued(const HoxMpegReader* reader, ReaderKind kind);
// Takes the handle out of the set and frees it (a handle not in the set as
// that kind is left alone).
void EndReader(HoxMpegReader* reader, ReaderKind kind);

}  // namespace hostplay
