// The system's cursors: handles that name them, and the one set last.
#include <atomic>

#include "ui/ui.h"

namespace {

std::atomic<HCURSOR> current{nullptr};

bool IsSystemCursor(LPCSTR name) {
  const auto id = reinterpret_cast<ULONG_PTR>(name);
  return id == 32512 || id == 32513 || id == 32514 || id == 32515 || id == 32650;
}

}  // namespace

HCURSOR LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName) {
  if (hInstance != nullptr || !IsSystemCursor(lpCursorName)) {
    SetLastError(1814);  // ERROR_RESOURCE_NAME_NOT_FOUND
    return nullptr;
  }
  // The handle is the identifier with a tag above it, never a pointer.
  return reinterpret_cast<HCURSOR>(0x7C000000u | reinterpret_cast<ULONG_PTR>(lpCursorName));
}

HCURSOR SetCursor(HCURSOR hCursor) { return current.exchange(hCursor); }

HCURSOR GetCursor() { return current.load(); }
