// The objects this library registers in the class table.
#pragma once

#include "dshow/dshow.h"

namespace orv::dshow {

// A new graph or mapper with one reference (null when memory runs out).
IUnknown* NewFilterGraph();
IUnknown* NewFilterMapper();

}  // namespace orv::dshow
