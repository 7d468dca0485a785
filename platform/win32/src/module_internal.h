// Internals shared by the module and resource services.
#pragma once

#include <string>

#include "win32/types.h"

namespace orv::win32 {

// The base address of the object that holds address (NULL when none).
void* ModuleBaseOf(const void* address);
// True when h is the base address of a loaded object.
bool IsModuleBase(HMODULE h);
// The base address of the object behind a dlopen handle (NULL when none).
void* BaseOfHandle(void* dl);
// The executable's base address.
void* ExecutableBase();
// Full path of a loaded object ("" when h names none).
std::string ModulePath(HMODULE h);
// Drops the resource and ordinal registrations of a module that is gone.
void ForgetModule(void* base);
// The ordinal table of a module: the name for an ordinal ("" when none).
std::string OrdinalName(void* base, WORD ordinal);

}  // namespace orv::win32
