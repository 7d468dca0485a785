// The decoder filters OrvKxVideo.ax and OrvKxAudio.ax: their class and
// interface identifiers, the records of their settings interfaces, and the
// registry routines both filters read and write their settings with.
#pragma once

#include <cstdint>

#include "com/com.h"
#include "win32/types.h"

// ---------------------------------------------------------------------------
// Identifiers.

// The audio decoder filter. Its settings interface IMpegAudioDecSettings
// has the filter's class identifier as its IID.
// {121D5C83-6283-4B3F-88F9-E0CC99FCA630}, also the property set of its rate
// property.
inline constexpr CLSID CLSID_OrvKxAudio = {0x121D5C83, 0x6283, 0x4B3F, {0x88, 0xF9, 0xE0, 0xCC, 0x99, 0xFC, 0xA6, 0x30}};
inline constexpr IID IID_IMpegAudioDecSettings = CLSID_OrvKxAudio;
// The audio filter's property page, a class of its own so that a property
// frame can create it.
// {701DE6E6-DABC-43D6-8A57-539AAF289EC6}
inline constexpr CLSID CLSID_OrvKxAudioPropertyPage = {0x701DE6E6, 0xDABC, 0x43D6, {0x8A, 0x57, 0x53, 0x9A, 0xAF, 0x28, 0x9E, 0xC6}};
// The video decoder filter; IMpegVideoDecSettings has its class identifier
// as its IID.
// {6522B447-4270-425D-81AC-33189BBFED49}
inline constexpr CLSID CLSID_OrvKxVideo = {0x6522B447, 0x4270, 0x425D, {0x81, 0xAC, 0x33, 0x18, 0x9B, 0xBF, 0xED, 0x49}};
inline constexpr IID IID_IMpegVideoDecSettings = CLSID_OrvKxVideo;
// {32BB7E96-6537-4D0F-AEFF-153B3B91D034}
inline constexpr CLSID CLSID_OrvKxVideoPropertyPage = {0x32BB7E96, 0x6537, 0x4D0F, {0xAE, 0xFF, 0x15, 0x3B, 0x3B, 0x91, 0xD0, 0x34}};

// Friendly names (the names the players look the filters up by).
inline constexpr char kOrvKxAudioName[] = "OrvKxAudio";
inline constexpr char kOrvKxVideoName[] = "OrvKxVideo";
// The filters' merits.
inline constexpr DWORD kOrvKxAudioMerit = 0x00200001;
inline constexpr DWORD kOrvKxVideoMerit = 0x00200001;

// ---------------------------------------------------------------------------
// Settings records.

// Stream kinds of the audio filter (MpegAudioDecSettings word 0).
enum MpegAudioStreamKind : uint32_t {
  kAudioStreamLpcm = 0,  // DVD linear PCM
  kAudioStreamAc3 = 1,   // never accepted
  kAudioStreamMpeg = 2,  // MPEG-1 Layer I and II (and the lower sampling frequencies)
  kAudioStreamNone = 3,  // no type taken yet
};

// The 20-byte record of IMpegAudioDecSettings.
struct MpegAudioDecSettings {
  uint32_t dwStreamKind;      // MpegAudioStreamKind; ignored by SetSettings
  uint32_t RFMODE;            // dynamic-range mode, 0 or 1
  uint32_t KARAOKE;           // karaoke channel mode, 1 to 4
  uint32_t dwKaraokeCapable;  // 0 here (no AC-3 stream is accepted); ignored by SetSettings
  uint32_t dwAc3Available;    // always 0; ignored by SetSettings
};
static_assert(sizeof(MpegAudioDecSettings) == 20, "MpegAudioDecSettings is five 32-bit words");

// The 16-byte record of IMpegVideoDecSettings.
struct MpegVideoDecSettings {
  uint32_t VFilter;       // de-interlace choice
  uint32_t VQuality;      // quality choice: 0, 2 or 5
  uint32_t Reserved;      // kept as given
  uint32_t OverlayMixer;  // the registry value OverlayMixer (read only)
};
static_assert(sizeof(MpegVideoDecSettings) == 16, "MpegVideoDecSettings is four 32-bit words");

struct IMpegAudioDecSettings : IUnknown {
  STDMETHOD(GetSettings)(MpegAudioDecSettings* pSettings) PURE;
  STDMETHOD(SetSettings)(const MpegAudioDecSettings* pSettings) PURE;
};
struct IMpegVideoDecSettings : IUnknown {
  STDMETHOD(GetSettings)(MpegVideoDecSettings* pSettings) PURE;
  STDMETHOD(SetSettings)(const MpegVideoDecSettings* pSettings) PURE;
};

// ---------------------------------------------------------------------------
// Registry routines of both filters: REG_DWORD values under this key,
// HKEY_CURRENT_USER first, HKEY_LOCAL_MACHINE second.
inline constexpr char kDecoderSettingsKey[] = "Software\\Orv\\Omrik Clipmere MPEG2Plugin";

// The value from HKEY_CURRENT_USER, else from HKEY_LOCAL_MACHINE, else the
// default. Four bytes are read whatever the value's type.
DWORD RegReadDword(const char* name, DWORD defaultValue);
// The same, creating the key where it is missing (under HKEY_CURRENT_USER,
// and under HKEY_LOCAL_MACHINE when reading there is tried).
DWORD RegReadDwordCreate(const char* name, DWORD defaultValue);
// Creates the key under HKEY_CURRENT_USER and sets the REG_DWORD value;
// a failure is ignored.
void RegWriteDword(const char* name, DWORD value);
