// The encoder library's coding entry points, bound the way a program binds
// them: the library (Qz3Video2.dll unless `library` names another that
// shares its entry points) by file name through LoadLibrary, then each name
// through GetProcAddress.
#pragma once

#include <string>

#include "../../videoenc/videoenc.h"
#include "win32/win32.h"

namespace orv::test {

struct VideoEncoderEntries {
  const char* library = "Qz3Video2.dll";
  HMODULE module = nullptr;
  PFN_QzVideoEncodeOpen Open = nullptr;
  PFN_QzVideoEncodeClose Close = nullptr;
  PFN_QzVideoEncodeParam GetDefaultParam = nullptr, SetParam = nullptr;
  PFN_QzVideoEncodeBegin Begin = nullptr;
  PFN_QzVideoEncode Encode = nullptr, Flush = nullptr;
  PFN_QzVideoEncodeEnd End = nullptr;

  // False when the library does not load or lacks one of the names;
  // `missing`, when given, then names what is missing.
  bool Load(std::string* missing = nullptr) {
    module = LoadLibraryA(library);
    if (!module) {
      if (missing) *missing = library;
      return false;
    }
    return Bind("QzVideoEncodeOpen", &Open, missing) && Bind("QzVideoEncodeClose", &Close, missing) &&
           Bind("QzVideoEncodeGetDefaultParam", &GetDefaultParam, missing) &&
           Bind("QzVideoEncodeSetParam", &SetParam, missing) && Bind("QzVideoEncodeBegin", &Begin, missing) &&
           Bind("QzVideoEncode", &Encode, missing) && Bind("QzVideoEncodeFlush", &Flush, missing) &&
           Bind("QzVideoEncodeEnd", &End, missing);
  }

 private:
  template <typename T>
  bool Bind(const char* name, T* slot, std::string* missing) {
    *slot = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (!*slot && missing) *missing = name;
    return *slot != nullptr;
  }
};

}  // namespace orv::test
