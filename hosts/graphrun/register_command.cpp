// register MODULE and unregister MODULE: loads the module and calls its
// DllRegisterServer or DllUnregisterServer, which write or remove the
// module's classes and filters in the registry (ORV_REGISTRY).
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "dshow/dshow.h"
#include "hosts/graphrun/commands.h"
#include "win32/modules.h"

namespace graphrun {
namespace {

// The module as LoadLibraryA takes it: a file that exists from here is
// named by its full path (the registry keeps the path the module reports);
// any other name is looked for beside the program, as LoadLibraryA does.
std::string ModuleName(const std::string& given) {
  std::error_code e;
  if (!std::filesystem::is_regular_file(given, e)) return given;
  const auto full = std::filesystem::absolute(given, e);
  return e ? given : full.lexically_normal().string();
}

int CallEntry(const Args& args, const char* command, const char* entry, const char* done) {
  if (args.size() != 1 || args[0].empty() || args[0][0] == '-')
    return Fail(std::string("usage: graphrun ") + command + " MODULE");
  CoInitialize(nullptr);
  std::string path;
  const int status = CallModuleEntry(ModuleName(args[0]), entry, &path);
  if (status == 0) std::printf("%s %s\n", done, path.c_str());
  CoFreeUnusedLibraries();
  CoUninitialize();
  return status;
}

}  // namespace

std::string ResultText(HRESULT hr) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", unsigned(hr));
  char text[256] = {};
  if (AMGetErrorTextA(hr, text, sizeof text) == 0 || std::string(text).find("Unknown error") == 0)
    return hex;
  return std::string(hex) + ": " + text;
}

int CallModuleEntry(const std::string& module, const char* entry, std::string* path) {
  HMODULE loaded = LoadLibraryA(module.c_str());
  if (!loaded) return Fail("cannot load " + module);
  char name[4096] = {};
  if (GetModuleFileNameA(loaded, name, sizeof name) == 0) std::snprintf(name, sizeof name, "%s", module.c_str());
  if (path) *path = name;
  int status = 0;
  auto call = reinterpret_cast<LPFNREGISTERSERVER>(reinterpret_cast<void*>(GetProcAddress(loaded, entry)));
  if (!call) {
    status = Fail(std::string(name) + " exports no " + entry);
  } else if (const HRESULT hr = call(); FAILED(hr)) {
    status = Fail(std::string(entry) + " of " + name + " failed with " + ResultText(hr));
  }
  FreeLibrary(loaded);
  return status;
}

int RegisterCommand(const Args& args) { return CallEntry(args, "register", "DllRegisterServer", "registered"); }

int UnregisterCommand(const Args& args) {
  return CallEntry(args, "unregister", "DllUnregisterServer", "unregistered");
}

}  // namespace graphrun
