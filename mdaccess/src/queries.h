// What the position queries and the I-picture reader share: a video slot
// taken for a file and prepared up to the probe.
#pragma once

#include "mdaccess/src/slots.h"

namespace md {

// A free video slot for the file, with the file open, its buffers and
// library copies, and the stream probed; null when the name does not fit,
// no slot is free or a step fails (then nothing of the slot stays).
MdVideoSlot* TakeProbedVideoSlot(const char* fileName);

}  // namespace md
