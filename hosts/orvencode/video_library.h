// A video encoder library as orvencode loads it: by file name, its entry
// points bound by name. The offline and the real-time library share the
// calls below; their parameter calls differ in the record they take.
#pragma once

#include <cstdio>

#include "videoenc/videoenc.h"
#include "win32/win32.h"

namespace orvencode {

template <typename ParamFn>
struct VideoLibrary {
  const char* file = nullptr;
  HMODULE lib = nullptr;
  PFN_QzVideoEncodeOpen Open = nullptr;
  PFN_QzVideoEncodeClose Close = nullptr;
  ParamFn GetDefaultParam = nullptr, SetParam = nullptr;
  PFN_QzVideoEncodeBegin Begin = nullptr;
  PFN_QzVideoEncode Encode = nullptr, Flush = nullptr;
  PFN_QzVideoEncodeEnd End = nullptr;

  template <typename T>
  bool Bind(const char* name, T* slot) {
    *slot = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(lib, name)));
    if (!*slot) std::fprintf(stderr, "orvencode: %s has no %s\n", file, name);
    return *slot != nullptr;
  }

  // False, with a message and nothing left loaded, when the library or
  // one of its names is missing (`more` binds the library's own names).
  template <typename More>
  bool Load(const char* fileName, More more) {
    file = fileName;
    lib = LoadLibraryA(file);
    if (!lib) {
      std::fprintf(stderr, "orvencode: cannot load %s\n", file);
      return false;
    }
    if (!Bind("QzVideoEncodeOpen", &Open) || !Bind("QzVideoEncodeClose", &Close) ||
        !Bind("QzVideoEncodeGetDefaultParam", &GetDefaultParam) || !Bind("QzVideoEncodeSetParam", &SetParam) ||
        !Bind("QzVideoEncodeBegin", &Begin) || !Bind("QzVideoEncode", &Encode) ||
        !Bind("QzVideoEncodeFlush", &Flush) || !Bind("QzVideoEncodeEnd", &End) || !more(*this)) {
      FreeLibrary(lib);
      lib = nullptr;
      return false;
    }
    return true;
  }
};

}  // namespace orvencode
