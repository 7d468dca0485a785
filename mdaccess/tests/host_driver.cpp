// mdhost: a small host program for the tests that need a host folder of
// their own (the folder of this program): it loads KxDecode.dll, or makes a
// video slot's library copies, and says what it saw.
//
//   mdhost load           "loaded" or "refused"
//   mdhost copies <slot>  "result <0|1> decoder <here|gone> display <here|gone>",
//                         then the same after the slot let its copies go
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "mdaccess/src/library_copies.h"
#include "win32/modules.h"

namespace {

const char* Here(const char* path) {
  struct stat st;
  return path[0] && stat(path, &st) == 0 ? "here" : "gone";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "load") == 0) {
    HMODULE module = LoadLibraryA("KxDecode.dll");
    std::printf("%s\n", module ? "loaded" : "refused");
    if (module) FreeLibrary(module);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "copies") == 0) {
    auto slot = std::make_unique<md::MdVideoSlot>();
    *slot = md::MdVideoSlot{};
    slot->number = uint32_t(std::atoi(argv[2]));
    const int result = md::LoadDecoderLibraries(slot.get());
    std::printf("result %d decoder %s display %s\n", result, Here(slot->decoderCopy), Here(slot->displayCopy));
    md::UnloadDecoderLibraries(slot.get());
    std::printf("result %d decoder %s display %s\n", result, Here(slot->decoderCopy), Here(slot->displayCopy));
    return 0;
  }
  std::fprintf(stderr, "usage: mdhost load | mdhost copies <slot>\n");
  return 2;
}
