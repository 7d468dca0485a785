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
