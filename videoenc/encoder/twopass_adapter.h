// The two passes over the encoder's state (twopass/): the parameters,
// pictures and segment in effect, the process's one TwoPassState, and the
// encoder's counters the passes start again or move on.
#pragma once

#include <cstdint>

#include "twopass/twopass.h"
#include "win32/win32.h"

namespace venc {

// The encoder's one state, behind the steps below.
extern TwoPassState g_twoPass;

// Begin and End of the passes. EndFirstPass reports a failed statistics
// write (15).
DWORD BeginFirstPass();
DWORD BeginSecondPass();
DWORD EndFirstPass();
void EndSecondPass();
// First pass, for each segment: its motion, its vector records and the
// complexity of its pictures.
DWORD AnalyseSegmentFirstPass();
// Second pass: the GOP's rate and bits before each GOP header, the VBV size
// its sequence headers carry, and the stored vectors of a P or B picture
// into the motion arrays of its frame-store entry.
void AllocateTwoPassRate();
int32_t SecondPassVbvSize();
void LoadStoredVectors(DWORD entry, DWORD pictureCodingType, DWORD forwardFCode,
                       DWORD backwardFCode);

}  // namespace venc
