// The test library OrvUiTestSettings.dll: one settings dialog among its
// resources, run by its export RunSettings.
#pragma once

#include "ui/ui.h"

struct TestSettings {
  int group;       // 1 to 20 (the spin reaches 30, the box refuses more)
  int rateKbps;    // within the bar's range
  int rateLow;
  int rateHigh;
  int pictureRate; // item of the picture-rate list
};

typedef INT_PTR (*RunSettingsProc)(HWND owner, TestSettings* settings);

// Runs the same dialog on a thread of the library's own, as a status window
// runs beside the work it shows; the thread's exit code is the result.
typedef HANDLE (*StartSettingsThreadProc)(TestSettings* settings);
