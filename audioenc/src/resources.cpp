#include "resources.h"

#include <strings.h>

#include "tables.h"

namespace orv::audioenc {

const unsigned char* LockBinResource(const char* name, uint32_t* size) {
  for (size_t i = 0; i < kBinResourceCount; ++i)
    if (strcasecmp(kBinResources[i].name, name) == 0) {
      if (size) *size = kBinResources[i].size;
      return kBinResources[i].data;
    }
  if (size) *size = 0;
  return nullptr;
}

}  // namespace orv::audioenc
