// The plug-in's log "HoxWin32Log.txt" beside the library, switched by the
// registry value dwLogMode: 0 no log, 1 a new file, 2 append to the file.
#pragma once

#include "hostplugin/src/log_texts.h"
#include "win32/types.h"

namespace hox {

enum : DWORD { LOG_OFF = 0, LOG_NEW = 1, LOG_APPEND = 2 };

inline constexpr const char* kLogFileName = "HoxWin32Log.txt";

// Reads dwLogMode and prepares the log in the folder (which ends with a
// separator): mode 1 creates the file anew, mode 2 keeps an existing one
// or creates it; the log is enabled when that succeeded.
void PrepareLog(const char* folder);
// The lock that serialises the entries (the front end's threads log too).
void CreateLogLock();
void DeleteLogLock();

// Appends one two-line entry when the log is enabled: the function's name
// and the text of the log table.
void OutputLogFile(const char* function, LogText text);
// The same with the table's text as the printf format of the arguments.
void OutputLogFormat(const char* function, LogText format, ...);
// The table's text ("" for an id it does not hold).
const char* LogTextOf(LogText text);

}  // namespace hox
