// The monitor dialog of an encode session: on a thread of its own, it shows
// the progress and the state of the rings and of the multiplexer, read
// from the session's counters without locks, for display only.
#pragma once

#include "ui/windows.h"

namespace encfront {

// The registry switches under "...\FileEnc Option\Monitor Option".
inline constexpr const char* kMonitorOptionKey = "Software\\Orv\\BRAXEL2\\FileEnc Option\\Monitor Option";
inline constexpr const char* kMonitorValue = "bMonitor";
inline constexpr const char* kMonitorAutoOffValue = "bMonAutoOff";

// Starts the monitor when bMonitor is set (last step of a session's start).
void DoFileEncMonitorBegin();
// Closes the monitor, from any thread, and waits for its thread to end
// (first step of a session's end).
void CloseMonitorDialog();

// The monitor's window while it is open (tests read its controls).
HWND MonitorWindow();

}  // namespace encfront
