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

// ---------------------------------------------------------------------
// The playback session: a video and an audio reader on one file, shown in
// a window by the display library.

// (video slot << 16) + (audio slot & 0xFFFF); a half of 0xFFFF: that stream
// is absent.
typedef uint32_t MdHandle;
inline constexpr uint32_t kMdNoSlot = 0xFFFF;
inline constexpr MdHandle kMdNoStreams = 0xFFFFFFFF;

// Stream flags of MdOpenInfo.
enum MdStreamFlags : uint32_t {
  MD_STREAM_TIMING = 1,
  MD_STREAM_VIDEO = 2,
  MD_STREAM_AUDIO = 4,
};

// What mdOpen is given (the first four fields) and what it tells.
struct MdOpenInfo {
  uint32_t reserved0;    // not read
  const char* fileName;
  HWND ownerWindow;      // not read
  HWND displayWindow;    // the display library draws here
  uint32_t streamFlags;  // MdStreamFlags
  // Timing (program streams).
  uint32_t bytesPerSecond;  // total size x 90000 / (end stamp - start stamp); 0 when they are equal
  uint32_t hasVideo;
  uint32_t hasAudio;
  uint32_t reserved1;
  // Video.
  uint32_t constrainedParameters;
  uint32_t width;
  uint32_t height;
  uint32_t pelAspect;  // pel aspect ratio x 10000
  uint32_t frameRate;  // frames per 1000 s
  uint32_t videoBytesPerSecond;
  uint32_t vbvBytes;
  // Audio.
  uint32_t layer;  // 1, 2, 3; 0 unknown
  uint32_t audioBytesPerSecond;
  uint32_t samplingRate;
  uint32_t mode;
  int32_t bound;  // subbands coded apart in joint stereo: 4, 8, 12, 16
  uint32_t emphasis;
  uint32_t reserved2;
};

// kind MD_PUT_RECT: draw into {x, y, width, height}; any other kind: the
// whole client area.
inline constexpr uint32_t MD_PUT_RECT = 0x40000;
struct MdPutRect {
  uint32_t kind;
  int32_t x, y, width, height;
};

struct MdSeekPos {
  uint32_t reserved;
  uint32_t frame;
};

enum MdSeekResult : int32_t {
  MD_SEEK_SHOWN = 0,
  MD_SEEK_NO_RECORD = 2,
  MD_SEEK_FAILED = 6,
};
inline constexpr int32_t MD_NO_VIDEO_SLOT = -1;

// Opens a video and an audio reader on info->fileName and describes them
// in *info; the display library of the video reader is prepared on
// info->displayWindow. Answers 0; *out tells which readers opened
// (kMdNoStreams: neither, and no stream flags).
ORV_API int32_t WINAPI mdOpen(MdHandle* out, MdOpenInfo* info);
// Ends the session's readers; a handle with a half that is neither absent
// nor a reader in use is left alone. Answers 0.
ORV_API int32_t WINAPI mdClose(MdHandle handle);
// Draws the picture last shown into the window again: into the rectangle
// with MD_PUT_RECT, else over the whole client area. 0, or
// MD_NO_VIDEO_SLOT without a video reader (also for a null record or a
// handle that is not a session's); without a window nothing is drawn.
ORV_API int32_t WINAPI mdPut(MdHandle handle, const MdPutRect* rect);
// Shows a frame in the window, the picture mdReadVideo gives for it:
// MD_SEEK_SHOWN, MD_SEEK_NO_RECORD, MD_SEEK_FAILED (no picture there, or
// it could not be drawn), MD_NO_VIDEO_SLOT.
ORV_API int32_t WINAPI mdSeek(MdHandle handle, const MdSeekPos* position);

typedef int32_t(WINAPI* PFN_mdOpen)(MdHandle*, MdOpenInfo*);
typedef int32_t(WINAPI* PFN_mdClose)(MdHandle);
typedef int32_t(WINAPI* PFN_mdPut)(MdHandle, const MdPutRect*);
typedef int32_t(WINAPI* PFN_mdSeek)(MdHandle, const MdSeekPos*);

// The playback calls present without effect: each answers 0 and writes
// nothing it is given.
ORV_API int32_t WINAPI mdInit();
ORV_API int32_t WINAPI mdUnInit();
ORV_API int32_t WINAPI mdPause(uintptr_t handle);
ORV_API int32_t WINAPI mdStop(uintptr_t handle);
ORV_API int32_t WINAPI mdResume(uintptr_t handle);
ORV_API int32_t WINAPI mdGetDispInfo(uintptr_t first, uintptr_t second);
ORV_API int32_t WINAPI mdGetCaps(uintptr_t first, uintptr_t second);
ORV_API int32_t WINAPI mdConfigure(uintptr_t first, uintptr_t second);
ORV_API int32_t WINAPI mdGetStatus(uintptr_t first, uintptr_t second);
ORV_API int32_t WINAPI mdPlay(uintptr_t first, uintptr_t second);
ORV_API int32_t WINAPI mdCue(uintptr_t first, uintptr_t second);
ORV_API int32_t WINAPI mdStep(uintptr_t first, uintptr_t second);
ORV_API int32_t WINAPI mdFreeze(uintptr_t first, uintptr_t second);
ORV_API int32_t WINAPI mdSetVideo(uintptr_t first, uintptr_t second);
ORV_API int32_t WINAPI mdSetAudio(uintptr_t first, uintptr_t second);
ORV_API int32_t WINAPI mdUpdate(uintptr_t first, uintptr_t second);
ORV_API int32_t WINAPI mdWindow(uintptr_t first, uintptr_t second);
ORV_API int32_t WINAPI mdSet(uintptr_t first, uintptr_t second);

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

// ---------------------------------------------------------------------
// Position queries for Keepcut rendering. Each opens the file in a slot of
// its own and lets it go before it returns: MD_QUERY_ANSWERED,
// MD_QUERY_END_OF_DATA (the stream ended first) or MD_QUERY_FAILED (also
// when every slot of its kind is in use). Positions are byte offsets over
// the whole (possibly divided) file.

// Where copying can start after frames [first, first + count]: the
// I-picture before the first anchor picture numbered above first + count +
// 1 that follows an I-picture directly; *frames = that anchor - first - 1.
// The positions are the I-picture's, as mdGetVideoFrameInfo gives them.
ORV_API int32_t WINAPI mdGetKeepcutInfo(const char* fileName, int32_t first, int32_t count, uint32_t* frames,
                                        uint64_t* packetPosition, uint64_t* headerPosition);
// Where a frame's coded picture lies: the start of the packet holding its
// picture start code (an elementary stream: the header position) and where
// its group begins (a sequence header, else a GOP header in that packet,
// else the picture start code).
ORV_API int32_t WINAPI mdGetVideoFrameInfo(const char* fileName, int32_t frame, uint64_t* packetPosition,
                                           uint64_t* headerPosition);

// The audio frame holding a sample: the start of the packet it was found
// in (an elementary stream: the frame's position), where its header lies
// and its first sample.
ORV_API int32_t WINAPI mdGetAudioSampleInfo(const char* fileName, uint32_t sample, uint64_t* packetPosition,
                                            uint64_t* framePosition, uint32_t* frameStart);

typedef int32_t(WINAPI* PFN_mdGetAudioSampleInfo)(const char*, uint32_t, uint64_t*, uint64_t*, uint32_t*);
typedef int32_t(WINAPI* PFN_mdGetKeepcutInfo)(const char*, int32_t, int32_t, uint32_t*, uint64_t*, uint64_t*);
typedef int32_t(WINAPI* PFN_mdGetVideoFrameInfo)(const char*, int32_t, uint64_t*, uint64_t*);

// ---------------------------------------------------------------------
// I-pictures read from byte positions.

// A reader for I-pictures: a video slot whose decoder opened on the file's
// first sequence header, with pictures of the sequence's size rounded up to
// multiples of 16; the slot number or MD_BEGIN_FAILED.
ORV_API int32_t WINAPI mdReadVideoGetIPictureBegin(const char* fileName, BITMAPINFOHEADER* header, uint32_t flags);
// The first I-picture decoded from a byte position (high:low), converted as
// mdReadVideo converts: MD_READ_DONE, MD_READ_END (no data from there on),
// MD_READ_FAILED (also when the decoder is not open).
ORV_API int32_t WINAPI mdReadVideoGetIPicture(int32_t slot, uint32_t positionLow, uint32_t positionHigh,
                                              void** picture, uint32_t flags);
// Direction 1: the last I-picture before a frame (from the frame the
// positioning starts at); any other direction: the first at or after it.
// MD_READ_DONE with its frame, MD_READ_END with -1 when there is none,
// MD_READ_FAILED. The decoder is closed afterwards.
ORV_API int32_t WINAPI mdReadVideoSearchIPicture(int32_t slot, int32_t frame, int32_t* found, int32_t direction);
// As mdReadVideoEnd.
ORV_API void WINAPI mdReadVideoGetIPictureEnd(int32_t slot);

typedef int32_t(WINAPI* PFN_mdReadVideoGetIPictureBegin)(const char*, BITMAPINFOHEADER*, uint32_t);
typedef int32_t(WINAPI* PFN_mdReadVideoGetIPicture)(int32_t, uint32_t, uint32_t, void**, uint32_t);
typedef int32_t(WINAPI* PFN_mdReadVideoSearchIPicture)(int32_t, int32_t, int32_t*, int32_t);
typedef void(WINAPI* PFN_mdReadVideoGetIPictureEnd)(int32_t);
