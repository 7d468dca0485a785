// Descriptions of MPEG files: the front end's analysis corrected by
// measuring the file, the format code, the average rate, the short form,
// and a ring of the last 20 descriptions keyed by name, size and creation
// time.
#pragma once

#include <cstdint>

#include "encfront/file_tools.h"
#include "hostplay/hostplay.h"
#include "hostplugin/hostapi.h"

namespace hox {

// The front end's file tools and the playback module's video reader as
// the analysis calls them. The library binds them when it loads; a tool
// left null counts as failing.
struct FileTools {
  DWORD(WINAPI* getInfoEx)(const char*, MpegFileInfo*, DWORD*) = nullptr;
  DWORD(WINAPI* minPtsForward)(const BYTE*, DWORD, DWORD, ULONGLONG*, ULONGLONG*, DWORD*) = nullptr;
  DWORD(WINAPI* maxPtsBackward)(const BYTE*, DWORD, DWORD, ULONGLONG*, ULONGLONG*, DWORD*) = nullptr;
  DWORD(WINAPI* lastPackDataSize)(const BYTE*, DWORD, DWORD, ULONGLONG*, DWORD*, DWORD*) = nullptr;
  DWORD(WINAPI* gopTimeCodeForward)(const BYTE*, DWORD, DWORD*, ULONGLONG*, DWORD) = nullptr;
  DWORD(WINAPI* gopTimeCodeBackward)(const BYTE*, DWORD, DWORD*, ULONGLONG*) = nullptr;
  DWORD(WINAPI* sequenceHeader)(const char*, ULONGLONG*, ULONGLONG*, ULONGLONG*) = nullptr;
  HoxMpegReader*(__cdecl* readVideoBegin)(const char*, BITMAPINFOHEADER*, uint32_t) = nullptr;
  int32_t(__cdecl* readVideo)(HoxMpegReader*, int32_t, void**, uint32_t) = nullptr;
  void(__cdecl* readVideoEnd)(HoxMpegReader*) = nullptr;
};
void SetFileTools(const FileTools& tools);

// The key of a cached description.
struct FileKey {
  uint64_t size = 0;
  FILETIME created = {};
};
inline constexpr int kFileInfoCacheSlots = 20;
// Names of this length or longer are described but not cached.
inline constexpr size_t kCachedNameChars = 511;

// Size and creation time of a file opened for shared reading; false when
// it cannot be opened or read.
bool GetFileSizeAndTime(const char* name, FileKey* key);
// The cached description of a name with that key.
bool FindCachedFileInfo(const char* name, const FileKey& key, HoxMpegFileInfo* info);
// Puts a description into the ring's next slot (a name too long is skipped).
void StoreCachedFileInfo(const char* name, const FileKey& key, const HoxMpegFileInfo& info);

// Describes a file from the front end's analysis and its own measurements.
bool AnalyzeMpegFileInfo(const char* name, HoxMpegFileInfo* info);
// The cached description, or a fresh one that is then cached.
bool DescribeMpegFile(const char* fileName, HoxMpegFileInfo* info);

// Step results of the analysis, for its tables of cases.
// The trust rule of a single file with video: whether the frame count the
// encoder recorded is taken as it stands.
bool TrustRecordedFrameCount(const MpegFileInfo& f);
// Words 32 and 33 from words 3, 8, 29, 30, 31, 42 and 43.
void SetAverageBitRate(HoxMpegFileInfo* info);
// The format code of the front end's description.
DWORD FormatCodeOf(const MpegFileInfo& f);
// A GOP time code as a frame number at a frame rate (frames per 1000 s).
uint64_t TimeCodeFrame(DWORD timeCode, DWORD frameRate);
// The frames of a stretch between two time stamps, across a wrap of the
// 33-bit counter; 0 when the stamps make no stretch.
uint64_t FramesBetweenStamps(uint64_t first, uint64_t last, uint64_t offset, DWORD frameRate);
// The short form of a description.
void ShortFileInfo(const HoxMpegFileInfo& info, HoxFileInfo* out);

}  // namespace hox
