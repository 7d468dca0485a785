// Media subtypes, format types and the format blocks that travel in an
// AM_MEDIA_TYPE's pbFormat, with the layouts and identifiers other
// programs know them by. Every record keeps its byte layout (checked
// below); none holds a pointer.
#pragma once

#include <cstddef>

#include "dshow/dshow.h"

// ---------------------------------------------------------------------
// Major types beside those of dshow.h.
// {E06D8020-DB46-11CF-B4D1-00805F6CBBEA}
inline constexpr GUID MEDIATYPE_MPEG2_PES = {0xE06D8020, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};
// {36523B13-8EE5-11D1-8CA3-0060B057664A}
inline constexpr GUID MEDIATYPE_MPEG2_PACK = {0x36523B13, 0x8EE5, 0x11D1, {0x8C, 0xA3, 0x00, 0x60, 0xB0, 0x57, 0x66, 0x4A}};

// Subtypes of the E436EB8x family (MPEG-1 system layer and payloads).
#define ORV_DSHOW_SUBTYPE_E436(d1)                                      \
  {                                                                     \
    d1, 0x524F, 0x11CE, { 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70 } \
  }
// The macro expands to a braced initializer, so it works only where a GUID is being initialized,
// not as an expression. Subtypes built with it differ in their first 32 bits alone.
inline constexpr GUID MEDIASUBTYPE_RGB8 = ORV_DSHOW_SUBTYPE_E436(0xE436EB7A);
inline constexpr GUID MEDIASUBTYPE_RGB565 = ORV_DSHOW_SUBTYPE_E436(0xE436EB7B);
inline constexpr GUID MEDIASUBTYPE_RGB555 = ORV_DSHOW_SUBTYPE_E436(0xE436EB7C);
inline constexpr GUID MEDIASUBTYPE_RGB24 = ORV_DSHOW_SUBTYPE_E436(0xE436EB7D);
inline constexpr GUID MEDIASUBTYPE_RGB32 = ORV_DSHOW_SUBTYPE_E436(0xE436EB7E);
inline constexpr GUID MEDIASUBTYPE_MPEG1Packet = ORV_DSHOW_SUBTYPE_E436(0xE436EB80);
inline constexpr GUID MEDIASUBTYPE_MPEG1Payload = ORV_DSHOW_SUBTYPE_E436(0xE436EB81);
inline constexpr GUID MEDIASUBTYPE_MPEG1System = ORV_DSHOW_SUBTYPE_E436(0xE436EB84);
inline constexpr GUID MEDIASUBTYPE_MPEG1VideoCD = ORV_DSHOW_SUBTYPE_E436(0xE436EB85);
inline constexpr GUID MEDIASUBTYPE_MPEG1Video = ORV_DSHOW_SUBTYPE_E436(0xE436EB86);
inline constexpr GUID MEDIASUBTYPE_MPEG1Audio = ORV_DSHOW_SUBTYPE_E436(0xE436EB87);

// Subtypes of the E06D80xx family (MPEG-2 and DVD).
#define ORV_DSHOW_SUBTYPE_E06D(d1)                                      \
  {                                                                     \
    d1, 0xDB46, 0x11CF, { 0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA } \
  }
// MEDIATYPE_MPEG2_PES above ends in the same bytes, so only the first field tells that major type
// from these subtypes.
inline constexpr GUID MEDIASUBTYPE_MPEG2_PROGRAM = ORV_DSHOW_SUBTYPE_E06D(0xE06D8022);
inline constexpr GUID MEDIASUBTYPE_MPEG2_VIDEO = ORV_DSHOW_SUBTYPE_E06D(0xE06D8026);
inline constexpr GUID MEDIASUBTYPE_MPEG2_AUDIO = ORV_DSHOW_SUBTYPE_E06D(0xE06D802B);
inline constexpr GUID MEDIASUBTYPE_DOLBY_AC3 = ORV_DSHOW_SUBTYPE_E06D(0xE06D802C);
inline constexpr GUID MEDIASUBTYPE_DVD_LPCM_AUDIO = ORV_DSHOW_SUBTYPE_E06D(0xE06D8032);

// Subtypes named by a FOURCC or a wave format tag:
// {XXXXXXXX-0000-0010-8000-00AA00389B71}.
#define ORV_DSHOW_SUBTYPE_TAG(d1)                                       \
  {                                                                     \
    d1, 0x0000, 0x0010, { 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 } \
  }
inline constexpr GUID MEDIASUBTYPE_PCM = ORV_DSHOW_SUBTYPE_TAG(WAVE_FORMAT_PCM);
inline constexpr GUID MEDIASUBTYPE_MPEG1AudioPayload = ORV_DSHOW_SUBTYPE_TAG(WAVE_FORMAT_MPEG);
// The FOURCC is stored low byte first: 0x32595559 lies in memory as 59 55 59 32, the characters Y,
// U, Y, 2.
inline constexpr GUID MEDIASUBTYPE_YUY2 = ORV_DSHOW_SUBTYPE_TAG(0x32595559);
inline constexpr GUID MEDIASUBTYPE_UYVY = ORV_DSHOW_SUBTYPE_TAG(0x59565955);
inline constexpr GUID MEDIASUBTYPE_YV12 = ORV_DSHOW_SUBTYPE_TAG(0x32315659);

// Format types.
#define ORV_DSHOW_FORMAT_0558(d1)                                       \
  {                                                                     \
    d1, 0xC356, 0x11CE, { 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A } \
  }
// Not all zeros, so a type marked with it differs from one whose format type is still GUID_NULL.
inline constexpr GUID FORMAT_None = {0x0F6417D6, 0xC318, 0x11D0, {0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
inline constexpr GUID FORMAT_VideoInfo = ORV_DSHOW_FORMAT_0558(0x05589F80);
inline constexpr GUID FORMAT_WaveFormatEx = ORV_DSHOW_FORMAT_0558(0x05589F81);
inline constexpr GUID FORMAT_MPEGVideo = ORV_DSHOW_FORMAT_0558(0x05589F82);
inline constexpr GUID FORMAT_MPEGStreams = ORV_DSHOW_FORMAT_0558(0x05589F83);
inline constexpr GUID FORMAT_VideoInfo2 = {0xF72A76A0, 0xEB0A, 0x11D0, {0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
// Borrows the subtype macro because this format type has the same tail as the E06D80xx subtypes.
inline constexpr GUID FORMAT_MPEG2Video = ORV_DSHOW_SUBTYPE_E06D(0xE06D80E3);

// ---------------------------------------------------------------------
// Format blocks.
typedef struct tagVIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  // Counted in 100 ns units: 25 frames per second is 400000.
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
} VIDEOINFOHEADER;
static_assert(sizeof(VIDEOINFOHEADER) == 88, "VIDEOINFOHEADER is 88 bytes");

// Masks first, then the palette: 12 + 1024 = 1036 bytes. This is the largest member of VIDEOINFO's
// union and so sets its size.
typedef struct tagTRUECOLORINFO {
  DWORD dwBitMasks[3];
  RGBQUAD bmiColors[256];
} TRUECOLORINFO;

// Begins with the fields of VIDEOINFOHEADER in the same order, so the first 88 bytes read alike
// through either type. The union brings it to 88 + 1036 = 1124, rounded up to 1128 by the 8-byte
// alignment of AvgTimePerFrame.
typedef struct tagVIDEOINFO {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
  union {
    // The palette and the masks both start at offset 88 and overlay each other; only TrueColorInfo
    // holds the two together, with its palette at offset 100.
    RGBQUAD bmiColors[256];
    DWORD dwBitMasks[3];
    TRUECOLORINFO TrueColorInfo;
  };
} VIDEOINFO;
static_assert(sizeof(VIDEOINFO) == 1128, "VIDEOINFO is 1128 bytes");

// Interlace flags of VIDEOINFOHEADER2.
#define AMINTERLACE_IsInterlaced 0x00000001
#define AMINTERLACE_1FieldPerSample 0x00000002
#define AMINTERLACE_Field1First 0x00000004
// The pattern is a two-bit value, not two flags: mask it, then compare. A test of bit 0x10 alone
// cannot tell Field2Only from BothIrregular, and Field1Only is zero. For example, flags 0xA5 give
// 0xA5 & 0x30 = 0x20, BothRegular.
#define AMINTERLACE_FieldPatternMask 0x00000030
#define AMINTERLACE_FieldPatField1Only 0x00000000
#define AMINTERLACE_FieldPatField2Only 0x00000010
#define AMINTERLACE_FieldPatBothRegular 0x00000020
#define AMINTERLACE_FieldPatBothIrregular 0x00000030
// Also a two-bit value to mask and compare: 0xA5 & 0xC0 = 0x80, BobOrWeave.
#define AMINTERLACE_DisplayModeMask 0x000000C0
#define AMINTERLACE_DisplayModeBobOnly 0x00000000
#define AMINTERLACE_DisplayModeWeaveOnly 0x00000040
#define AMINTERLACE_DisplayModeBobOrWeave 0x00000080

// Matches VIDEOINFOHEADER only for the first 48 bytes; bmiHeader sits at 72 here and at 48 there,
// so the format type must be known before the block is cast.
typedef struct tagVIDEOINFOHEADER2 {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  DWORD dwInterlaceFlags;
  DWORD dwCopyProtectFlags;
  DWORD dwPictAspectRatioX;
  DWORD dwPictAspectRatioY;
  // Two names for one DWORD at offset 64; writing either changes both.
  union {
    DWORD dwControlFlags;
    DWORD dwReserved1;
  };
  // Holds bmiHeader at offset 72. Without it the header would move to 68, yet padding would still
  // bring the size to 112, so the size check below would not notice.
  DWORD dwReserved2;
  BITMAPINFOHEADER bmiHeader;
} VIDEOINFOHEADER2;
static_assert(sizeof(VIDEOINFOHEADER2) == 112, "VIDEOINFOHEADER2 is 112 bytes");

// An MPEG-1 video format: the header, then the sequence header's bytes
// (cbSequenceHeader of them, from bSequenceHeader on).
typedef struct tagMPEG1VIDEOINFO {
  VIDEOINFOHEADER hdr;
  DWORD dwStartTimeCode;
  DWORD cbSequenceHeader;
  // Declared with one element, but the bytes run on past the struct, so copying the struct by
  // value loses the rest.
  BYTE bSequenceHeader[1];
} MPEG1VIDEOINFO;
static_assert(offsetof(MPEG1VIDEOINFO, bSequenceHeader) == 96, "MPEG1VIDEOINFO's sequence header at 96");
// Seven of these bytes are tail padding. A block with an empty sequence header needs only 96, so
// sizeof is not the minimum length; with 12 header bytes SIZE_MPEG1VIDEOINFO gives 108.
static_assert(sizeof(MPEG1VIDEOINFO) == 104, "MPEG1VIDEOINFO is 104 bytes");
// Bytes of an MPEG1VIDEOINFO with its sequence header.
#define SIZE_MPEG1VIDEOINFO(pv) (offsetof(MPEG1VIDEOINFO, bSequenceHeader) + (pv)->cbSequenceHeader)

// Profiles and levels of MPEG2VIDEOINFO.
#define AM_MPEG2Profile_Simple 1
// Profiles and levels are plain numbers to compare for equality, not bits; 2 means Main in
// dwProfile and in dwLevel alike.
#define AM_MPEG2Profile_Main 2
#define AM_MPEG2Profile_SNRScalable 3
#define AM_MPEG2Profile_SpatiallyScalable 4
#define AM_MPEG2Profile_High 5
#define AM_MPEG2Level_Low 1
#define AM_MPEG2Level_Main 2
#define AM_MPEG2Level_High1440 3
#define AM_MPEG2Level_High 4
// Flags of MPEG2VIDEOINFO (dwFlags).
#define AMMPEG2_DoPanScan 0x00000001
#define AMMPEG2_LetterboxAnalogOut 0x00000020

// An MPEG-2 video format: the header, then the sequence header and its
// extension (cbSequenceHeader bytes from dwSequenceHeader on).
typedef struct tagMPEG2VIDEOINFO {
  VIDEOINFOHEADER2 hdr;
  DWORD dwStartTimeCode;
  // A count of bytes, although the array it measures is made of DWORDs.
  DWORD cbSequenceHeader;
  DWORD dwProfile;
  DWORD dwLevel;
  DWORD dwFlags;
  DWORD dwSequenceHeader[1];
} MPEG2VIDEOINFO;
static_assert(offsetof(MPEG2VIDEOINFO, dwSequenceHeader) == 132, "MPEG2VIDEOINFO's sequence header at 132");
static_assert(sizeof(MPEG2VIDEOINFO) == 136, "MPEG2VIDEOINFO is 136 bytes");
// Needs a typed pointer, and reads cbSequenceHeader through it, so the block must reach past that
// field first. A count of 22 gives 132 + 22 = 154.
#define SIZE_MPEG2VIDEOINFO(pv) (offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + (pv)->cbSequenceHeader)

// Layer, mode and flag bits of MPEG1WAVEFORMAT.
#define ACM_MPEG_LAYER1 0x0001
#define ACM_MPEG_LAYER2 0x0002
#define ACM_MPEG_LAYER3 0x0004
#define ACM_MPEG_STEREO 0x0001
#define ACM_MPEG_JOINTSTEREO 0x0002
#define ACM_MPEG_DUALCHANNEL 0x0004
#define ACM_MPEG_SINGLECHANNEL 0x0008
#define ACM_MPEG_PRIVATEBIT 0x0001
#define ACM_MPEG_COPYRIGHT 0x0002
#define ACM_MPEG_ORIGINALHOME 0x0004
#define ACM_MPEG_PROTECTIONBIT 0x0008
#define ACM_MPEG_ID_MPEG1 0x0010

#pragma pack(push, 1)
// The fields after wfx take 22 bytes, the cbSize that goes with this format, and follow its 18
// directly.
typedef struct mpeg1waveformat_tag {
  WAVEFORMATEX wfx;
  WORD fwHeadLayer;
  DWORD dwHeadBitrate;
  WORD fwHeadMode;
  WORD fwHeadModeExt;
  WORD wHeadEmphasis;
  WORD fwHeadFlags;
  // The low and high halves of one 64-bit time stamp: high 1 with low 0 is 4294967296.
  DWORD dwPTSLow;
  DWORD dwPTSHigh;
} MPEG1WAVEFORMAT;
#pragma pack(pop)
static_assert(sizeof(MPEG1WAVEFORMAT) == 40, "MPEG1WAVEFORMAT is 40 bytes");
