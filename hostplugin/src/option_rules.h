// The options record's defaults, tables and rules: validation, the fit to
// the host's picture and audio, the rebuilds and adjustments, the options
// derived from an MPEG file's description, and the default video bit rate.
// The rules read the picture geometry of the plug-in's state.
#pragma once

#include <cstddef>

#include "hostplugin/hostapi.h"
#include "hostplugin/src/plugin_state.h"
#include "win32/types.h"

namespace hox {

// The encoder takes the picture-rate codes 1 to 5 (23.976 to 30 frames/s);
// a frame rate it does not take counts as the last one.
inline constexpr DWORD kLastEncoderRateCode = 5;
// The encoder's picture-rate code of a frame rate (frames per 1000 s), or
// 0 when it does not take the rate.
DWORD EncoderRateCode(DWORD frameRate);
inline constexpr DWORD kNtscFrameRate = 29970;
inline constexpr DWORD kPalFrameRate = 25000;
// The Layer II bit rate in kbit/s of a bit-rate index.
DWORD AudioRateKbps(DWORD index);
// The bit-rate indexes allowed for mono and for stereo.
inline constexpr DWORD kMonoRateRow[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
inline constexpr DWORD kStereoRateRow[10] = {4, 6, 7, 8, 9, 10, 11, 12, 13, 14};
// Sampling rates; the front end's frequency index is the position.
inline constexpr DWORD kSamplingRates[] = {44100, 48000, 32000};
inline constexpr DWORD kAudioLayer = 2;

// A picture size of a television system.
struct HoxTvSizeRow {
  DWORD frameRate;
  DWORD width;
  DWORD height;
  DWORD aspect;
  DWORD sizeCode;
};
// Six rows (by size index) per television system.
extern const HoxTvSizeRow kTvSizeRows[2][6];

// Video CD video rates in bit/s.
inline constexpr DWORD kVideoCdMinRate = 1120000;
inline constexpr DWORD kVideoCdMaxRate = 1152000;

// The frame rate from the list (30000 for a rate not listed).
DWORD ListedFrameRate(DWORD frameRate);
// Whether the audio rate (kbit/s) is in the row of the mode (mono for
// HOX_AUDIO_MONO, stereo otherwise).
bool AudioRateInRow(DWORD mode, DWORD kbps);
bool IsHalfD1SizeCode(DWORD sizeCode);

// Zero, then the defaults.
void ResetOptions(HoxOptions* options);
// 1 valid, 0 not.
int ValidateOptions(const HoxOptions* options);
// The rules that depend on the picture take the geometry they work with:
// the plug-in keeps the last one a check set (PluginState::geometry) and
// its entry points hand it in.

// The default video bit rate (bit/s) of an MPEG type for the picture
// geometry; 0 for another type.
DWORD DefaultVideoBitRate(DWORD mpegType, const PictureGeometry& geometry);

// 1 when the options fit the host's picture and audio.
int OptionsFitHost(const HoxOptions* options, const HoxHostInfo* host, const PictureGeometry& geometry);
enum : int { OPTIONS_FIT = 1, OPTIONS_NOT_FITTING = 2, OPTIONS_INVALID = 3 };
// Sets the picture geometry from the host record, then: OPTIONS_FIT,
// OPTIONS_NOT_FITTING or OPTIONS_INVALID.
int CheckOptionsForHost(const HoxOptions* options, const HoxHostInfo* host, PictureGeometry* geometry);

// Options for a host record, used for options the host never filled.
void InitOptionsFromHost(HoxOptions* options, const HoxHostInfo* host, const PictureGeometry& geometry);
// Options rebuilt for the host: an exact Video CD, SuperVideoCD or DVD
// format gets its preset, any other its MPEG-1 or MPEG-2 settings.
void RebuildOptionsFromHost(HoxOptions* options, const HoxHostInfo* host);
// The options changed as little as needed to fit the host.
void AdjustOptionsToHost(HoxOptions* options, const HoxHostInfo* host, const PictureGeometry& geometry);
// Options (and the host record) derived from a file's description; the
// copies are written out when they fit the host, or always with force.
// A variable-rate file keeps its variable rate with two-pass variable bit
// rate on. The check sets the geometry. 1 only when they fit.
int OptionsFromFileInfo(HoxOptions* options, HoxHostInfo* host, const HoxMpegFileInfo* file, bool force,
                        PictureGeometry* geometry, DWORD twoPassVbr);

// The file tests on a description.
bool IsUsableSourceFile(const HoxMpegFileInfo* file);
bool IsSuperVideoCdFile(const HoxMpegFileInfo* file);
bool IsDvdFile(const HoxMpegFileInfo* file);

// The format code of valid options.
DWORD OptionsFormatCode(const HoxOptions* options);
// Sets MPEG type, standard, television system and size index by a format code.
void ApplyFormatCode(HoxOptions* options, DWORD formatCode);

}  // namespace hox
