// The front end's file tools in the scriptable front end: no file is an
// MPEG file and no search finds anything, so every description fails.
#include "encfront/file_tools.h"

ORV_API DWORD WINAPI GetMPEGFileInfoEx(const char*, MpegFileInfo*, DWORD*) { return FILE_TOOL_NOT_MPEG; }
ORV_API DWORD WINAPI SearchMinPTSForward(const BYTE*, DWORD, DWORD, ULONGLONG*, ULONGLONG*, DWORD*) {
  return FILE_TOOL_NOT_FOUND;
}
ORV_API DWORD WINAPI SearchMaxPTSBackward(const BYTE*, DWORD, DWORD, ULONGLONG*, ULONGLONG*, DWORD*) {
  return FILE_TOOL_NOT_FOUND;
}
ORV_API DWORD WINAPI GetLastPackDataSize(const BYTE*, DWORD, DWORD, ULONGLONG*, DWORD*, DWORD*) {
  return FILE_TOOL_NOT_FOUND;
}
ORV_API DWORD WINAPI SearchGOPTimeCodeForward(const BYTE*, DWORD, DWORD*, ULONGLONG*, DWORD) {
  return FILE_TOOL_NOT_FOUND;
}
ORV_API DWORD WINAPI SearchGOPTimeCodeBackward(const BYTE*, DWORD, DWORD*, ULONGLONG*) { return FILE_TOOL_NOT_FOUND; }
ORV_API DWORD WINAPI SearchSeqenceHeader(const char*, ULONGLONG*, ULONGLONG*, ULONGLONG*) { return FILE_TOOL_MISSING; }
// No file carries the encoder's frame count: nothing to rewrite.
ORV_API DWORD WINAPI ChangeTotalFrames(const char*, DWORD) { return FILE_TOOL_NOT_MPEG; }
