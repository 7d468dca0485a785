// The arithmetic of a Keepcut job that needs no session: the output size
// it expects, the volume it writes to, the audio range a scene gives after
// the drift of the scenes before it, and the silence that fills a gap.
#pragma once

#include <cstddef>

#include "hostplugin/hostapi.h"
#include "win32/types.h"

namespace hox {

// Codes a Keepcut job fails with before anything is written.
enum : DWORD { DTR_NO_MEMORY = 3, DTR_OVER_4GB = 28, DTR_DISK_FULL = 41 };

// The largest stream a job may write, in bytes.
inline constexpr double kDtrMaxStreamBytes = 4294967294.0;
// Characters of a file-system name.
inline constexpr size_t kFileSystemNameChars = 32;

// The output's expected stream and file bytes from the host's counts and
// the rates of the options.
void EstimateDtrOutputSize(const HoxHostInfo* host, const HoxOptions& options, double* streamBytes,
                           double* fileBytes);

// The free bytes of the volume of a root folder: 1 when obtained (with
// the file-system name, unless the volume is FAT16 or its information
// cannot be read), else the failing query's result.
int VolumeFreeSpace(const char* root, double* freeBytes, char (&fileSystem)[kFileSystemNameChars]);

// The volume checks of an output name: 0 when the job may start, else
// DTR_DISK_FULL or DTR_OVER_4GB. A drive-letter name is checked at the
// drive's root, a network name ("\\server\...") only against the 4 GB
// limit, any other name at its own folder (`folder`, with its separator).
DWORD CheckDtrVolume(const char* outputName, const char* folder, double streamBytes, double fileBytes);

// The samples of a scene to take after the drift of the scenes before it:
// [from, to) out of [start, start + length). A positive drift (samples
// written beyond those expected) is taken off the start, what the start
// cannot take off the end; a negative drift lengthens the end.
struct AudioRange {
  long long from;
  long long to;
};
AudioRange CompensateAudioDrift(long long start, long long length, long long drift);

// Silence frames that bring `written` samples nearest to `target`: frames
// are added while the samples written and half a frame stay below it.
DWORD SilenceFramesFor(long long written, long long target, DWORD samplesPerFrame);

// The re-encode of `length` timeline samples of an audio scene. The front
// end takes the host's samples in whole chunks (the last one padded with
// silence) and codes them into whole frames (the last one padded too), so
// n samples come out as ceil(ceil(n / chunk) x chunk / frame) frames, up
// to two frames more than were asked for. A scene shorter than a frame is
// not encoded. Any other scene that another scene follows is encoded to
// its end, the frames beyond it holding the timeline's next samples (the
// next scene starts that much later); the timeline's last scene takes the
// chunks whose frames come nearest to its length (the fewer on a tie),
// silence making up what they lack. `room`: the host's samples from the
// scene's start. The samples to ask the host for, and those the coded
// frames hold.
struct AudioReencode {
  long long samples;
  long long coded;
};
AudioReencode PlanAudioReencode(long long length, long long room, DWORD chunkSamples, DWORD frameSamples,
                                bool last);

// The pictures at the end of a copied range that cannot be copied: the
// types of the source's pictures in coding order ('I', 'P', 'B'), from some
// picture on, `last` the index among them of the range's last picture and
// `first` that of its first. When the picture after the range is a B of
// the range's last anchor, that anchor and its B-pictures in the range
// would show a later frame in place of the scene's last ones: they are
// counted here (and re-encoded instead). 0 when the range ends a group,
// when the types do not reach beyond it, or when the anchor is the
// range's first picture.
DWORD UncopyableTail(const char* types, size_t count, size_t first, size_t last);

}  // namespace hox
