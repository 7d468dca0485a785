// A pump for host programs that own windows but run no message loop of
// their own between calls into a library.
#pragma once

#include "ui/windows.h"

// Takes every message waiting for the calling thread (for hWnd and its
// descendants when hWnd is not NULL) and dispatches it, including those
// that the dispatched ones post, until none is left; a WM_QUIT met on the
// way stays in the queue and ends the pump. Answers the number of
// messages dispatched.
ORV_UI int OrvPumpMessages(HWND hWnd);
