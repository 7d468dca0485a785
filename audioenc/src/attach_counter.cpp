#include "attach_counter.h"

#include "win32/win32.h"

namespace {
HINSTANCE g_module = nullptr;
HANDLE g_mapping = nullptr;
LONG* g_counter = nullptr;
}  // namespace

void SetModuleOfLibrary(HINSTANCE module) { g_module = module; }
HINSTANCE ModuleOfLibrary() { return g_module; }

bool AttachCounterIncrement() {
  if (g_counter) return true;
  g_mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, "QzCAudioMap");
  if (!g_mapping) return false;
  bool created = GetLastError() != ERROR_ALREADY_EXISTS;
  g_counter = static_cast<LONG*>(MapViewOfFile(g_mapping, FILE_MAP_ALL_ACCESS, 0, 0, 4));
  if (!g_counter) {
    CloseHandle(g_mapping);
    g_mapping = nullptr;
    return false;
  }
  if (created) *g_counter = 0;
  InterlockedIncrement(g_counter);
  return true;
}

void AttachCounterDecrement() {
  if (!g_counter) return;
  InterlockedDecrement(g_counter);
  UnmapViewOfFile(g_counter);
  CloseHandle(g_mapping);
  g_counter = nullptr;
  g_mapping = nullptr;
}
