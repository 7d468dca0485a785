/*
 * Decides which scenes of a job can be copied from their source files and which must be encoded.
 * CheckDTR walks the host's video and audio scenes, compares each described file with the options,
 * and returns the findings as a bit mask. The fetchers turn the host's callback answers into scene
 * records, and one loop serves both streams. Video checks share state: the first source to get far
 * enough fixes width, height and aspect code for those after it, so the order of calls matters.
 * CheckDTR clears that state before it walks, and later calls to IsVideoSceneUsable are judged by
 * what it left.
 */
#include "hostplugin/keepcut/checks.h"

#include <cstring>

#include "hostplugin/src/file_info.h"
#include "hostplugin/src/job_state.h"
#include "hostplugin/src/option_rules.h"
#include "hostplugin/src/plugin_log.h"
#include "hostplugin/src/plugin_state.h"

namespace hox {
namespace {

constexpr const char* kCheckFunction = "CheckDTR";
// Options give rates in thousands of bits per second and file records in bits, so an option of
// 6000 is compared as 6000000.
constexpr DWORD kKbps = 1000;
// Variable-rate sources and options: the highest rate of a copy, of a DVD
// size and of any other.
constexpr DWORD kDvdMostVbrRate = 8000000;
constexpr DWORD kMostVbrRate = 15000000;
// The SuperVideoCD size's rate.
constexpr DWORD kSuperVideoCdRate = 2500000;
// A Video CD source's audio.
constexpr DWORD kVideoCdAudioRate = 224000, kVideoCdSamplingRate = 44100, kVideoCdAudioMode = HOX_AUDIO_STEREO;
constexpr DWORD kVideoCdNtscHeight = 240;
// Picture structures of field pictures.
constexpr DWORD kTopField = 1, kBottomField = 2;
// The bytes of a Video CD track file's wrapper that are looked at.
constexpr DWORD kRiffProbeBytes = 120;
// Standards (the front end's numbers) that copy MPEG-1 and MPEG-2 sources
// with the geometry of the first source, and those with a fixed size.
constexpr DWORD kMpeg2FixedSizeStandard = 15;

bool TakesMpeg1Geometry(DWORD standard) { return standard == 0 || (standard >= 2 && standard <= 4); }
bool TakesMpeg2Geometry(DWORD standard) { return standard == 1 || (standard >= 9 && standard <= 13); }
bool IsMpeg2Standard(DWORD standard) { return standard == 1 || standard >= 9; }
// A range test, so it relies on the size indices between these two being the ones with a fixed
// row.
bool FixesSizeRow(WORD sizeIndex) { return sizeIndex >= HOX_SIZE_352 && sizeIndex <= HOX_SIZE_DVD; }
bool IsHalfD1Code(DWORD code) { return code == HOX_SIZE_CODE_352x480 || code == HOX_SIZE_CODE_352x576; }

// A copy of the options of the job CheckDTR looked at last, for the tests
// that get only the host record.
struct JobOptions {
  // False until CheckDTR has run once; OptionsOf then falls back to the plugin's current options.
  bool taken = false;
  HoxOptions options = {};
};
JobOptions& LastJobOptions() {
  static JobOptions o;
  return o;
}

// The host record's own options come first, then the copy from the last CheckDTR, then the
// plugin's. The result may point into the static copy, which the next CheckDTR overwrites.
const HoxOptions* OptionsOf(const PluginState& plugin, const HoxHostInfo* info) {
  if (info && info->options) return info->options;
  return LastJobOptions().taken ? &LastJobOptions().options : &plugin.current;
}

const HoxTvSizeRow* RowsOf(const HoxOptions& o) { return kTvSizeRows[o.wTvSystem == HOX_TV_PAL ? 1 : 0]; }

// Fetches the scene of `command` at a position below `total`.
int GetHostScene(void* host, const HoxHostInfo* info, DWORD command, DWORD total, DWORD position, DtrScene* out) {
  if (!out || !info || !info->callback || position >= total) return 0;
  HoxScene* scene = nullptr;
  if (info->callback(host, command, position, HOX_SCENE_QUERY, &scene) < 1 || !scene) return 0;
  out->dwPos = position;
  // start and end are positions in the source, so their difference is the length, while dwPos
  // keeps the timeline position asked for.
  out->dwLength = scene->end - scene->start;
  out->dwFileStart = scene->start;
  out->szFileName[0] = '\0';
  if (scene->fileName) {
    // A name that does not fit is no file: the scene is encoded.
    const size_t n = strnlen(scene->fileName, kSceneNameChars);
    // strnlen stops at kSceneNameChars, so a shorter result proves there is a terminator, and n +
    // 1 copies it along.
    if (n < kSceneNameChars)
      std::memcpy(out->szFileName, scene->fileName, n + 1);
    else
      OutputLogFormat(command == HOX_VIDEO_SCENE ? "GetHostVideoScene" : "GetHostAudioScene",
                      LOG_SCENE_NAME_TOO_LONG, long(position));
  }
  // A scene of length 0 would make the next lookup ask for the same position again, and a walk
  // would never end.
  if (out->dwLength == 0) return 0;
  // Cuts a scene that runs past the timeline: position 900 with length 300 and a total of 1000
  // leaves 100. The sum is made in 64 bits so that it cannot wrap.
  if (uint64_t(position) + out->dwLength > total) out->dwLength = total - position;
  return 1;
}

// The scene that follows the previous one.
int GetSceneAfter(int (*fetch)(void*, const HoxHostInfo*, DWORD, DtrScene*), void* host, const HoxHostInfo* info,
                  const DtrScene* previous, DtrScene* out) {
  if (!previous) return 0;
  const uint64_t position = uint64_t(previous->dwPos) + previous->dwLength;
  // An end beyond 32 bits means no further scene; cutting it down to a DWORD would send the walk
  // back to an early position.
  return position > 0xFFFFFFFFu ? 0 : fetch(host, info, DWORD(position), out);
}

// What a walk over one stream's scenes found.
struct SceneNotes {
  // Flags for the whole stream: a walk sets them and never clears them, so each means that at
  // least one scene was like that. Except for `encoded`, they describe usable scenes.
  bool usable = false, partial = false, encoded = false, otherStream = false;
};

DWORD MaskOf(const SceneNotes& n, DWORD usable, DWORD partial, DWORD encoded, DWORD other) {
  // Without a usable scene the result is 0, even if `encoded` is set, so a stream's bits appear
  // only when it has something to copy.
  if (!n.usable) return 0;
  return usable | (n.partial ? partial : 0) | (n.encoded ? encoded : 0) | (n.otherStream ? other : 0);
}

// Walks the scenes of one stream with its usability test and its notes on
// the source of each usable scene.
template <typename First, typename Next, typename Usable, typename Note>
SceneNotes WalkScenes(EncodeJob* job, HoxHostInfo* info, DWORD* walked, First first, Next next, Usable usable,
                      Note note) {
  SceneNotes notes;
  DtrScene scene{}, following{};
  // A stream without a first scene has no source to copy from, so it counts as encoded and
  // `walked` stays as it was.
  if (!first(job->host, info, &scene)) {
    notes.encoded = true;
    return notes;
  }
  for (;;) {
    const bool ok = scene.szFileName[0] && usable(info, scene.szFileName);
    ++*walked;
    if (ok) {
      notes.usable = true;
      HoxMpegFileInfo file;
      // Failing to describe the file here costs only the notes; the scene still counts as usable.
      if (!DescribeMpegFile(scene.szFileName, &file))
        OutputLogFile(kCheckFunction, LOG_FILE_INFO_FAILED);
      else
        note(scene, file, notes);
    } else {
      notes.encoded = true;
    }
    if (!next(job->host, info, &scene, &following)) break;
    scene = following;
  }
  return notes;
}

// The Video CD output's rate: that of the first Video CD source.
void TakeVideoCdRate(JobValues& jv, EncodeJob* job, HoxHostInfo* info) {
  DtrScene scene{}, following{};
  if (!GetFirstHostVideoScene(job->host, info, &scene)) return;
  do {
    // continue jumps to the loop's condition, which fetches the following scene and copies it into
    // `scene`, so the walk still moves on.
    if (!scene.szFileName[0]) continue;
    HoxMpegFileInfo file;
    if (!DescribeMpegFile(scene.szFileName, &file)) return;
    if (IsVideoCDSource(&file)) {
      jv.keepcutVideoBitRate = file.dwVideoBitRate;
      return;
    }
  } while (GetNextHostVideoScene(job->host, info, &scene, &following) && (scene = following, true));
}

}  // namespace

// One record for the process. A width or height of 0 means that no source has fixed it yet.
KeepcutReference& KeepcutRef() {
  static KeepcutReference reference{};
  return reference;
}

// Video positions count frames and audio positions count samples, each bounded by its own total in
// the host record.
int GetHostVideoScene(void* host, const HoxHostInfo* info, DWORD position, DtrScene* out) {
  return GetHostScene(host, info, HOX_VIDEO_SCENE, info ? info->dwFrameCount : 0, position, out);
}
int GetHostAudioScene(void* host, const HoxHostInfo* info, DWORD position, DtrScene* out) {
  return GetHostScene(host, info, HOX_AUDIO_SCENE, info ? info->dwSampleCount : 0, position, out);
}
int GetFirstHostVideoScene(void* host, const HoxHostInfo* info, DtrScene* out) {
  return GetHostVideoScene(host, info, 0, out);
}
int GetNextHostVideoScene(void* host, const HoxHostInfo* info, const DtrScene* previous, DtrScene* out) {
  return GetSceneAfter(GetHostVideoScene, host, info, previous, out);
}
int GetFirstHostAudioScene(void* host, const HoxHostInfo* info, DtrScene* out) {
  return GetHostAudioScene(host, info, 0, out);
}
int GetNextHostAudioScene(void* host, const HoxHostInfo* info, const DtrScene* previous, DtrScene* out) {
  return GetSceneAfter(GetHostAudioScene, host, info, previous, out);
}

// A count of 0 gives 1, as no byte contradicts it.
DWORD IsZeroFilled(const BYTE* bytes, DWORD count) {
  for (DWORD i = 0; i < count; ++i)
    if (bytes[i] != 0) return 0;
  return 1;
}

DWORD IsRiffCdxa(orv::DividedSet* set) {
  BYTE head[kRiffProbeBytes];
  DWORD got = 0;
  if (!set || orv::DividedSetSeek(set, 0, orv::kSetFromStart) != 0 ||
      !orv::DividedSetRead(set, head, kRiffProbeBytes, &got))
    return 0;
  // Searches only the bytes actually read, so a short file is handled too; with all 120 bytes the
  // last place tried is 116.
  auto find = [&](const char* tag, DWORD from, DWORD* at) {
    for (DWORD i = from; i + 4 <= got; ++i)
      if (std::memcmp(head + i, tag, 4) == 0) {
        *at = i;
        return true;
      }
    return false;
  };
  DWORD riff = 0, cdxa = 0;
  // The second search starts where the first tag was found, so the order matters: RIFF at 0 and
  // CDXA at 8 match, the reverse does not.
  return find("RIFF", 0, &riff) && find("CDXA", riff, &cdxa) ? 1 : 0;
}

DWORD IsVideoCDSource(const HoxMpegFileInfo* f) {
  if (!f || f->dwFrameRate == 0) return 0;
  // The height only picks the row to compare with: 240 selects row 0, and any other height selects
  // row 1, whose own height must then match.
  const HoxTvSizeRow& row = kTvSizeRows[f->dwHeight == kVideoCdNtscHeight ? 0 : 1][HOX_SIZE_VIDEO_CD];
  if (f->dwFrameRate != row.frameRate || f->dwWidth != row.width || f->dwHeight != row.height ||
      f->dwAspectRatio != row.aspect)
    return 0;
  if (f->dwVideoBitRate < kVideoCdMinRate || f->dwVideoBitRate > kVideoCdMaxRate) return 0;
  // A source without audio passes on its video alone. With audio, layer, mode, rate and sampling
  // rate must all match exactly.
  if (f->dwAudioBitRate < 1) return 1;
  return f->dwAudioLayer == kAudioLayer && f->dwAudioMode == kVideoCdAudioMode &&
                 f->dwAudioBitRate == kVideoCdAudioRate && f->dwSamplingRate == kVideoCdSamplingRate
             ? 1
             : 0;
}

// Works out the geometry and rate a copy must have, then compares the source with them. Besides
// its answer it can fix the job's geometry, so calling it for one source can change the result for
// the next.
DWORD VideoSceneRules(const HoxMpegFileInfo& f, const HoxOptions& o, const HoxHostInfo& host, DWORD twoPassVbr,
                      JobValues& jv) {
  if (f.dwFrameRate == 0) return 0;
  if (f.dwPictureStructure == kTopField || f.dwPictureStructure == kBottomField) return 0;
  const DWORD optionsRate = o.dwVideoBitRate * kKbps;
  const DWORD mostVbrRate = o.wSizeIndex == HOX_SIZE_DVD ? kDvdMostVbrRate : kMostVbrRate;
  // A variable-rate source needs variable-rate options, two passes and the same rate, within the
  // limit for the size. With options of 6000000, a source of 8000000 is refused here. A
  // constant-rate source under variable-rate options needs the same rate too.
  if (f.bVariableBitRate) {
    if (!o.bVariableBitRate || !twoPassVbr || f.dwVideoBitRate != optionsRate || optionsRate > mostVbrRate) return 0;
  } else if (o.bVariableBitRate && f.dwVideoBitRate != optionsRate) {
    return 0;
  }

  const HoxTvSizeRow* rows = RowsOf(o);
  KeepcutReference& ref = KeepcutRef();
  // Width, height and aspect are replaced on each path that goes on. The host's frame rate remains
  // where only fromReference is applied.
  DWORD frameRate = host.dwFrameRate, width = host.dwWidth, height = host.dwHeight, aspect = 1;
  DWORD bitRate = optionsRate;
  // While nothing is fixed yet, the source's own values are taken, so the first source sets the
  // size that later ones must match.
  auto fromReference = [&] {
    width = ref.width ? ref.width : f.dwWidth;
    height = ref.height ? ref.height : f.dwHeight;
    aspect = jv.keepcutAspectCode ? jv.keepcutAspectCode : f.dwAspectRatio;
  };
  auto fromRow = [&](const HoxTvSizeRow& row) {
    frameRate = row.frameRate;
    width = row.width;
    height = row.height;
    aspect = row.aspect;
  };
  if (f.dwMpegType == HOX_MPEG1) {
    if (TakesMpeg1Geometry(o.dwStandard)) {
      fromReference();
    } else if (o.dwStandard == HOX_STANDARD_VIDEO_CD) {
      fromRow(rows[HOX_SIZE_VIDEO_CD]);
      bitRate = jv.keepcutVideoBitRate;
    } else {
      return 0;
    }
  } else if (TakesMpeg2Geometry(o.dwStandard)) {
    fromReference();
  } else if (o.dwStandard == kMpeg2FixedSizeStandard) {
    fromRow(rows[HOX_SIZE_352]);
  } else {
    return 0;
  }
  // A fixed size row overrides what the standard chose, frame rate included, so this has to come
  // after the branches above.
  if (FixesSizeRow(o.wSizeIndex)) {
    fromRow(rows[o.wSizeIndex]);
    if (o.wSizeIndex == HOX_SIZE_SVCD) bitRate = kSuperVideoCdRate;
  }
  // Applied last, so this size wins over the row. It leaves the frame rate alone.
  if (IsHalfD1Code(o.dwFrameSizeCode)) {
    width = rows[HOX_SIZE_352].width;
    height = rows[HOX_SIZE_352].height;
    aspect = rows[HOX_SIZE_352].aspect;
  }
  // The first source to come this far fixes the geometry of the job.
  if (!ref.width) ref.width = width;
  if (!ref.height) ref.height = height;
  if (!jv.keepcutAspectCode) jv.keepcutAspectCode = aspect;

  if (f.dwFrameRate != frameRate || f.dwWidth != width || f.dwHeight != height) return 0;
  // Rates were already matched to the options above. The DVD limit is repeated because the earlier
  // limit was tested for variable-rate sources only.
  if (o.bVariableBitRate) return o.wSizeIndex == HOX_SIZE_DVD && f.dwVideoBitRate > kDvdMostVbrRate ? 0 : 1;
  // Outside the Video CD standard a constant rate must match to the bit; for Video CD a range is
  // accepted.
  if (o.dwStandard != HOX_STANDARD_VIDEO_CD) return f.dwVideoBitRate == bitRate ? 1 : 0;
  return f.dwVideoBitRate >= kVideoCdMinRate && f.dwVideoBitRate <= kVideoCdMaxRate ? 1 : 0;
}

// A bit rate of 0 means no audio to copy. Everything else must be equal, so an option of 224 takes
// only sources of 224000. Unlike the video rules, this keeps nothing between calls.
DWORD AudioSceneRules(const HoxMpegFileInfo& f, const HoxOptions& o) {
  return f.dwAudioBitRate != 0 && f.dwAudioLayer == o.dwAudioLayer && f.dwAudioMode == o.dwAudioMode &&
                 f.dwAudioBitRate == o.dwAudioBitRate * kKbps && f.dwSamplingRate == o.dwSamplingRate
             ? 1
             : 0;
}

// The file is described last, once the record and name have been checked. The call can fix the
// job's geometry through VideoSceneRules.
DWORD IsVideoSceneUsable(const JobScope& scope, const HoxHostInfo* info, const char* fileName) {
  HoxMpegFileInfo file;
  if (!info || !fileName || !fileName[0] || !DescribeMpegFile(fileName, &file)) return 0;
  return VideoSceneRules(file, *OptionsOf(scope.plugin, info), *info, scope.plugin.flags.bTwoPathVBR, scope.values);
}

DWORD IsAudioSceneUsable(const JobScope& scope, const HoxHostInfo* info, const char* fileName) {
  HoxMpegFileInfo file;
  if (!info || !fileName || !fileName[0] || !DescribeMpegFile(fileName, &file)) return 0;
  return AudioSceneRules(file, *OptionsOf(scope.plugin, info));
}

// Returns 0 when nothing can be copied, and also when the job or host record is null.
DWORD CheckDTR(const JobScope& scope, EncodeJob* job, const char* /*outputName*/, HoxHostInfo* info,
               void* /*reserved*/) {
  if (!job || !info) return 0;
  // The copy is taken before OptionsOf is called, as that may return a pointer to it.
  LastJobOptions() = {true, job->options};
  const HoxOptions& o = *OptionsOf(scope.plugin, info);
  KeepcutReference& ref = KeepcutRef();
  ref = KeepcutReference{};
  JobValues& jv = scope.values;
  // Cleared along with the reference, because VideoSceneRules takes any value other than 0 as
  // already fixed by an earlier source.
  jv.keepcutAspectCode = 0;
  jv.keepcutVideoBitRate = o.dwVideoBitRate * kKbps;

  // Runs before the video walk, since VideoSceneRules reads the rate stored here. Without a Video
  // CD source the options' rate from the line above stays.
  if (o.dwStandard == HOX_STANDARD_VIDEO_CD && o.bFromFile != 1 && info->bVideo) TakeVideoCdRate(jv, job, info);

  DWORD mask = 0;
  if (info->bVideo) {
    const SceneNotes notes = WalkScenes(
        job, info, &ref.videoScenes, GetFirstHostVideoScene, GetNextHostVideoScene,
        [&scope](const HoxHostInfo* i, const char* name) { return IsVideoSceneUsable(scope, i, name); },
        [](const DtrScene& scene, const HoxMpegFileInfo& file, SceneNotes& n) {
          if (file.dwSamplingRate > 0 || file.dwMuxRate > 0) n.otherStream = true;
          // A scene is partial if it starts inside its source or ends before it does: 500 frames
          // from the start of a 900-frame file are partial.
          if (scene.dwFileStart != 0 || scene.dwLength < file.dwFrameCount) n.partial = true;
        });
    mask |= MaskOf(notes, DTR_VIDEO_USABLE, DTR_VIDEO_PARTIAL, DTR_VIDEO_ENCODED, DTR_VIDEO_OTHER_STREAM);
  }
  if (info->bAudio) {
    const SceneNotes notes = WalkScenes(
        job, info, &ref.audioScenes, GetFirstHostAudioScene, GetNextHostAudioScene,
        [&scope](const HoxHostInfo* i, const char* name) { return IsAudioSceneUsable(scope, i, name); },
        [&jv](const DtrScene& scene, const HoxMpegFileInfo& file, SceneNotes& n) {
          if (file.dwFrameRate > 0 || file.dwMuxRate > 0) n.otherStream = true;
          // A scene that starts at 0 and is as long as the job's whole audio is not partial, even
          // if its source runs on: 900000 samples out of 1000000 with a total of 900000 leave the
          // flag alone.
          if (scene.dwFileStart != 0 || (scene.dwLength < file.dwSampleCount && scene.dwLength < jv.totalSamples))
            n.partial = true;
        });
    mask |= MaskOf(notes, DTR_AUDIO_USABLE, DTR_AUDIO_PARTIAL, DTR_AUDIO_ENCODED, DTR_AUDIO_OTHER_STREAM);
  }

  // No source got far enough to fix the aspect code, so it comes from the options. It starts at 1,
  // a fixed size row replaces it, and a half-size code tested afterwards wins over that row.
  if (info->bVideo && jv.keepcutAspectCode == 0) {
    jv.keepcutAspectCode = 1;
    const HoxTvSizeRow* rows = RowsOf(o);
    if (IsMpeg2Standard(o.dwStandard)) {
      if (FixesSizeRow(o.wSizeIndex)) jv.keepcutAspectCode = rows[o.wSizeIndex].aspect;
      if (IsHalfD1Code(o.dwFrameSizeCode)) jv.keepcutAspectCode = rows[HOX_SIZE_352].aspect;
    } else if (o.dwStandard == HOX_STANDARD_VIDEO_CD) {
      jv.keepcutAspectCode = rows[HOX_SIZE_VIDEO_CD].aspect;
    }
  }
  return mask;
}

}  // namespace hox
