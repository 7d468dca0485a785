// Frame counts and durations of a whole (possibly divided) file, and the
// first sequence header of a file.
#pragma once

#include <cstdint>

#include "encfront/encfront.h"

namespace encfront {

// CalcTotalFrames: 0 or a file tool result; any out may be null.
DWORD CalcTotalFramesEntry(const char* name, DWORD* videoFrames, DWORD* videoMilliseconds, DWORD* audioSamples,
                           DWORD* audioMilliseconds);
// SearchSeqenceHeader: 0 or a file tool result.
DWORD SearchSequenceHeaderEntry(const char* name, uint64_t* headerPosition, uint64_t* packPosition, uint64_t* pts);

}  // namespace encfront
