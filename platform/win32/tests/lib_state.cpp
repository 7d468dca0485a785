// A library with global state, resources, a string table and an ordinal
// table; copies of it under other file names keep their own globals.
#include "win32/win32.h"

namespace {
int g_value = 0;
}

ORV_API void WINAPI StateSet(int v) { g_value = v; }
ORV_API int WINAPI StateGet() { return g_value; }
ORV_API HMODULE WINAPI StateOwnModule() { return OrvModuleFromAddress(reinterpret_cast<const void*>(&StateGet)); }

// Resources of this library, looked up from inside it.
ORV_API DWORD WINAPI StateTableSize(LPCSTR name) {
  HRSRC r = FindResourceA(StateOwnModule(), name, "BIN");
  return r ? SizeofResource(StateOwnModule(), r) : 0;
}

// Profile files named without a folder lie beside this library.
ORV_API DWORD WINAPI StateReadProfile(LPCSTR section, LPCSTR key, LPSTR out, DWORD size, LPCSTR file) {
  return GetPrivateProfileStringA(section, key, "", out, size, file);
}
ORV_API BOOL WINAPI StateWriteProfile(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
  return WritePrivateProfileStringA(section, key, value, file);
}
// LoadLibraryA of a bare name looks beside this library first.
ORV_API HMODULE WINAPI StateLoadBeside(LPCSTR name) { return LoadLibraryA(name); }

// A worker thread of this library's own: it signals `started` from this
// library's code, waits for `go`, then sets *ran and ends.
namespace {
struct WorkerStart {
  HANDLE started;
  HANDLE go;
  LONG volatile* ran;
};
DWORD WINAPI StateWorker(LPVOID parameter) {
  WorkerStart start = *static_cast<WorkerStart*>(parameter);
  delete static_cast<WorkerStart*>(parameter);
  SetEvent(start.started);
  WaitForSingleObject(start.go, INFINITE);
  InterlockedExchange(start.ran, 1);
  return 7;
}
}  // namespace

ORV_API HANDLE WINAPI StateStartWorker(HANDLE started, HANDLE go, LONG volatile* ran) {
  auto* start = new WorkerStart{started, go, ran};
  HANDLE thread = CreateThread(nullptr, 0, StateWorker, start, 0, nullptr);
  if (!thread) delete start;
  return thread;
}
