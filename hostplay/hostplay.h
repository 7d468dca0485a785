// HoxMPEG.dll: the reading and playing module of the host plug-in. It
// imports KxDecode.dll by name; its exports are cdecl and imported by name
// by the host plug-in.
//
// Loading the module initialises the component object model for the
// loading thread; unloading it balances that on the unloading thread.
#pragma once

#include <cstdint>

#include "win32/types.h"

// A reader of HOXMPEG_ReadVideoBegin or HOXMPEG_ReadAudioBegin: the
// KxDecode slot under a tag. A handle is valid from its begin call until
// its end call; a pointer HoxMPEG did not give, or gave and saw ended, is
// invalid whatever it holds: reading calls answer 0 for it and end calls
// leave it alone, without a call into KxDecode.
inline constexpr uint32_t kHoxMpegReaderTag = 0x58928589;
struct HoxMpegReader {
  uint32_t tag;
  int32_t slot;
};

// Readers of KxDecode (mdReadVideoBegin and the rest) behind handles:
// begin calls answer null when KxDecode refuses (nothing stays allocated);
// reading calls answer KxDecode's result, 0 for an invalid handle; end
// calls end the reader and free the handle.
ORV_API HoxMpegReader* __cdecl HOXMPEG_ReadVideoBegin(const char* fileName, BITMAPINFOHEADER* header,
                                                      uint32_t flags);
ORV_API int32_t __cdecl HOXMPEG_ReadVideo(HoxMpegReader* reader, int32_t frame, void** picture, uint32_t flags);
ORV_API void __cdecl HOXMPEG_ReadVideoEnd(HoxMpegReader* reader);
ORV_API HoxMpegReader* __cdecl HOXMPEG_ReadAudioBegin(const char* fileName, WAVEFORMATEX* format, uint32_t flags);
ORV_API int32_t __cdecl HOXMPEG_ReadAudio(HoxMpegReader* reader, uint32_t first, uint32_t count, void** pcm,
                                          uint32_t flags);
ORV_API void __cdecl HOXMPEG_ReadAudioEnd(HoxMpegReader* reader);

typedef HoxMpegReader*(__cdecl* PFN_HOXMPEG_ReadVideoBegin)(const char*, BITMAPINFOHEADER*, uint32_t);
typedef int32_t(__cdecl* PFN_HOXMPEG_ReadVideo)(HoxMpegReader*, int32_t, void**, uint32_t);
typedef void(__cdecl* PFN_HOXMPEG_ReadVideoEnd)(HoxMpegReader*);
typedef HoxMpegReader*(__cdecl* PFN_HOXMPEG_ReadAudioBegin)(const char*, WAVEFORMATEX*, uint32_t);
typedef int32_t(__cdecl* PFN_HOXMPEG_ReadAudio)(HoxMpegReader*, uint32_t, uint32_t, void**, uint32_t);
typedef void(__cdecl* PFN_HOXMPEG_ReadAudioEnd)(HoxMpegReader*);

// What HOXMPEG_Init answers.
inline constexpr int32_t kHoxMpegInitDone = 1;
// The capability word HOXMPEG_GetCapability writes.
inline constexpr uint32_t kHoxMpegCapability = 0x12;

// Answers 1.
ORV_API int32_t __cdecl HOXMPEG_Init();
// Does nothing.
ORV_API void __cdecl HOXMPEG_UnInit();
// Writes the capability word; answers 1 (0 for a null pointer, nothing written).
ORV_API int32_t __cdecl HOXMPEG_GetCapability(uint32_t* capability);

// The still-picture display calls are present without effect: the first
// three answer 0, DisplayEnd does nothing. Their arguments are not read.
ORV_API int32_t __cdecl HOXMPEG_DisplayBegin(void* unused);
ORV_API int32_t __cdecl HOXMPEG_Display(void* unused1, void* unused2, void* unused3);
ORV_API int32_t __cdecl HOXMPEG_DisplayFromFile(void* unused1, void* unused2, void* unused3);
ORV_API void __cdecl HOXMPEG_DisplayEnd(void* unused);

typedef int32_t(__cdecl* PFN_HOXMPEG_Init)();
typedef void(__cdecl* PFN_HOXMPEG_UnInit)();
typedef int32_t(__cdecl* PFN_HOXMPEG_GetCapability)(uint32_t*);
typedef int32_t(__cdecl* PFN_HOXMPEG_DisplayBegin)(void*);
typedef int32_t(__cdecl* PFN_HOXMPEG_Display)(void*, void*, void*);
typedef int32_t(__cdecl* PFN_HOXMPEG_DisplayFromFile)(void*, void*, void*);
typedef void(__cdecl* PFN_HOXMPEG_DisplayEnd)(void*);

// ---------------------------------------------------------------------
// Players: a file shown in a child window over a host window, through a
// media graph of the system's filters when one can be built, else through
// KxDecode's playback session (md path), which shows only the frames it is
// asked to go to. Positions count frames when the file has video, samples
// when it has none.

struct IGraphBuilder;
struct IBaseFilter;

inline constexpr int kHoxPlayerSlots = 100;
inline constexpr int kHoxPlayerFileName = 261;  // with the terminating zero
inline constexpr int kHoxPlayerClassName = 15;

// WM_COMMAND notifications to the notification window (lParam 0).
inline constexpr WPARAM PLAYNOTIFY_COMPLETE = 0x31319797;
inline constexpr WPARAM PLAYNOTIFY_ABORT = 0x31329797;

// What the player window hears from its graph and from itself.
inline constexpr UINT kHoxPlayGraphEvent = 0x0400 + 15;  // WM_USER + 15
inline constexpr UINT kHoxPlayShowDone = 0x0400 + 16;    // WM_USER + 16

struct HoxPlayer {
  uint32_t md;  // KxDecode's MdHandle
  uint32_t noVideo;
  HWND child;
  HWND notifyWindow;
  HWND parent;
  uint32_t samplingRate;
  int32_t inUse;
  uint32_t streamFlags;
  uint32_t timing[4];  // bytes per second, has video, has audio, reserved
  uint32_t video[7];   // constrained parameters, width, height, pel aspect, frame rate, bytes per second, VBV bytes
  uint32_t audio[7];   // layer, bytes per second, sampling rate, mode, bound, emphasis, reserved
  char fileName[kHoxPlayerFileName];
  char className[kHoxPlayerClassName];
  uint32_t pictureWidth, pictureHeight;
  RECT display[4];  // parent's client area, picture, picture, the rectangle given to mdPut
  IGraphBuilder* graph;
  int32_t timeFormat;  // 0 frame, 1 media time, 2 byte; -1 none
  uint32_t duration;   // frames of a divided set
  uint32_t frameRate;  // frames per 1000 s
  uint32_t byteRate;
  uint32_t playRange[2];
  uint32_t readerPosition;
  uint32_t readerChain;
  IBaseFilter* readerFilter;
  uint32_t playing;
  uint32_t slot;
  // 1 when this player's graph was built (each player keeps its own path).
  uint32_t graphPath;
  // md path: the position last shown through PlayGoto or Play.
  uint32_t shownPosition;
};

// HOXMPEG_PlaySetStatus's record.
struct HoxPlayStatus {
  uint32_t kind;
  uint32_t value;
  uint32_t unused[2];
  uint32_t videoState;
  uint32_t audioState;
};
// Status kinds.
inline constexpr uint32_t kHoxStatusVolume = 1;
inline constexpr uint32_t kHoxStatusVideo = 8;
inline constexpr uint32_t kHoxStatusAudio = 16;
// What HOXMPEG_PlayGetStatus writes.
inline constexpr uint32_t kHoxPlayStatusWord = 20;

// A player for the file in a child window covering the parent's client
// area; null when all slots are taken, the file name is null or longer
// than 260 characters, or the file has no stream KxDecode can read.
ORV_API HoxPlayer* __cdecl HOXMPEG_PlayBegin(const char* fileName, HWND parent, HWND notifyWindow);
// Plays `length` positions from the current one: 1 started, 0 failure.
// On the md path the last frame of the range is shown and one
// PLAYNOTIFY_COMPLETE is posted at once.
ORV_API int32_t __cdecl HOXMPEG_Play(HoxPlayer* player, uint32_t length);
// Stops; answers the current position (0 for a null player or a graph failure).
ORV_API uint32_t __cdecl HOXMPEG_PlayStop(HoxPlayer* player);
// Shows a position (a frame beyond the last shows the last); 1, or 0 on a
// graph failure or a null player.
ORV_API int32_t __cdecl HOXMPEG_PlayGoto(HoxPlayer* player, uint32_t position);
ORV_API uint32_t __cdecl HOXMPEG_PlayGetCurrentPos(HoxPlayer* player);
// Resizes the child window (without moving it) and redraws the picture.
ORV_API int32_t __cdecl HOXMPEG_PlaySetWindowSize(HoxPlayer* player, int32_t width, int32_t height);
ORV_API int32_t __cdecl HOXMPEG_PlaySetStatus(HoxPlayer* player, const HoxPlayStatus* status);
// Writes kHoxPlayStatusWord; 1, or 0 for a null player.
ORV_API int32_t __cdecl HOXMPEG_PlayGetStatus(HoxPlayer* player, uint32_t* status);
ORV_API int32_t __cdecl HOXMPEG_PlayUpdate(HoxPlayer* player);
// Ends the player: its graph, its md session, its window and its class.
ORV_API void __cdecl HOXMPEG_PlayEnd(HoxPlayer* player);

typedef HoxPlayer*(__cdecl* PFN_HOXMPEG_PlayBegin)(const char*, HWND, HWND);
typedef int32_t(__cdecl* PFN_HOXMPEG_Play)(HoxPlayer*, uint32_t);
typedef uint32_t(__cdecl* PFN_HOXMPEG_PlayStop)(HoxPlayer*);
typedef int32_t(__cdecl* PFN_HOXMPEG_PlayGoto)(HoxPlayer*, uint32_t);
typedef uint32_t(__cdecl* PFN_HOXMPEG_PlayGetCurrentPos)(HoxPlayer*);
typedef int32_t(__cdecl* PFN_HOXMPEG_PlaySetWindowSize)(HoxPlayer*, int32_t, int32_t);
typedef int32_t(__cdecl* PFN_HOXMPEG_PlaySetStatus)(HoxPlayer*, const HoxPlayStatus*);
typedef int32_t(__cdecl* PFN_HOXMPEG_PlayGetStatus)(HoxPlayer*, uint32_t*);
typedef int32_t(__cdecl* PFN_HOXMPEG_PlayUpdate)(HoxPlayer*);
typedef void(__cdecl* PFN_HOXMPEG_PlayEnd)(HoxPlayer*);
