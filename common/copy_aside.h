// Copies of whole pictures that are read, if ever, long after they are made
// or by another thread: the SSE2 copy stores around the cache, so the copy
// neither reads the lines it overwrites nor pushes other data out of the
// cache. Those stores are ordered only by FenceCopiesAside(), which a caller
// runs before another thread may read the copy.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv {

// n bytes of src to dst (not overlapping); the portable copy is memcpy.
void CopyAsidePortable(uint8_t* dst, const uint8_t* src, size_t n);
void CopyAsideSse2(uint8_t* dst, const uint8_t* src, size_t n);
// Orders the stores of every earlier CopyAsideSse2 of this thread before
// its later stores.
void FenceCopiesAside();

}  // namespace orv
