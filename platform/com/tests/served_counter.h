// The class the test server module serves, as its clients know it.
#pragma once

#include "com/com.h"

namespace comtest {

// {0C4E0F6A-1B7D-4E55-9A0B-3D2C6E8F2001}, {...2002}, {...2003}
inline constexpr IID IID_IServedCounter = {0x0C4E0F6A, 0x1B7D, 0x4E55, {0x9A, 0x0B, 0x3D, 0x2C, 0x6E, 0x8F, 0x20, 0x01}};
inline constexpr CLSID CLSID_ServedCounter = {0x0C4E0F6A, 0x1B7D, 0x4E55, {0x9A, 0x0B, 0x3D, 0x2C, 0x6E, 0x8F, 0x20, 0x02}};
// A class the module does not serve.
inline constexpr CLSID CLSID_NotServed = {0x0C4E0F6A, 0x1B7D, 0x4E55, {0x9A, 0x0B, 0x3D, 0x2C, 0x6E, 0x8F, 0x20, 0x03}};

inline constexpr const char* kServerModule = "ComTestServer.dll";

struct IServedCounter : IUnknown {
  STDMETHOD_(int, Next)() PURE;

 protected:
  ~IServedCounter() = default;
};

}  // namespace comtest
