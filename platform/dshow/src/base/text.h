// Names and texts of the filter classes.
#pragma once

#include <cwchar>
#include <new>

#include "com/com.h"

namespace orv::dshow {

// A copy on the heap (delete[]); null for a null name.
inline WCHAR* CopyName(const WCHAR* name) {
  if (!name) return nullptr;
  const size_t n = std::wcslen(name) + 1;
  auto* copy = new (std::nothrow) WCHAR[n];
  if (copy) std::wmemcpy(copy, name, n);
  return copy;
}

// A copy the receiver frees with CoTaskMemFree.
inline WCHAR* TaskText(const WCHAR* text) {
  const size_t n = std::wcslen(text) + 1;
  auto* out = static_cast<WCHAR*>(CoTaskMemAlloc(n * sizeof(WCHAR)));
  if (out) std::wmemcpy(out, text, n);
  return out;
}

}  // namespace orv::dshow
