// The log files of the libraries: each entry the local time
// "%4d/%2d/%2d %2d:%02d:%02d:%03d\t", the reporting function's name, then
// "\r\n\t", the message and "\r\n", so that it takes two lines with the
// message indented by a tab.
#pragma once

namespace orv {

// Opens the existing file (write access, no sharing), appends one entry at
// its end and closes it; nothing when the file cannot be opened. The caller
// serialises the entries of one file.
void AppendLogEntry(const char* path, const char* function, const char* message);

}  // namespace orv
