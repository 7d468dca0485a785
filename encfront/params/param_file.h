// Parameter files: the model saved to and loaded from an INI-style text
// file of four sections, loaded all or nothing.
#pragma once

#include <string>

#include "base/build.h"
#include "params/model.h"

namespace encfront {

// The sections of the file, and those of the files of the first version.
inline constexpr const char* kMpegSection = "MPEG Param";
inline constexpr const char* kVideoSection = "MPEG Video Param";
inline constexpr const char* kAudioSection = "MPEG Audio Param";
inline constexpr const char* kSystemSection = "MPEG System Param";

// The file a name stands for: a name starting with '/' or '\', or with a
// drive letter and ':', as it is; any other name in the current folder.
std::string ParamFilePath(const char* name);

// Whether the file carries a "BitRate" in each section of the first
// version's ("MP3 Video Param", "MP3 Audio Param", "MP3 System Param").
bool IsFirstVersionParamFile(const char* name);

// What a file carries beyond the three sets, and the reading alone: true
// when every key of the file passed, with `contents` (starting from the
// values the caller put there) holding what it read.
struct ParamFileContents {
  ParamSets sets;
  BITMAPINFOHEADER output{};
  DWORD mpegType = MPEG_TYPE_1;
  int64_t standardNo = -1;
};
bool ReadParamFile(const char* name, ParamFileContents& contents);

// Loads a file into the model: 0; 5 for an MPEG-2 file on a processor
// without MMX; 6 for any other refusal. A refusal changes nothing.
DWORD LoadParamFileToSets(ParamModel& m, const char* name);
// Saves the model: 1 when every key was written, else 0 with an earlier
// file of that name left as it was.
int SaveParamFileFromSets(const ParamModel& m, const char* name);

// MPEGEncodeSaveParamFile and MPEGEncodeLoadParamFile.
EncodeErrorCode SaveParamFileEntry(ParamModel& m, HANDLE handle, const char* name);
EncodeErrorCode LoadParamFileEntry(ParamModel& m, HANDLE handle, const char* name);

}  // namespace encfront
