// The front end as a loaded module: its handle, path and folder, and the
// machine-wide attach counter "MThread".
#pragma once

#include "libraries/binding.h"
#include "win32/types.h"

namespace encfront {

struct ModuleState {
  HINSTANCE module = nullptr;
  char path[kPathBuffer] = {};        // the library's full path
  char folder[kPathBuffer] = {};      // up to and including the last separator
  char upperName[kPathBuffer] = {};   // the library's file name, upper-cased
  char helpPath[kPathBuffer] = {};    // folder + "EncFront.HLP"
};

ModuleState& Module();

// Reads the module's path: false when it cannot be read whole.
bool ReadModulePath(HINSTANCE module);
// Derives the folder, the help-file path and the upper-cased file name.
void DeriveModulePaths();

// Creates (or opens) the counter and counts this process in: false when it
// cannot be created or mapped. The release counts it out.
bool AttachCounterIncrement();
void AttachCounterDecrement();

// The entry routine's work at process attach (the instance table cleared,
// the paths read, the process counted in, the stream-join library bound
// when there is one): false fails the load. The detach undoes it.
bool AttachModule(HINSTANCE module);
void DetachModule();

}  // namespace encfront
