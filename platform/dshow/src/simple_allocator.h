// A plain memory allocator and its samples, for the platform's own
// filters: a fixed number of buffers of one size, handed out by GetBuffer
// (which waits while every one is out) and home again with each sample's
// last Release.
#pragma once

#include "dshow/dshow.h"

namespace orv::dshow {

// A new allocator with one reference (null when memory runs out).
IMemAllocator* NewSimpleAllocator();

}  // namespace orv::dshow
