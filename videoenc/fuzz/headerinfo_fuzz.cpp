// Fuzz target: QzVideoDecodeGetHeaderInfo, the encoder's reader of a
// stream's sequence header (with its matrices, extension and the encoder's
// user data), over exactly the bytes given.
#include <cstdio>
#include <cstdlib>

#include "videoenc/videoenc.h"
#include "win32/win32.h"

namespace {

PFN_QzVideoDecodeGetHeaderInfo Bind() {
  HMODULE module = LoadLibraryA("Qz3Video2.dll");
  auto fn = module ? reinterpret_cast<PFN_QzVideoDecodeGetHeaderInfo>(
                         reinterpret_cast<void*>(GetProcAddress(module, "QzVideoDecodeGetHeaderInfo")))
                   : nullptr;
  if (!fn) {
    std::fprintf(stderr, "Qz3Video2.dll or QzVideoDecodeGetHeaderInfo is missing\n");
    std::abort();
  }
  return fn;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const PFN_QzVideoDecodeGetHeaderInfo getHeaderInfo = Bind();
  VideoHeaderInfo info;
  getHeaderInfo(data, DWORD(size), &info);
  return 0;
}
