// HoxMPEG's module state: the instance handle its entry routine records
// (the player windows' class belongs to it).
#pragma once

#include "win32/types.h"

namespace hostplay {

HINSTANCE ModuleInstance();

}  // namespace hostplay
