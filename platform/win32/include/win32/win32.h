// The platform layer: the Windows services the system's libraries use.
#pragma once

#include "win32/types.h"
#include "win32/handles.h"
#include "win32/sync.h"
#include "win32/memory.h"
#include "win32/system.h"
#include "win32/files.h"
#include "win32/paths.h"
#include "win32/modules.h"
#include "win32/registry.h"
