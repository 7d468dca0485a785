/*
 * Keeps the module handle for resource lookups, null until SetModuleOfLibrary runs, and the single
 * counter object behind both attach calls.
 */
#include "attach_counter.h"

#include "common/attach_counter.h"

namespace {
HINSTANCE g_module = nullptr;
orv::AttachCounter g_counter;
}  // namespace

void SetModuleOfLibrary(HINSTANCE module) { g_module = module; }
HINSTANCE ModuleOfLibrary() { return g_module; }

bool AttachCounterIncrement() { return g_counter.Attach("QzCAudioMap"); }

void AttachCounterDecrement() { g_counter.Detach(); }
