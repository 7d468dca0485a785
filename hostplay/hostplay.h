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
