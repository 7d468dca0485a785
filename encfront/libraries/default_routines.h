// Built-in routines that stand in for entry points a bound library may
// lack, with the arguments of the entry point each replaces.
#pragma once

#include "audioenc/audioenc.h"
#include "base/build.h"
#include "videoenc/videoenc.h"

namespace encfront {

// QzAudioPreEncode: copies the chunk's source bytes to its destination.
LONG WINAPI DefaultAudioPreEncode(HQZAUDIO handle, AudioEncodeChunk* chunk);
// QzVideoEncodeGetMaxBitRate: one and a half times the bit rate, at most
// 15000000, in a variable-rate mode; 6 and 0 in constant-rate mode.
DWORD WINAPI DefaultVideoGetMaxBitRate(VideoSetRecord* record, DWORD* rate);
// QzVideoEncodeSuspend and QzVideoEncodeResume: nothing to do.
DWORD WINAPI DefaultVideoSuspend(HANDLE handle);
DWORD WINAPI DefaultVideoResume(HANDLE handle);
// QzVideoSkipFrameEncode: writes nothing.
DWORD WINAPI DefaultVideoSkipFrameEncode(HANDLE handle, VideoSkipFrameRecord* record);
// QzVideoPreEncode: 8-bit palette and 16-bit 5-5-5 pictures become 24-bit
// BGR in the destination, row order kept, rows of both padded to 4 bytes;
// other depths are copied unchanged (the record's byte count).
DWORD WINAPI DummyVideoPreEncode(HANDLE handle, VideoPreEncodeRecord* record);
// The record the real-time front end hands to QzVideoPreEncode: the
// library reads words 0 to 2 as VideoPreEncodeRecord's; word 4 holds the
// bytes of the input slot.
struct SlotPreEncodeRecord {
  BITMAPINFOHEADER* format;  // 0: the captured frame's header
  const void* source;        // 1: its pixels
  void* destination;         // 2: the input slot's picture buffer
  DWORD zero;                // 3
  DWORD slotBytes;           // 4: the bytes of the slot's picture buffer
  DWORD unused[3];           // 5 to 7: 0
};
// QzVideoPreEncode of the real-time build for a library without one:
// copies the captured frame into the slot, its size from the header (rows
// padded to 4 bytes, or width x height x 3 / 2 at 12 bits per pixel). A
// frame larger than the slot is refused (VENC_BAD_PARAM), nothing copied.
DWORD WINAPI CopyingVideoPreEncode(HANDLE handle, SlotPreEncodeRecord* record);

}  // namespace encfront
