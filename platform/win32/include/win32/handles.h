// Kernel handles: every object a HANDLE names (event, mutex, thread, file,
// file mapping, ...) lives in one table, so CloseHandle works for all kinds
// and a closed or unknown handle is refused instead of followed.
#pragma once

#include "win32/types.h"

ORV_WIN32 BOOL CloseHandle(HANDLE h);
