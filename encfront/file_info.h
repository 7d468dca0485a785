// The MPEG file-information calls both builds of the front end export,
// with their results; each build's MpegFileInfo has its own layout
// (encfront.h, rtencfront.h).
#pragma once

#include "encfront/encfront_common.h"

// Results of the file tools.
enum FileToolResult : DWORD {
  FILE_TOOL_OK = 0,
  FILE_TOOL_INFO_OK = 1,  // GetMPEGFileInfo and the other record calls
  FILE_TOOL_NO_MEMORY = 3,
  FILE_TOOL_READ_FAILED = 36,    // read or seek
  FILE_TOOL_WRITE_FAILED = 37,
  FILE_TOOL_MISSING = 256,       // file or path missing
  FILE_TOOL_NOT_MPEG = 257,      // not an MPEG stream of a recognised kind
  FILE_TOOL_OPEN_FAILED = 258,
  FILE_TOOL_ACCESS_DENIED = 259, // or a read fault
  FILE_TOOL_NOT_FOUND = 260,     // a search found nothing
};

// Stream codes of the searches: the whole start code of the packets.
enum : DWORD { STREAM_CODE_VIDEO = 0x1E0, STREAM_CODE_AUDIO = 0x1C0 };

ORV_API DWORD WINAPI GetMPEGFileInfo(const char* fileName, MpegFileInfo* info);
// *notAtStart: 1 when the stream did not begin at byte 0.
ORV_API DWORD WINAPI GetMPEGFileInfoEx(const char* fileName, MpegFileInfo* info, DWORD* notAtStart);
ORV_API DWORD WINAPI GetMPEGVideoInfo(const char* fileName, MpegVideoInfo* info);
ORV_API DWORD WINAPI GetMPEGAudioInfo(const char* fileName, MpegAudioInfo* info);
ORV_API DWORD WINAPI GetMPEGFileCount(const char* fileName, MpegFileInfo* info);
