// Dispatching what waits in the calling thread's queue.
#include "ui/ui.h"

int OrvPumpMessages(HWND hWnd) {
  int dispatched = 0;
  MSG msg;
  while (PeekMessageA(&msg, hWnd, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(int(msg.wParam));
      break;
    }
    DispatchMessageA(&msg);
    ++dispatched;
  }
  return dispatched;
}
