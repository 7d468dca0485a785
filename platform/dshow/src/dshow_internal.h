// The objects this library registers in the class table.
#pragma once

#include "dshow/dshow.h"

namespace orv::dshow {

// A new graph, mapper or system clock with one reference (null when
// memory runs out).
IUnknown* NewFilterGraph();
IUnknown* NewFilterMapper();
IUnknown* NewSystemClock();

}  // namespace orv::dshow
