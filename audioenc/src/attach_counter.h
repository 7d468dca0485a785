// The machine-wide attach counter of the library ("QzCAudioMap"), and the
// module handle used for resource lookups.
#pragma once

#include "win32/types.h"

void SetModuleOfLibrary(HINSTANCE module);
HINSTANCE ModuleOfLibrary();
// Creates or opens the four-byte mapping and increments it; false when it
// cannot be created or mapped.
bool AttachCounterIncrement();
void AttachCounterDecrement();
