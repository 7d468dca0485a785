/*
 * Opens what a session writes to and brings it to its end. OpenOutputAndEncoders resets the
 * session's output state, settles the parameters, checks the target, creates a temporary file
 * beside it, checks the space and then opens encoders or allocates buffers for coded input.
 * FinishOutputFile ends the libraries, closes the file and renames it onto the target, or deletes
 * it when the session is discarded or aborted. The instance's temporaryCreated flag tells the
 * finish whether there is a file to deal with.
 */
#include "session/output.h"

#include <cstdio>
#include <cstring>

#include "libraries/audio_calls.h"
#include "session/coded_input.h"
#include "common/temp_names.h"
#include "session/frame_count.h"
#include "session/intake.h"
#include "params/mpeg_info.h"
#include "params/rates.h"
#include "session/session.h"
#include "base/session_log.h"
#include "libraries/system_calls.h"
#include "session/transcode.h"
#include "session/video_session.h"
#include "win32/win32.h"

namespace encfront {
namespace {

constexpr const char* kTempPrefix = "OUT";
constexpr const char* kStatsExtension = "INF";
// Extensions of the files that lie beside the statistics file under the same stem and are deleted
// with it.
constexpr const char* kStatsCompanions[] = {"INF2", "VEC"};
constexpr double kFreeSpaceMargin = 1.1;
constexpr double kSizeLimitFactor = 1.08910891;
// 2^32 - 2 bytes. With kSizeLimitFactor applied, estimates above about 3.94 billion bytes are
// refused.
constexpr double kLargestOutput = 4294967294.0;
constexpr double kOneLayerIIFrame = 1152.0 / 44100.0;  // seconds
constexpr DWORD kDiskFullError = 112;
constexpr DWORD kFrameSamples = 1152;

// The integer division drops the fraction: 30000/1001 counts as 29 and passes, 60000/1001 counts
// as 59 and is refused, and a rate below one picture per second becomes 0 and is refused.
bool PictureRateAccepted(const EncodeTypeBlock& block) {
  if (block.rateScale == 0) return false;
  const DWORD perSecond = block.rate / block.rateScale;
  return perSecond >= 1 && perSecond <= 30;
}

// A name beginning with two separators is a network path.
bool NetworkPath(const char* name) {
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  return separator(name[0]) && separator(name[1]);
}

// The checks of an existing target: 0, 39 (read-only, hidden, or not a
// regular file) or 40 (another open holds it).
DWORD CheckTarget(const char* target) {
  // A target that does not exist yet has no attributes and passes.
  const DWORD attributes = GetFileAttributesA(target);
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                     FILE_ATTRIBUTE_DIRECTORY)))
    return ENC_TARGET_PROTECTED;
  // Share mode 0 asks for the file exclusively, so a conflicting open handle elsewhere shows as a
  // sharing violation. Other failures, such as a file not found, are no obstacle here.
  HANDLE file = CreateFileA(target, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  else if (GetLastError() == ERROR_SHARING_VIOLATION) return ENC_TARGET_IN_USE;
  return ENC_OK;
}

// The file is made in the target's own folder so that the final rename stays on one volume;
// MoveFileExA is called without leave to copy between volumes.
DWORD CreateTempOutput(ParamModel& m, EncodeSession& s) {
  char folder[orv::kNameBuffer];
  orv::GetTargetDirectory(folder, s.outputName);
  char name[orv::kNameBuffer];
  orv::MakeTempFileName(folder, kTempPrefix, 0, name);
  std::snprintf(s.tempName, sizeof s.tempName, "%s", name);
  HANDLE file = CreateFileA(s.tempName, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return ENC_TEMP_NOT_CREATED;
  s.outputFile = file;
  s.instance->temporaryCreated = 1;
  // This step sets just the name, for example "movie.INF" for "movie.mpg"; DeleteStatisticsFiles
  // later takes a name that is set as its sign to delete.
  if (SessionTakesPictures(m) && TwoPassSession(m))
    JoinPath(s.statsName, sizeof s.statsName, s.outputName, kStatsExtension);
  return ENC_OK;
}

// The free space and size checks of the target's volume: 0, 41 or 28.
DWORD CheckSpace(ParamModel& m, EncodeSession& s) {
  if (NetworkPath(s.outputName)) return ENC_OK;
  char folder[orv::kNameBuffer];
  orv::GetTargetDirectory(folder, s.outputName);
  double freeBytes = 0;
  // Without a figure the free space is not compared, but the limit on the output size below still
  // applies. A network path has skipped both.
  if (CheckOutputVolume(folder, &freeBytes)) {
    const double needed = EstimateOutputSize(m, s) * kFreeSpaceMargin;
    s.extraFreeBytes = float(needed);
    if (freeBytes < needed) return ENC_DISK_FULL;
  }
  if (EstimateOutputSize(m, s) * kSizeLimitFactor > kLargestOutput) return ENC_OUTPUT_TOO_LARGE;
  return ENC_OK;
}

void DeleteStatisticsFiles(EncodeSession& s) {
  if (!s.statsName[0]) return;
  DeleteFileA(s.statsName);
  // JoinPath swaps the extension, so "movie.INF" leads to "movie.INF2" and "movie.VEC".
  for (const char* extension : kStatsCompanions) {
    char name[sizeof s.statsName];
    JoinPath(name, sizeof name, s.statsName, extension);
    DeleteFileA(name);
  }
}

// Renames the temporary file onto the target: 0, or 38 with the message
// box, the output keeping its temporary name.
DWORD RenameOntoTarget(EncodeSession& s) {
  if (MoveFileExA(s.tempName, s.outputName, MOVEFILE_REPLACE_EXISTING)) return ENC_OK;
  char text[1024];
  std::snprintf(text, sizeof text, MessageText(MSG_RENAME_FAILED), s.outputName, s.tempName);
  MessageBoxA(nullptr, text, MessageText(MSG_CAPTION), MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND);
  return ENC_RENAME_FAILED;
}

// The video library of a picture session ended. A two-pass session
// restarted before its library coded, whose library coded since, holds a
// first-pass output: the library is ended and opened again (the second
// pass's statistics stay with it), and the output is not kept.
void FinishPictureVideo(ParamModel& m, EncodeSession& s) {
  if (TwoPassSession(m) && s.restartedBeforeCoding && VideoLibraryCoded()) {
    VideoEncodeEnd(false);
    VideoEncodeOpenAll(m, s);
    // Makes FinishOutputFile delete the temporary file instead of renaming it.
    s.discard = true;
  }
  // Reached on both ways, so a library reopened above is ended again here.
  VideoEncodeEnd(false);
}

}  // namespace

// A dot counts as the start of an extension just when it lies in the file name itself:
// "C:\a.b\clip" with "INF" becomes "C:\a.b\clip.INF", not "C:\a.INF". A result too long for the
// buffer is cut by snprintf.
void JoinPath(char* buffer, size_t size, const char* name, const char* extension) {
  const char* dot = std::strrchr(name, '.');
  const size_t fileName = OrvPathFileNameOffset(name);
  const size_t stem = (dot && size_t(dot - name) >= fileName) ? size_t(dot - name) : std::strlen(name);
  std::snprintf(buffer, size, "%.*s.%s", int(stem), name, extension);
}

HANDLE OutputFile(EncodeSession& s) { return s.outputFile; }

// An empty block succeeds without touching the file. A short write counts as a failure, like a
// failed one.
DWORD WriteCodeToFile(HANDLE file, const BYTE* data, DWORD bytes) {
  if (!bytes) return ENC_OK;
  DWORD written = 0;
  if (WriteFile(file, data, bytes, &written, nullptr) && written == bytes) return ENC_OK;
  return GetLastError() == kDiskFullError ? ENC_DISK_FULL : ENC_WRITE_FAILED;
}

// The 64-bit query serves volumes that name a file system other than FAT16; for FAT16, or when the
// volume gives no name, the figure is built from cluster counts.
bool CheckOutputVolume(const char* folder, double* freeBytes) {
  char fileSystem[32] = {};
  const bool named = GetVolumeInformationA(folder, nullptr, 0, nullptr, nullptr, nullptr, fileSystem, sizeof fileSystem);
  if (named && std::strcmp(fileSystem, "FAT16") != 0) {
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExA(folder, &available, nullptr, nullptr)) return false;
    *freeBytes = double(available.QuadPart);
    return true;
  }
  // The product is taken in double because it can pass 32 bits: 64 sectors * 512 bytes * 200000
  // clusters are 6,553,600,000 bytes.
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
  if (!GetDiskFreeSpaceA(folder, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters)) return false;
  *freeBytes = double(sectorsPerCluster) * bytesPerSector * freeClusters;
  return true;
}

// Playing time multiplied by bit rate: 9000 pictures at 30000/1001 last 300.3 seconds, which at
// 4,000,000 bit/s makes 150,150,000 bytes. A type with neither the video nor the audio bit has no
// duration and gives 0.
double EstimateOutputSize(ParamModel& m, EncodeSession& s) {
  const DWORD type = CurrentEncodeType(m);
  const EncodeTypeBlock& t = s.typeBlock;
  const double pictures = t.rate ? double(t.pictureCount) * t.rateScale / t.rate : 0;
  double d = 0, bytes = 0;
  if (type & ENCODE_TYPE_VIDEO) {
    d = pictures;
    bytes = double(m.sets.video.word[VPB_BITRATE]) * d / 8;
  } else if (type & ENCODE_TYPE_AUDIO) {
    // Audio alone is reckoned one frame longer than the pictures, about 26 ms.
    d = pictures + kOneLayerIIFrame;
    bytes = double(AudioBitRate(m.sets.audio.param.bitRateIndex)) * d / 8;
  }
  // The system rate replaces the stream's own figure but keeps its duration.
  if (type & ENCODE_TYPE_SYSTEM) bytes = double(m.sets.system.bitRate) * d / 8;
  return bytes;
}

DWORD OpenOutputAndEncoders(ParamModel& m, EncodeSession& s) {
  EncodeInstance& instance = *s.instance;
  s.outputFile = nullptr;
  instance.temporaryCreated = 0;
  s.videoTotal = s.audioTotal = 0;
  s.systemTotal = 0;
  s.discard = false;
  s.pass = PASS_NONE;
  s.statsName[0] = 0;
  s.extraFreeBytes = 0;

  // A configured instance already has its parameters, so the type block may follow the model.
  // Otherwise the model takes its type from the block, and the flags must be set before
  // ApplyParamSet runs.
  if (instance.configured) {
    if (instance.settingsChosen || instance.fileLoaded) s.typeBlock.encodeType = CurrentEncodeType(m);
  } else {
    m.typeFlags = s.typeBlock.encodeType & ~ENCODE_TYPE_KEEPCUT;
    m.streamMode = StreamModeFromType(m.typeFlags);
    if (const DWORD r = ApplyParamSet(m, s.copies, CONFIGURE_TAKE_AS_IS)) return r;
  }
  if (!instance.settingsChosen && !instance.fileLoaded &&
      IsMpeg1Compatible(m.sets.video, m.sets.audio, m.sets.system, CurrentEncodeType(m), m.mpegType))
    m.sets.video.word[VPB_FIELD_PREDICTION] = 0;
  // Tested before the target is looked at, so a bad rate creates no file.
  if (SessionTakesPictures(m) && !PictureRateAccepted(s.typeBlock)) return ENC_BAD_ARGUMENT;

  // The target is checked before anything is created. When CheckSpace refuses, the temporary file
  // exists already and temporaryCreated is 1.
  if (s.beginMode == BEGIN_WRITE_FILE) {
    if (const DWORD r = CheckTarget(s.outputName)) return r;
    if (const DWORD r = CreateTempOutput(m, s)) return r;
    if (const DWORD r = CheckSpace(m, s)) return r;
  }

  // Read again after the parameters are settled, since ApplyParamSet may have run in between.
  const DWORD type = CurrentEncodeType(m);
  if (type & ENCODE_TYPE_VIDEO) {
    if (const DWORD r = VideoEncodeOpenAll(m, s)) return r;
  } else if (type & ENCODE_TYPE_VIDEO_CODED) {
    if (const DWORD r = AllocVideoInput(m, s)) return r;
  }
  if (type & ENCODE_TYPE_AUDIO) {
    if (const DWORD r = OpenSessionAudio(s, m)) return r;
  } else if (type & ENCODE_TYPE_AUDIO_CODED) {
    if (const DWORD r = AllocAudioInput(m, s)) return r;
  }
  if (type & ENCODE_TYPE_SYSTEM) {
    if (const DWORD r = SystemEncodeOpenAll(m)) return r;
    // A session of coded data ends here with its buffers and does not reach the start delay below.
    if (CodedDataSession(m)) return AllocSystemBuffers(m, s, VideoInputChunk(s), AudioInputChunk(s));
    SetSystemStartDelay(kSystemStartDelay);
  }
  return ENC_OK;
}

DWORD FinishOutputFile(ParamModel& m, EncodeSession& s) {
  EncodeInstance& instance = *s.instance;
  const DWORD type = CurrentEncodeType(m);
  DWORD result = ENC_OK;
  if (type == 0) {
    result = ENC_NOT_FITTING;
  } else {
    if (type & ENCODE_TYPE_VIDEO) FinishPictureVideo(m, s);
    if (type & ENCODE_TYPE_VIDEO_CODED) FreeVideoBuffers(s);
    if (type & ENCODE_TYPE_AUDIO) AudioEncodeCloseAll();
    if (type & (ENCODE_TYPE_AUDIO | ENCODE_TYPE_AUDIO_CODED)) FreeAudioBuffers(s);
    if (type & ENCODE_TYPE_SYSTEM) {
      SystemEncodeCloseAll();
      FreeSystemBuffers(s);
    }
    // The file was opened with share mode 0, so it must be closed before it can be renamed or
    // deleted by name.
    if (s.outputFile) CloseHandle(s.outputFile);
    s.outputFile = nullptr;
  }
  if (instance.temporaryCreated && s.beginMode == BEGIN_WRITE_FILE) {
    // A discarded or aborted output leaves an existing target untouched, as nothing has been
    // written to it so far.
    if (s.discard || instance.abort) {
      DeleteFileA(s.tempName);
    } else {
      result = RenameOntoTarget(s);
      // After a failed rename the output lives on under its temporary name, and the frame count
      // has to be corrected there.
      const char* kept = result == ENC_OK ? s.outputName : s.tempName;
      const DWORD coded = s.picturesCoded;
      // If 900 pictures were planned and 870 coded, the count is rewritten to 870. Nothing is
      // rewritten when the two agree, when nothing was coded or when transcoding took place.
      if ((type & ENCODE_TYPE_VIDEO) && !s.transcodingSeen && coded > 0 && coded != PlannedVideoFrames())
        RewriteFrameCount(kept, coded);
    }
    instance.temporaryCreated = 0;
  }
  // Done whatever became of the output, so a discarded session leaves no statistics behind either.
  if (SessionTakesPictures(m) && TwoPassSession(m)) DeleteStatisticsFiles(s);
  instance.outputFinished = 1;
  return result;
}

}  // namespace encfront
