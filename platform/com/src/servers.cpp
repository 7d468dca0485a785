// In-process servers loaded from the registry: the module that
// HKEY_CLASSES_ROOT "CLSID\{...}\InprocServer32" names, its class objects
// through DllGetClassObject, and its release once DllCanUnloadNow allows.
#include "servers.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "win32/modules.h"
#include "win32/registry.h"

namespace orv::com {
namespace {

// A loaded server; each entry holds one reference of LoadLibraryA.
struct Server {
  HMODULE module;
  LPFNCANUNLOADNOW canUnloadNow;  // null: the module is never freed
};

std::mutex lock;
std::vector<Server>& Servers() {
  static std::vector<Server> servers;
  return servers;
}

// The default value of the class's InprocServer32 key (false when absent or
// empty).
bool ServerPath(REFCLSID clsid, std::string* path) {
  char guid[CHARS_IN_GUID];
  OrvStringFromGUIDA(clsid, guid, CHARS_IN_GUID);
  const std::string name = std::string("CLSID\\") + guid + "\\InprocServer32";
  HKEY h = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, name.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  DWORD type = 0, size = 0;
  std::string text;
  if (RegQueryValueExA(h, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ)) {
    text.resize(size);
    if (RegQueryValueExA(h, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS)
      size = 0;
    text.resize(std::min<size_t>(size, text.size()));
    text.resize(std::strlen(text.c_str()));  // up to the terminator
  }
  RegCloseKey(h);
  *path = std::move(text);
  return !path->empty();
}

// An entry point of a module, as the function it is.
template <class F>
F Entry(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Puts the module's reference into the list, or drops it when the list
// holds the module already.
void Keep(HMODULE module) {
  {
    std::lock_guard<std::mutex> g(lock);
    auto& servers = Servers();
    if (std::none_of(servers.begin(), servers.end(), [&](const Server& s) { return s.module == module; })) {
      servers.push_back({module, Entry<LPFNCANUNLOADNOW>(module, "DllCanUnloadNow")});
      return;
    }
  }
  FreeLibrary(module);
}

}  // namespace

HRESULT GetServerClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  std::string path;
  if (!ServerPath(clsid, &path)) return REGDB_E_CLASSNOTREG;
  // No lock is held here: loading runs the module's initialisation, which
  // may register classes of its own.
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module) return CO_E_DLLNOTFOUND;
  auto getClassObject = Entry<LPFNGETCLASSOBJECT>(module, "DllGetClassObject");
  if (!getClassObject) {
    FreeLibrary(module);
    return CO_E_ERRORINDLL;
  }
  const HRESULT hr = getClassObject(clsid, riid, ppv);
  if (FAILED(hr)) {
    *ppv = nullptr;
    FreeLibrary(module);
    return hr;
  }
  Keep(module);
  return hr;
}

}  // namespace orv::com

void CoFreeUnusedLibraries() {
  using orv::com::Server;
  // The modules are asked without the lock held; a module loaded again
  // meanwhile comes back into the list with its own reference.
  std::vector<Server> asked;
  {
    std::lock_guard<std::mutex> g(orv::com::lock);
    asked.swap(orv::com::Servers());
  }
  std::vector<Server> kept;
  for (const Server& s : asked) {
    if (s.canUnloadNow && s.canUnloadNow() == S_OK)
      FreeLibrary(s.module);
    else
      kept.push_back(s);
  }
  for (const Server& s : kept) orv::com::Keep(s.module);
}
