// The output of a session that writes its file (Begin mode 1): the checks
// of the target, the temporary file in the target's folder, the estimate of
// the output's size, the opening of the libraries, the writes of the
// workers, and the finishing: the temporary file renamed onto the target
// (or deleted), the frame count rewritten, the two-pass files deleted.
#pragma once

#include "win32/types.h"

namespace encfront {

struct EncodeSession;
struct ParamModel;

// 0, or 4, 28, 35, 39, 40, 41, or a library's code.
DWORD OpenOutputAndEncoders(ParamModel& m, EncodeSession& s);
// 0, 8 or 38; runs once per session.
DWORD FinishOutputFile(ParamModel& m, EncodeSession& s);
// Appends a block: 0, 41 (the disk is full) or 37.
DWORD WriteCodeToFile(HANDLE file, const BYTE* data, DWORD bytes);
// The session's output file when the front end writes it, else 0.
HANDLE OutputFile(EncodeSession& s);

// The estimated output size in bytes.
double EstimateOutputSize(ParamModel& m, EncodeSession& s);
// The free space of the volume of a folder: false when there is no figure.
bool CheckOutputVolume(const char* folder, double* freeBytes);
// name up to its last dot, ".", extension.
void JoinPath(char* buffer, size_t size, const char* name, const char* extension);

}  // namespace encfront
