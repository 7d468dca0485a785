// The front-end session's formats and parameters of a write job: the
// input descriptions handed to the front end, and the translation of the
// options into the front end's parameter record.
#pragma once

#include "encfront/encfront.h"
#include "hostplugin/hostapi.h"
#include "hostplugin/src/job_state.h"
#include "win32/types.h"

namespace hox {

// Output kinds: the stream flags of a plain session.
enum : DWORD { OUTPUT_VIDEO = ENCODE_TYPE_VIDEO, OUTPUT_AUDIO = ENCODE_TYPE_AUDIO,
               OUTPUT_SYSTEM = ENCODE_TYPE_VIDEO | ENCODE_TYPE_AUDIO | ENCODE_TYPE_SYSTEM };
// Job-kind bits of the Keepcut check: a copied video scene, any Keepcut work.
enum : DWORD { JOB_KIND_VIDEO_COPY = 0x01, JOB_KIND_KEEPCUT_MASK = 0x7fff };

// Bytes of the picture-format buffer: a 40-byte header and 256 colours.
inline constexpr size_t kPictureFormatBytes = 1064;
inline constexpr DWORD kDibHeaderBytes = 40;
inline constexpr DWORD kMaxDibColours = 256;

// The session's formats, built from the job's host record.
struct EncodeFormats {
  DWORD outputKind = 0;  // OUTPUT_*, 0 when the host gives nothing
  BITMAPINFOHEADER video = {};
  PCMWAVEFORMAT audio = {};
  DWORD blockAlign = 0;  // channels x bytes per sample
  EncodeTypeBlock typeBlock = {};
};

// The formats of the host record; `keepcut` adds the Keepcut flag to the
// stream flags.
EncodeFormats BuildEncodeFormats(const HoxHostInfo& host, bool keepcut);

// The options of the job translated into the front end's record (edited in
// place; the fields not named keep the front end's values), with the job
// values of the Keepcut check and the filter and YUV switches. Only the
// record changes: switching two-pass variable bit rate off in the options
// and the plug-in's flags is the caller's part. Always 0.
DWORD ChangeEncodeParam(EncodeParamRecord* record, const EncodeJob& job, DWORD frameType, const JobValues& values);

}  // namespace hox
