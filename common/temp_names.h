// Output folders and temporary names: the folder of a target file, a
// unique temporary name beside it, and whether a file exists.
#pragma once

#include "win32/types.h"

namespace orv {

// Characters of the name buffers below, terminator included.
constexpr DWORD kNameBuffer = 260;

// The full path of name cut after its last separator: its folder with the
// trailing separator. An empty buffer when the path cannot be made.
void GetTargetDirectory(char (&buffer)[kNameBuffer], const char* name);
// A unique temporary name in folder (which ends with a separator): the
// system's, which creates the file empty; when the system cannot make one,
// the first of 20 numbers from `number` ("%s%s%ld.tmp": folder, prefix,
// number; a number of 0 starts at hour x 10000 + minute x 100 + second of
// the current UTC time) whose file does not exist. When all 20 exist the
// buffer holds the folder alone.
void MakeTempFileName(const char* folder, const char* prefix, long number, char (&buffer)[kNameBuffer]);
// Whether a file of that name can be opened for reading (an empty name
// exists not).
bool FileExistsCheck(const char* name);

}  // namespace orv
