// Whether the host's timeline can be rendered by copying MPEG sources
// (Keepcut): the host's video and audio scenes, the tests of each source
// against the output options, and the mask of what was found. The same
// scene fetch and tests serve the Keepcut job scene by scene.
#pragma once

#include <cstdint>

#include "common/divided_set.h"
#include "hostplugin/hostapi.h"
#include "hostplugin/src/job_state.h"
#include "hostplugin/src/plugin_state.h"
#include "win32/types.h"

namespace hox {

// Characters of a scene's file name, terminator included.
inline constexpr size_t kSceneNameChars = 512;

// One scene of the host's timeline.
struct DtrScene {
  DWORD dwPos;     // timeline frame (video) or sample (audio)
  DWORD dwLength;  // frames or samples, never 0 in a fetched scene
  char szFileName[kSceneNameChars];  // empty when the host names no file
  DWORD dwFileStart;  // first frame or sample of the scene in its file
};

// The bits of CheckDTR's mask (DtrCheckBits); 0 is a plain encode.
enum : DWORD {
  DTR_VIDEO_USABLE = 0x01,       // a video scene can be copied
  DTR_VIDEO_PARTIAL = 0x02,      // a usable one starts inside its file or is shorter
  DTR_VIDEO_ENCODED = 0x04,      // a video scene must be encoded, or none was fetched
  DTR_VIDEO_OTHER_STREAM = 0x08, // a usable one's file holds audio or is a program stream
  DTR_AUDIO_USABLE = 0x10,
  DTR_AUDIO_PARTIAL = 0x20,
  DTR_AUDIO_ENCODED = 0x40,
  DTR_AUDIO_OTHER_STREAM = 0x80, // a usable one's file holds video or is a program stream
};

// The geometry every copied scene of a job shares, taken from the options
// where they fix a size and otherwise from the first source that reaches
// the geometry test (the aspect code and the Keepcut video rate are the
// job values keepcutAspectCode and keepcutVideoBitRate), and the scenes
// walked.
struct KeepcutReference {
  DWORD width;
  DWORD height;
  DWORD videoScenes;
  DWORD audioScenes;
};
KeepcutReference& KeepcutRef();

// The host's scene at a timeline position: 1 found, 0 none (also without
// an out record). The first scene is at position 0, the next one at the
// previous scene's position + length.
int GetHostVideoScene(void* host, const HoxHostInfo* info, DWORD position, DtrScene* out);
int GetHostAudioScene(void* host, const HoxHostInfo* info, DWORD position, DtrScene* out);
int GetFirstHostVideoScene(void* host, const HoxHostInfo* info, DtrScene* out);
int GetNextHostVideoScene(void* host, const HoxHostInfo* info, const DtrScene* previous, DtrScene* out);
int GetFirstHostAudioScene(void* host, const HoxHostInfo* info, DtrScene* out);
int GetNextHostAudioScene(void* host, const HoxHostInfo* info, const DtrScene* previous, DtrScene* out);

// The mask of the job's timeline; clears and then leaves the reference
// state and the job's Keepcut values.
DWORD CheckDTR(const JobScope& scope, EncodeJob* job, const char* outputName, HoxHostInfo* info, void* reserved);

// 1 when the file of a scene can be copied into the output; may set the
// reference geometry. The options are those of the host record, else the
// options of the job CheckDTR last looked at (before any, the plug-in's
// current options).
DWORD IsVideoSceneUsable(const JobScope& scope, const HoxHostInfo* info, const char* fileName);
DWORD IsAudioSceneUsable(const JobScope& scope, const HoxHostInfo* info, const char* fileName);

// The rules of those two on a file's description; the video rules read
// and may set the job's Keepcut aspect code.
DWORD VideoSceneRules(const HoxMpegFileInfo& file, const HoxOptions& options, const HoxHostInfo& host,
                      DWORD twoPassVbr, JobValues& values);
DWORD AudioSceneRules(const HoxMpegFileInfo& file, const HoxOptions& options);

// 1 when the description matches the Video CD format.
DWORD IsVideoCDSource(const HoxMpegFileInfo* file);
// 1 when the set's first 120 bytes hold "RIFF" and, at or after it, "CDXA".
DWORD IsRiffCdxa(orv::DividedSet* set);
// 1 when all `count` bytes are 0 (also for none).
DWORD IsZeroFilled(const BYTE* bytes, DWORD count);

}  // namespace hox
