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

std::string ResultText(HRESULT hr) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", unsigned(hr));
  char text[256] = {};
  if (AMGetErrorTextA(hr, text, sizeof text) == 0 || std::string(text).find("Unknown error") == 0)
    return hex;
  return std::string(hex) + ": " + text;
}

int CallEntry(const Args& args, const char* command, const char* entry, const char* done) {
  if (args.size() != 1 || args[0].empty() || args[0][0] == '-')
    return Fail(std::string("usage: graphrun ") + command + " MODULE");
  const std::string name = ModuleName(args[0]);
  CoInitialize(nullptr);
  int status = 0;
  HMODULE module = LoadLibraryA(name.c_str());
  if (!module) {
    status = Fail("cannot load " + args[0]);
  } else {
    char path[4096] = {};
    if (GetModuleFileNameA(module, path, sizeof path) == 0) std::snprintf(path, sizeof path, "%s", name.c_str());
    auto call = reinterpret_cast<LPFNREGISTERSERVER>(reinterpret_cast<void*>(GetProcAddress(module, entry)));
    if (!call) {
      status = Fail(std::string(path) + " exports no " + entry);
    } else if (const HRESULT hr = call(); FAILED(hr)) {
      status = Fail(std::string(entry) + " of " + path + " failed with " + ResultText(hr));
    } else {
      std::printf("%s %s\n", done, path);
    }
    FreeLibrary(module);
  }
  CoFreeUnusedLibraries();
  CoUninitialize();
  return status;
}

}  // namespace

int RegisterCommand(const Args& args) { return CallEntry(args, "register", "DllRegisterServer", "registered"); }

int UnregisterCommand(const Args& args) {
  return CallEntry(args, "unregister", "DllUnregisterServer", "unregistered");
}

}  // namespace graphrun
