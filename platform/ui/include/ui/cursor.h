// Mouse cursors, without a screen: the system's cursors can be loaded and
// set, and the cursor set last is remembered per process; nothing shows.
#pragma once

#include "ui/windows.h"

#define IDC_ARROW MAKEINTRESOURCEA(32512)
#define IDC_IBEAM MAKEINTRESOURCEA(32513)
#define IDC_WAIT MAKEINTRESOURCEA(32514)
#define IDC_CROSS MAKEINTRESOURCEA(32515)
#define IDC_APPSTARTING MAKEINTRESOURCEA(32650)

// The system's cursors (hInstance NULL, an IDC_ name) have handles; any
// other name gives NULL (ERROR_RESOURCE_NAME_NOT_FOUND).
ORV_UI HCURSOR LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName);
// Remembers the cursor and answers the one set before (NULL at first).
ORV_UI HCURSOR SetCursor(HCURSOR hCursor);
ORV_UI HCURSOR GetCursor();

#define LoadCursor LoadCursorA
