// The front end's log "EncFrontLog.txt" beside the library, switched per
// session by the registry value dwLogMode (1 a new file, 2 append, anything
// else no log). Each entry is the local time, the reporting function's name
// and the message on a second line indented by a tab, "\r\n" line ends.
#pragma once

#include "log_texts.h"
#include "win32/types.h"

namespace encfront {

enum : DWORD { LOG_OFF = 0, LOG_NEW = 1, LOG_APPEND = 2 };

// Reads dwLogMode and prepares the file: creates it anew (1), creates it
// when missing (2), or leaves the log off; creates the log lock.
void BeginSessionLog();
// Switches the log off and deletes the lock.
void EndSessionLog();

// One entry when the log is on: a text of the log-text table, with the
// values its printf conversions take.
void OutputLogString(const char* function, LogText text, ...);
// Whether an entry was written in this session.
bool SessionLogWritten();
// The writer itself, for a message already formatted.
void OutputLogWrite(const char* function, const char* message);

}  // namespace encfront
