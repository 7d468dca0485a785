// The coder's "BIN" resources, looked up in this library's module.
#pragma once

#include <cstdint>

namespace orv::audioenc {

// Data and size of a resource of type "BIN" of this library; nullptr when
// there is none.
const unsigned char* LockBinResource(const char* name, uint32_t* size);

}  // namespace orv::audioenc
