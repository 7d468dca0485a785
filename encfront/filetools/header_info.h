// The record calls over the first bytes of a file or a client's buffer:
// sequence header, audio frame header and picture header.
#pragma once

#include "base/build.h"

namespace encfront {

// 1 with the record filled, else 0 (the record cleared).
DWORD VideoInfoEntry(const char* name, MpegVideoInfo* info);
DWORD AudioInfoEntry(const char* name, MpegAudioInfo* info);
DWORD PictureInfoEntry(const BYTE* buffer, DWORD length, MpegPictureInfo* info);

}  // namespace encfront
