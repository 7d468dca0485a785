// hoxwin32.dll: the MPEG plug-in of the video-editing host.
//
// The host loads the plug-in, keeps its options record as an opaque block,
// and during a write job answers the plug-in's HoxHostCallback with
// pictures, audio, progress and its timeline. Every record the host and the
// plug-in exchange is declared here. Records without pointers keep their
// byte layout (checked below); HoxHostInfo and EncodeJob hold the callback
// and the options pointer pointer-sized, so they are larger than on a
// 32-bit host and are always copied whole.
#pragma once

#include <cstddef>

#include "win32/types.h"

// Calling conventions of the two sides: the plug-in's exports are cdecl,
// the host's callback stdcall.
#define HOXAPI __cdecl
#define HOXCALLBACK __stdcall

// ---------------------------------------------------------------------
// The plug-in's options: 65 little-endian 32-bit words, no version field.
// Words not named are 0 and not interpreted.
enum : DWORD { HOX_OPTIONS_BYTES = 260 };

// Encoding speed.
enum : DWORD { HOX_SPEED_FIRST = 1, HOX_QUALITY_FIRST = 2 };
// MPEG types.
enum : DWORD { HOX_MPEG1 = 1, HOX_MPEG2 = 2 };
// Audio modes of the options (the file descriptions know 1 and 2 too).
enum : DWORD { HOX_AUDIO_STEREO = 0, HOX_AUDIO_JOINT_STEREO = 1, HOX_AUDIO_DUAL_CHANNEL = 2,
               HOX_AUDIO_MONO = 3 };
// Television systems.
enum : WORD { HOX_TV_NTSC = 0, HOX_TV_PAL = 1 };
// Size indexes: the host's size, Video CD, 352 x full height, 480 wide
// (SuperVideoCD), 704 wide, 720 wide (DVD).
enum : WORD { HOX_SIZE_HOST = 0, HOX_SIZE_VIDEO_CD = 1, HOX_SIZE_352 = 2, HOX_SIZE_SVCD = 3,
              HOX_SIZE_704 = 4, HOX_SIZE_DVD = 5 };
// Standards of the front end that the plug-in's kinds use.
enum : DWORD { HOX_STANDARD_MPEG1 = 0, HOX_STANDARD_MPEG2 = 1, HOX_STANDARD_REFUSED = 5,
               HOX_STANDARD_VIDEO_CD = 6 };
// Frame-size codes of the half-D1 choice (code | aspect << 16).
enum : DWORD { HOX_SIZE_CODE_352x480 = 0x20007, HOX_SIZE_CODE_352x576 = 0x20010,
               HOX_SIZE_CODE_720x480 = 0x20005, HOX_SIZE_CODE_720x576 = 0x2000e };

struct HoxOptions {
  DWORD dwVideoBitRate;   // kbit/s
  DWORD dwSpeed;          // HOX_SPEED_FIRST or HOX_QUALITY_FIRST
  DWORD dwFrameRate;      // frames per 1000 s
  DWORD bVariableBitRate;
  DWORD dwSearchRange;
  DWORD dwPreset20;       // 2 in every preset
  DWORD dwPreset24;       // 15 in every preset
  DWORD dwPreset28;       // 4 in every preset
  DWORD dwFrameSizeCode;  // 0 or a HOX_SIZE_CODE_*
  DWORD bSceneChangeI;    // an I-picture at scene changes
  DWORD bFromFile;        // derived from a file (1) or set by hand (0)
  DWORD dwUnused44[24];
  DWORD dwAudioLayer;     // 2; 0 in a record the host never filled
  DWORD dwAudioMode;      // HOX_AUDIO_STEREO or HOX_AUDIO_MONO
  DWORD dwAudioBitRate;   // kbit/s
  DWORD dwSamplingRate;   // Hz
  DWORD dwUnused156[16];
  DWORD dwMpegType;       // HOX_MPEG1 or HOX_MPEG2
  DWORD dwStandard;       // the front end's standard, 0 to 15 but 5
  WORD wTvSystem;         // HOX_TV_*
  WORD wSizeIndex;        // HOX_SIZE_*
  DWORD dwUnused232[7];
};
static_assert(sizeof(HoxOptions) == HOX_OPTIONS_BYTES, "HoxOptions is 260 bytes");
static_assert(offsetof(HoxOptions, bFromFile) == 40 && offsetof(HoxOptions, dwAudioLayer) == 140 &&
                  offsetof(HoxOptions, dwSamplingRate) == 152 && offsetof(HoxOptions, dwMpegType) == 220 &&
                  offsetof(HoxOptions, wTvSystem) == 228 && offsetof(HoxOptions, wSizeIndex) == 230,
              "HoxOptions keeps its word offsets");

// Format codes of the public options and of the file descriptions.
enum : DWORD {
  HOX_FORMAT_MPEG1 = 0,
  HOX_FORMAT_MPEG2 = 2,
  HOX_FORMAT_VIDEO_CD_NTSC = 5,
  HOX_FORMAT_VIDEO_CD_PAL = 6,
  HOX_FORMAT_DVD_NTSC = 8,
  HOX_FORMAT_DVD_PAL = 9,
  HOX_FORMAT_SVCD_NTSC = 12,
  HOX_FORMAT_SVCD_PAL = 13,
};

// The short public form of the options (44 bytes).
struct HoxPublicOptions {
  WORD wVideoBitRate;   // kbit/s
  WORD wAudioLayer;     // 2
  WORD wAudioMode;
  WORD wAudioBitRate;   // kbit/s
  DWORD dwSamplingRate;
  DWORD dwFormatCode;   // HOX_FORMAT_*
  BYTE unused16[24];
  DWORD dwVideoBitRate;  // kbit/s, read by HOXDRIVER_SetPublicOptions
};
static_assert(sizeof(HoxPublicOptions) == 44, "HoxPublicOptions is 44 bytes");
static_assert(offsetof(HoxPublicOptions, dwVideoBitRate) == 40, "HoxPublicOptions keeps its offsets");

// ---------------------------------------------------------------------
// The host's side.

// Commands of HoxHostCallback (a, b, out as the plug-in passes them).
enum HoxHostCommand : DWORD {
  HOX_PICTURE = 1,          // frame index, 1, void** -> packed DIB
  HOX_AUDIO = 2,            // first sample frame, count, void** -> PCM
  HOX_VIDEO_PROGRESS = 3,   // coded video bytes since the last one, 0, null
  HOX_AUDIO_PROGRESS = 4,   // sample position, samples just sent, null
  HOX_PICTURE_AGAIN = 5,    // as 1, after 1 answered HOX_ASK_AGAIN
  HOX_AUDIO_AGAIN = 6,      // as 2, after 2 answered HOX_ASK_AGAIN
  HOX_VIDEO_SCENE = 7,      // timeline frame, HOX_SCENE_QUERY, HoxScene**
  HOX_AUDIO_SCENE = 8,      // timeline sample, HOX_SCENE_QUERY, HoxScene**
  HOX_ENCODE_BEGIN = 9,     // 1, 1, DWORD* -> frame-type code
};
// The answer of commands 1 and 2 that asks the plug-in to repeat with 5 or 6.
enum : int { HOX_ASK_AGAIN = 2 };
// The second argument of the scene commands.
enum : DWORD { HOX_SCENE_QUERY = 9029 };
// Frame-type codes: frame based, bottom field first, top field first.
enum : DWORD { HOX_FRAME_PROGRESSIVE = 1, HOX_FRAME_BOTTOM_FIRST = 2, HOX_FRAME_TOP_FIRST = 4 };

// A scene of the host's timeline (the answer of commands 7 and 8).
struct HoxScene {
  const char* fileName;  // may be null
  DWORD start;
  DWORD end;
};

// The host's callback; a result below 1 stops a job (commands 1 to 6).
typedef int(HOXCALLBACK* HoxHostCallback)(void* host, DWORD command, DWORD a, DWORD b, void* out);

// What the host is about to hand over.
struct HoxHostInfo {
  DWORD bVideo;          // nonzero when the host delivers pictures
  DWORD dwFrameRate;     // frames per 1000 s
  DWORD dwWidth;
  DWORD dwHeight;
  DWORD dwFrameCount;
  DWORD bAudio;          // nonzero when the host delivers audio
  PCMWAVEFORMAT audio;   // the PCM the host delivers
  DWORD dwUnused40;
  DWORD dwSampleCount;   // sample frames of the timeline
  HoxHostCallback callback;
  HoxOptions* options;   // the host-kept options of this output, or null
  DWORD dwFrameType;     // HOX_FRAME_*; read in the second host mode only
  BYTE unused[28];
};
static_assert(offsetof(HoxHostInfo, audio) == 24 && offsetof(HoxHostInfo, dwSampleCount) == 44 &&
                  offsetof(HoxHostInfo, callback) == 48,
              "HoxHostInfo keeps its offsets up to the callback");

// The plug-in's record of one write job.
struct EncodeJob {
  HoxOptions options;
  void* host;
  HoxHostCallback callback;
  HoxHostInfo hostInfo;
};

// ---------------------------------------------------------------------
// The description of an MPEG file: 56 32-bit words; words not named are 0.
struct HoxMpegFileInfo {
  DWORD dwFrameRate;         // 0  frames per 1000 s; 0 without video
  DWORD dwWidth;             // 1
  DWORD dwHeight;            // 2
  DWORD dwVideoBitRate;      // 3  of the sequence header
  DWORD dwSamplingRate;      // 4  0 without audio
  DWORD dwChannels;          // 5
  DWORD dwAudioLayer;        // 6
  DWORD dwAudioMode;         // 7
  DWORD dwAudioBitRate;      // 8  bit/s
  DWORD dwFrameCount;        // 9
  DWORD dwSampleCount;       // 10
  DWORD dwFormatCode;        // 11 HOX_FORMAT_*
  DWORD dwUnused12[8];
  DWORD dwMpegType;          // 20
  DWORD dwAspectRatio;       // 21 aspect_ratio_information
  DWORD dwProgressive;       // 22 progressive_sequence
  DWORD dwPictureStructure;  // 23 of the first picture
  DWORD dwTopFieldFirst;     // 24
  DWORD dwRecordedFrames;    // 25 from the encoder's own user data
  DWORD dwClosedGop;         // 26
  DWORD dwBrokenLink;        // 27
  DWORD bNoRecordedFrames;   // 28
  DWORD dwMuxRate;           // 29 0 for an elementary stream
  DWORD dwRecordedBitRate;   // 30
  DWORD dwTotalBitRate;      // 31 measured
  DWORD dwAverageBitRate;    // 32
  DWORD bVariableBitRate;    // 33
  DWORD dwUnused34[8];
  DWORD bAc3Audio;           // 42
  DWORD bLpcmAudio;          // 43
  DWORD bLateFirstHeader;    // 44
  DWORD dwUnused45;
  DWORD dwSizeLow;           // 46
  DWORD dwSizeHigh;          // 47
  DWORD dwUnused48[8];
};
static_assert(sizeof(HoxMpegFileInfo) == 56 * 4, "HoxMpegFileInfo is 56 words");
static_assert(offsetof(HoxMpegFileInfo, dwMpegType) == 20 * 4 && offsetof(HoxMpegFileInfo, bAc3Audio) == 42 * 4 &&
                  offsetof(HoxMpegFileInfo, dwSizeLow) == 46 * 4,
              "HoxMpegFileInfo keeps its word numbers");

// The short description of an MPEG file: fifteen 32-bit words.
enum : DWORD { HOX_FILE_BOTTOM_FIRST = 2, HOX_FILE_TOP_FIRST = 4, HOX_FILE_VARIABLE_RATE = 8 };
struct HoxFileInfo {
  DWORD dwFrameRate;     // 0 to 7 as in HoxMpegFileInfo
  DWORD dwWidth;
  DWORD dwHeight;
  DWORD dwVideoBitRate;
  DWORD dwSamplingRate;
  DWORD dwChannels;
  DWORD dwAudioLayer;
  DWORD dwAudioMode;
  DWORD dwAudioBitRate;  // 8  kbit/s
  DWORD dwFrameCount;    // 9
  DWORD dwSampleCount;   // 10
  DWORD dwFormatCode;    // 11
  DWORD dwUnused12[2];   // not written
  DWORD dwFlags;         // 14 HOX_FILE_*
};
static_assert(sizeof(HoxFileInfo) == 15 * 4, "HoxFileInfo is 15 words");

// ---------------------------------------------------------------------
// The capability word the host reads.
enum : DWORD { HoxCapability = 0x11 };

// Kinds of HOXDRIVER_GetCreateVideoExtensionName.
enum : DWORD { HOX_EXTENSION_NAME = 1, HOX_EXTENSION_IS_MPEG2 = 2 };

// Entry points. Pointers the host gives are refused (0) when null, unless
// said otherwise.
ORV_API DWORD HOXAPI HOXDRIVER_Init(void);
ORV_API void HOXAPI HOXDRIVER_UnInit(void);
ORV_API DWORD HOXAPI HOXEXTRA_Init(void);
ORV_API void HOXAPI HOXEXTRA_UnInit(void);
ORV_API DWORD HOXAPI HOXDRIVER_GetCapability(DWORD* caps);

// A record the plug-in allocates (free it with HOXDRIVER_FreeOptions):
// the current options, or options derived from an MPEG file.
ORV_API DWORD HOXAPI HOXDRIVER_GetOptions(HoxOptions** out, const char* fileName);
// Null does nothing; an invalid record is reset to the defaults.
ORV_API DWORD HOXAPI HOXDRIVER_SetOptions(HoxOptions* options);
// Without bytes: *size = 260; else the 260 bytes are copied.
ORV_API DWORD HOXAPI HOXDRIVER_PackOptions(const HoxOptions* options, BYTE* bytes, DWORD* size);
ORV_API DWORD HOXAPI HOXDRIVER_UnpackOptions(HoxOptions** out, const BYTE* bytes);
ORV_API DWORD HOXAPI HOXDRIVER_FreeOptions(HoxOptions* options);  // null allowed
ORV_API DWORD HOXAPI HOXDRIVER_GetPublicOptions(const HoxOptions* options, HoxPublicOptions* out);
ORV_API DWORD HOXAPI HOXDRIVER_SetPublicOptions(HoxOptions* options, const HoxPublicOptions* in);
// Options rebuilt for the host (copied to bytes when given); rewrites the
// host's frame-type code and, when needed, its audio format.
ORV_API DWORD HOXAPI HOXEXTRA_InitOptions(BYTE* bytes, HoxHostInfo* host);
ORV_API DWORD HOXAPI HOXDRIVER_CheckFrameSize(DWORD* width, DWORD* height, DWORD frameRate);
// The description of an MPEG file (a divided set by its first file): 1, or
// 0 when the file cannot be described (the record is then undefined).
ORV_API DWORD HOXAPI HOXDRIVER_GetMPEGFileInfoEx(const char* fileName, HoxMpegFileInfo* out);
ORV_API DWORD HOXAPI HOXDRIVER_GetFileInfo(const char* fileName, HoxFileInfo* out);
// The host's timeline written to `outputName` as an MPEG file: 1 written,
// 0 failed (one message box) or stopped by the host (a log line only).
ORV_API DWORD HOXAPI HOXDRIVER_Write(void* host, const char* outputName, HoxHostInfo* info, void* reserved);
ORV_API DWORD HOXAPI HOXDRIVER_GetCreateVideoExtensionName(DWORD kind, void* argument, DWORD* answer,
                                                          DWORD* flag);

// ---------------------------------------------------------------------
// Reading MPEG files by position. A reader is the plug-in's own record; the
// host holds only its address. At most 10 picture readers and 10 audio
// readers are open at a time.
struct HoxVideoReader;
struct HoxAudioReader;
enum : DWORD { HOX_READERS_OF_A_KIND = 10 };

// A picture reader: null when the playback module cannot read the file or
// 10 are open. *header (when given) receives the header the module gave.
ORV_API HoxVideoReader* HOXAPI HOXDRIVER_ReadVideoBegin(const char* fileName, BITMAPINFOHEADER* header, DWORD flags);
// Frame `frame` (*picture: a BITMAPINFOHEADER followed by the pixels, valid
// until the next call): 1, or 0 when there is none. A frame past the last
// picture the file holds gets that picture once it has been read; frame 0
// is never answered that way.
ORV_API DWORD HOXAPI HOXDRIVER_ReadVideo(HoxVideoReader* reader, DWORD frame, void** picture, DWORD flags);
ORV_API DWORD HOXAPI HOXDRIVER_ReadVideoEnd(HoxVideoReader* reader);
// An audio reader: as for pictures; *format (when given) receives the
// module's 18-byte format.
ORV_API HoxAudioReader* HOXAPI HOXDRIVER_ReadAudioBegin(const char* fileName, WAVEFORMATEX* format, DWORD flags);
// `count` sample frames from `first` (*pcm valid until the next call): 1,
// or 0. Past the end of the audio, up to 10 seconds of silence are given.
ORV_API DWORD HOXAPI HOXDRIVER_ReadAudio(HoxAudioReader* reader, DWORD first, DWORD count, void** pcm, DWORD flags);
ORV_API DWORD HOXAPI HOXDRIVER_ReadAudioEnd(HoxAudioReader* reader);

// ---------------------------------------------------------------------
// Playing MPEG files in a child window of the host's window, and the still
// display calls: each passes its arguments to the playback module unchanged
// and answers what the module answers (0 or null when the module lacks the
// call). Positions count frames, or samples in a file without video.
struct HoxPlayer;
// The record of HOXDRIVER_PlaySetStatus.
struct HoxPlayerStatus {
  DWORD dwKind;
  DWORD dwValue;
  DWORD dwUnused[2];
  DWORD dwVideoState;
  DWORD dwAudioState;
};
static_assert(sizeof(HoxPlayerStatus) == 24, "HoxPlayerStatus is six words");

// The player over a child window of `parent`; the module posts its
// notifications (WM_COMMAND) to `notify`.
ORV_API HoxPlayer* HOXAPI HOXDRIVER_PlayBegin(const char* fileName, HWND parent, HWND notify);
ORV_API DWORD HOXAPI HOXDRIVER_Play(HoxPlayer* player, DWORD length);
ORV_API DWORD HOXAPI HOXDRIVER_PlayStop(HoxPlayer* player);  // the position
ORV_API DWORD HOXAPI HOXDRIVER_PlayGoto(HoxPlayer* player, DWORD position);
ORV_API DWORD HOXAPI HOXDRIVER_PlayGetCurrentPos(HoxPlayer* player);
ORV_API DWORD HOXAPI HOXDRIVER_PlaySetWindowSize(HoxPlayer* player, DWORD width, DWORD height);
ORV_API DWORD HOXAPI HOXDRIVER_PlaySetStatus(HoxPlayer* player, const HoxPlayerStatus* status);
ORV_API DWORD HOXAPI HOXDRIVER_PlayGetStatus(HoxPlayer* player, DWORD* status);
ORV_API void HOXAPI HOXDRIVER_PlayEnd(HoxPlayer* player);
ORV_API DWORD HOXAPI HOXDRIVER_PlayUpdate(HoxPlayer* player);
ORV_API DWORD HOXAPI HOXDRIVER_DisplayBegin(void* argument);
ORV_API DWORD HOXAPI HOXDRIVER_Display(void* argument1, void* argument2, void* argument3);
ORV_API DWORD HOXAPI HOXDRIVER_DisplayFromFile(void* argument1, void* argument2, void* argument3);
ORV_API void HOXAPI HOXDRIVER_DisplayEnd(void* argument);

// The options page. The host makes a page of its output dialog from the
// template and calls the page procedure as a dialog procedure, with its
// HoxHostInfo as a fifth argument.
typedef INT_PTR(CALLBACK* HoxPageProc)(HWND window, UINT message, WPARAM wParam, LPARAM lParam, HoxHostInfo* host);
// The plug-in's module, the page's template (an integer resource name) and
// the page procedure; the first argument is not used.
ORV_API DWORD HOXAPI HOXDRIVER_GetOptionsUIPageTemplate(void* unused, HINSTANCE* instance, DWORD* templateId,
                                                       HoxPageProc* procedure);
