// Built-in routines that stand in for entry points a bound library may
// lack, with the arguments of the entry point each replaces.
#pragma once

#include "audioenc/audioenc.h"
#include "videoenc/videoenc.h"

namespace encfront {

// QzAudioPreEncode: copies the chunk's source bytes to its destination.
LONG WINAPI DefaultAudioPreEncode(HQZAUDIO handle, AudioEncodeChunk* chunk);
// QzVideoEncodeGetMaxBitRate: one and a half times the bit rate, at most
// 15000000, in a variable-rate mode; 6 and 0 in constant-rate mode.
DWORD WINAPI DefaultVideoGetMaxBitRate(VideoParamRecord* record, DWORD* rate);
// QzVideoEncodeSuspend and QzVideoEncodeResume: nothing to do.
DWORD WINAPI DefaultVideoSuspend(HANDLE handle);
DWORD WINAPI DefaultVideoResume(HANDLE handle);
// QzVideoSkipFrameEncode: writes nothing.
DWORD WINAPI DefaultVideoSkipFrameEncode(HANDLE handle, VideoSkipFrameRecord* record);
// QzVideoPreEncode: 8-bit palette and 16-bit 5-5-5 pictures become 24-bit
// BGR in the destination, row order kept, rows of both padded to 4 bytes;
// other depths are copied unchanged (the record's byte count).
DWORD WINAPI DummyVideoPreEncode(HANDLE handle, VideoPreEncodeRecord* record);

}  // namespace encfront
