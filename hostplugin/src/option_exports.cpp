// The option entry points of the plug-in.
#include <algorithm>
#include <cstring>

#include "hostplugin/hostapi.h"
#include "hostplugin/src/file_info.h"
#include "hostplugin/src/option_rules.h"
#include "hostplugin/src/plugin_log.h"
#include "hostplugin/src/plugin_state.h"
#include "win32/win32.h"

using namespace hox;

namespace {

constexpr DWORD kExtensionFlag = 1;
constexpr const char kExtension[] = "m2p";
constexpr DWORD kMinFrameWidth = 176, kMaxFrameWidth = 720;
constexpr DWORD kMinFrameHeight = 144, kMaxNtscFrameHeight = 480, kMaxPalFrameHeight = 576;
constexpr WORD kPcmBits = 16;

// A record of the host's own (freed by HOXDRIVER_FreeOptions); null when
// the memory cannot be had.
HoxOptions* AllocateOptions() { return static_cast<HoxOptions*>(GlobalAlloc(GPTR, sizeof(HoxOptions))); }

// Replaces the whole record in the caller's memory, not just the field that failed, and leaves a
// log line naming the calling function.
void ResetInvalidOptions(HoxOptions* options, const char* function) {
  if (ValidateOptions(options)) return;
  OutputLogFile(function, LOG_OPTIONS_INVALID_RESET);
  ResetOptions(options);
}

// The host record that describes a file: its picture and its audio.
HoxHostInfo HostOfFile(const HoxMpegFileInfo& f) {
  // Zeroed first, so a stream the file lacks keeps its flag and its fields at 0.
  HoxHostInfo h = {};
  if (f.dwFrameCount != 0) {
    h.bVideo = 1;
    h.dwFrameRate = f.dwFrameRate;
    h.dwWidth = f.dwWidth;
    h.dwHeight = f.dwHeight;
    h.dwFrameCount = f.dwFrameCount;
  }
  if (f.dwSampleCount != 0) {
    h.bAudio = 1;
    h.dwSampleCount = f.dwSampleCount;
    h.audio.wf.wFormatTag = WAVE_FORMAT_PCM;
    h.audio.wf.nChannels = WORD(f.dwChannels);
    h.audio.wf.nSamplesPerSec = f.dwSamplingRate;
    // Bytes per sample of all channels: 2 channels of 16 bits give 4, and at 44100 Hz the next
    // line gives 176400 bytes per second.
    h.audio.wf.nBlockAlign = WORD(f.dwChannels * kPcmBits / 8);
    h.audio.wf.nAvgBytesPerSec = f.dwSamplingRate * h.audio.wf.nBlockAlign;
    h.audio.wBitsPerSample = kPcmBits;
  }
  return h;
}

// Options that suit a describable file; false when it cannot be described.
bool OptionsOfFile(PluginState& plugin, const char* fileName, HoxOptions* options) {
  HoxMpegFileInfo info;
  if (!fileName || !*fileName || !DescribeMpegFile(fileName, &info)) return false;
  HoxHostInfo host = HostOfFile(info);
  // Forced, so the options are written even when they do not fit; the check below then decides on
  // the repair. That check also puts this file's picture into plugin.geometry, from which the
  // adjustment takes its lowest rate.
  OptionsFromFileInfo(options, &host, &info, true, &plugin.geometry, plugin.flags.bTwoPathVBR);
  switch (CheckOptionsForHost(options, &host, &plugin.geometry)) {
    case OPTIONS_NOT_FITTING:
      AdjustOptionsToHost(options, &host, plugin.geometry);
      OutputLogFile("HOXDRIVER_GetOptions", LOG_FILE_OPTIONS_ADJUSTED);
      break;
    case OPTIONS_INVALID:
      // An invalid record has no settings worth keeping within limits, so it is rebuilt from the
      // picture and audio instead of being adjusted.
      RebuildOptionsFromHost(options, &host);
      OutputLogFile("HOXDRIVER_GetOptions", LOG_FILE_OPTIONS_REBUILT);
      break;
    default:
      break;
  }
  return true;
}

}  // namespace

// The host gets a new record that it frees with HOXDRIVER_FreeOptions. Options derived from the
// file also become the current ones; without a describable file the record is a copy of the
// current ones. If the allocation fails, the host finds null in its pointer and the answer is 0.
ORV_API DWORD HOXAPI HOXDRIVER_GetOptions(HoxOptions** out, const char* fileName) {
  if (!out) return 0;
  HoxOptions* options = AllocateOptions();
  *out = options;
  if (!options) return 0;
  PluginState& p = Plugin();
  if (OptionsOfFile(p, fileName, options)) p.current = *options;
  else *options = p.current;
  return 1;
}

// A null record changes nothing and still answers 1. An invalid one is reset in the host's own
// memory before it becomes current, so the host sees the defaults too.
ORV_API DWORD HOXAPI HOXDRIVER_SetOptions(HoxOptions* options) {
  if (!options) return 1;
  ResetInvalidOptions(options, "HOXDRIVER_SetOptions()");
  Plugin().current = *options;
  return 1;
}

// Works in two calls: with null bytes it only reports the size needed, with a buffer it copies.
// The second call does not look at size, so the buffer must hold HOX_OPTIONS_BYTES.
ORV_API DWORD HOXAPI HOXDRIVER_PackOptions(const HoxOptions* options, BYTE* bytes, DWORD* size) {
  if (!bytes) {
    if (!size) return 0;
    *size = HOX_OPTIONS_BYTES;
    return 1;
  }
  if (!options) return 0;
  std::memcpy(bytes, options, HOX_OPTIONS_BYTES);
  return 1;
}

// Takes HOX_OPTIONS_BYTES from the buffer whatever they contain, then validates the copy; bytes
// that make no valid record give the defaults and still answer 1. The current options stay as they
// are.
ORV_API DWORD HOXAPI HOXDRIVER_UnpackOptions(HoxOptions** out, const BYTE* bytes) {
  if (!out || !bytes) return 0;
  HoxOptions* options = AllocateOptions();
  *out = options;
  if (!options) return 0;
  std::memcpy(options, bytes, HOX_OPTIONS_BYTES);
  ResetInvalidOptions(options, "HOXDRIVER_UnpackOptions()");
  return 1;
}

ORV_API DWORD HOXAPI HOXDRIVER_FreeOptions(HoxOptions* options) {
  if (options) GlobalFree(options);
  return 1;
}

ORV_API DWORD HOXAPI HOXDRIVER_GetPublicOptions(const HoxOptions* options, HoxPublicOptions* out) {
  if (!options || !out) return 0;
  if (!ValidateOptions(options)) {
    OutputLogFile("HOXDRIVER_GetPublicOptions()", LOG_OPTIONS_INVALID_RESET);
    // DefaultVideoBitRate answers in bits per second, the public record holds kbit/s. The rate
    // depends on the picture last stored in the plug-in's geometry.
    out->wVideoBitRate = WORD(DefaultVideoBitRate(HOX_MPEG2, Plugin().geometry) / 1000);
    out->wAudioLayer = WORD(kAudioLayer);
    out->wAudioMode = HOX_AUDIO_STEREO;
    out->wAudioBitRate = 192;
    out->dwSamplingRate = 44100;
    out->dwFormatCode = HOX_FORMAT_MPEG2;
    return 1;
  }
  out->wVideoBitRate = WORD(options->dwVideoBitRate);
  out->dwVideoBitRate = options->dwVideoBitRate;
  out->wAudioLayer = WORD(kAudioLayer);
  out->wAudioMode = WORD(options->dwAudioMode);
  out->wAudioBitRate = WORD(options->dwAudioBitRate);
  out->dwSamplingRate = options->dwSamplingRate;
  out->dwFormatCode = OptionsFormatCode(options);
  return 1;
}

ORV_API DWORD HOXAPI HOXDRIVER_SetPublicOptions(HoxOptions* options, const HoxPublicOptions* in) {
  if (!options || !in) return 0;
  // Changes a copy, so settings that the public record does not carry survive. The rate is read
  // from dwVideoBitRate, not from wVideoBitRate, and the result is not validated here;
  // HOXDRIVER_SetOptions does that.
  HoxOptions o = *options;
  o.dwVideoBitRate = in->dwVideoBitRate;
  o.dwAudioLayer = in->wAudioLayer;
  o.dwAudioMode = in->wAudioMode;
  o.dwAudioBitRate = in->wAudioBitRate;
  o.dwSamplingRate = in->dwSamplingRate;
  ApplyFormatCode(&o, in->dwFormatCode);
  *options = o;
  return 1;
}

ORV_API DWORD HOXAPI HOXEXTRA_InitOptions(BYTE* bytes, HoxHostInfo* host) {
  if (!host) return 0;
  PluginState& p = Plugin();
  HoxOptions& o = p.extraScratch;
  // The scratch record outlives the call, and the rebuild keeps an audio mode and rate that are
  // still acceptable, so these carry over from an earlier call unless the host has one of the
  // exact formats.
  RebuildOptionsFromHost(&o, host);
  if (bytes) std::memcpy(bytes, &o, HOX_OPTIONS_BYTES);
  p.current = o;
  host->dwFrameType = o.dwMpegType == HOX_MPEG1 ? HOX_FRAME_PROGRESSIVE : HOX_FRAME_TOP_FIRST;
  // A host rate other than pageSamplingRate is replaced by the rate of the options, and the fields
  // derived from it are computed anew so that the wave format stays consistent.
  if (host->audio.wf.nSamplesPerSec != p.pageSamplingRate) {
    PCMWAVEFORMAT& a = host->audio;
    a.wf.nSamplesPerSec = o.dwSamplingRate;
    a.wf.nBlockAlign = WORD(a.wf.nChannels * kPcmBits / 8);
    a.wf.nAvgBytesPerSec = o.dwSamplingRate * a.wf.nBlockAlign;
    a.wBitsPerSample = kPcmBits;
  }
  return 1;
}

ORV_API DWORD HOXAPI HOXDRIVER_CheckFrameSize(DWORD* width, DWORD* height, DWORD frameRate) {
  if (!width || !height) return 0;
  const DWORD w = std::clamp(*width, kMinFrameWidth, kMaxFrameWidth);
  // Rates above 25 Hz allow 480 lines, the others 576. 800 x 600 at 29970 becomes 720 x 480 and
  // answers 0; 720 x 576 at 25000 stays and answers 1.
  const DWORD highest = frameRate > kPalFrameRate ? kMaxNtscFrameHeight : kMaxPalFrameHeight;
  const DWORD h = std::clamp(*height, kMinFrameHeight, highest);
  // Compared before the clamped sizes overwrite the caller's values.
  const DWORD unchanged = w == *width && h == *height;
  *width = w;
  *height = h;
  return unchanged;
}

// The argument changes its role with the kind: a buffer that receives the extension, or an options
// record that is only read.
ORV_API DWORD HOXAPI HOXDRIVER_GetCreateVideoExtensionName(DWORD kind, void* argument, DWORD* answer,
                                                          DWORD* flag) {
  if (!argument) return 0;
  if (kind == HOX_EXTENSION_NAME) {
    if (!flag) return 0;
    // Copies four bytes, the terminator included.
    std::memcpy(argument, kExtension, sizeof kExtension);
    *flag = kExtensionFlag;
    return 1;
  }
  if (kind == HOX_EXTENSION_IS_MPEG2) {
    if (!answer) return 0;
    *answer = static_cast<const HoxOptions*>(argument)->dwMpegType == HOX_MPEG2 ? 1 : 0;
    return 1;
  }
  return 0;
}
