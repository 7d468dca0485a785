// KxDecode.dll: MPEG file access. Opens MPEG-1 and MPEG-2 program and
// elementary streams (also divided into numbered parts) by slot, finds and
// decodes pictures and audio by position through per-slot copies of the
// video decoder (KxVideo.dll) and the display library (KxDisp.dll) and the
// imported audio decoder (KxAudio.dll).
//
// The md* entry points (stdcall) answer small codes: slot numbers or
// MD_BEGIN_FAILED from the begin calls, MdReadResult from the reading calls,
// MdQueryResult from the position queries.
#pragma once

#include <cstdint>

#include "win32/types.h"

// Slots of each kind (video and audio readers), numbered 0 to 99.
inline constexpr int32_t kMdSlots = 100;

inline constexpr int32_t MD_BEGIN_FAILED = -1;

enum MdReadResult : int32_t {
  MD_READ_FAILED = 0,
  MD_READ_DONE = 1,
  MD_READ_END = 2,  // end of stream: the last picture again, or silence
};

enum MdQueryResult : int32_t {
  MD_QUERY_FAILED = -1,
  MD_QUERY_ANSWERED = 0,
  MD_QUERY_END_OF_DATA = 8,
};

// A video reader of a file: its slot number, or MD_BEGIN_FAILED. The
// header (when given) receives the BITMAPINFOHEADER of the pictures that
// mdReadVideo returns (32 bits per pixel, bottom-up rows). The flags are
// not read.
ORV_API int32_t WINAPI mdReadVideoBegin(const char* fileName, BITMAPINFOHEADER* header, uint32_t flags);
// Frame `frame` of the reader (*picture: a BITMAPINFOHEADER followed by the
// pixels): MD_READ_DONE, MD_READ_END (no picture there: the last picture
// again), MD_READ_FAILED (also for a slot number not in use).
ORV_API int32_t WINAPI mdReadVideo(int32_t slot, int32_t frame, void** picture, uint32_t flags);
// Frees the reader; a slot number not in use is left alone.
ORV_API void WINAPI mdReadVideoEnd(int32_t slot);

// An audio reader of a file: its slot number, or MD_BEGIN_FAILED. The
// format (when given) receives the 16-bit PCM format of mdReadAudio.
ORV_API int32_t WINAPI mdReadAudioBegin(const char* fileName, WAVEFORMATEX* format, uint32_t flags);
// `count` samples from sample `first` (*pcm; at most 0x100000 bytes, a
// larger request is refused): MD_READ_DONE, MD_READ_END (past the decodable
// audio: zeros after the last decoded sample), MD_READ_FAILED.
ORV_API int32_t WINAPI mdReadAudio(int32_t slot, uint32_t first, uint32_t count, void** pcm, uint32_t flags);
// Frees the reader; a slot number not in use is left alone.
ORV_API void WINAPI mdReadAudioEnd(int32_t slot);

// The entry points as programs bind them with GetProcAddress.
typedef int32_t(WINAPI* PFN_mdReadVideoBegin)(const char*, BITMAPINFOHEADER*, uint32_t);
typedef int32_t(WINAPI* PFN_mdReadVideo)(int32_t, int32_t, void**, uint32_t);
typedef void(WINAPI* PFN_mdReadVideoEnd)(int32_t);
typedef int32_t(WINAPI* PFN_mdReadAudioBegin)(const char*, WAVEFORMATEX*, uint32_t);
typedef int32_t(WINAPI* PFN_mdReadAudio)(int32_t, uint32_t, uint32_t, void**, uint32_t);
typedef void(WINAPI* PFN_mdReadAudioEnd)(int32_t);
