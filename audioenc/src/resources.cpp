/*
 * Registers the coder's tables when the library is loaded, removes them at unload, and finds
 * resources by name. The lookup goes through the module, so it also serves the run tables that the
 * rate changer registers separately.
 */
#include "resources.h"

#include "attach_counter.h"
#include "tables.h"
#include "win32/win32.h"

namespace orv::audioenc {

namespace {

// The coder's tables are registered as "BIN" resources of the module that
// holds this code.
const char g_anchor = 0;

struct Registrar {
  Registrar() {
    for (size_t i = 0; i < kBinResourceCount; ++i)
      OrvRegisterResource(&g_anchor, "BIN", kBinResources[i].name, kBinResources[i].data, kBinResources[i].size);
  }
  ~Registrar() { OrvUnregisterResources(&g_anchor); }
};
Registrar g_registrar;

}  // namespace

const unsigned char* LockBinResource(const char* name, uint32_t* size) {
  // Cleared first, so that a missing resource reports size 0.
  if (size) *size = 0;
  HMODULE module = ModuleOfLibrary();
  if (!module) module = OrvModuleFromAddress(&g_anchor);
  HRSRC info = FindResourceA(module, name, "BIN");
  if (!info) return nullptr;
  HGLOBAL data = LoadResource(module, info);
  if (!data) return nullptr;
  if (size) *size = SizeofResource(module, info);
  return static_cast<const unsigned char*>(LockResource(data));
}

}  // namespace orv::audioenc
