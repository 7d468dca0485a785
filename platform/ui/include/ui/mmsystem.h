// The multimedia notification a window receives when a device it drives
// finishes a command: MM_MCINOTIFY with the outcome in wParam.
#pragma once

#define MM_MCINOTIFY 0x03B9

#define MCI_NOTIFY_SUCCESSFUL 0x0001
#define MCI_NOTIFY_SUPERSEDED 0x0002
#define MCI_NOTIFY_ABORTED 0x0004
#define MCI_NOTIFY_FAILURE 0x0008
