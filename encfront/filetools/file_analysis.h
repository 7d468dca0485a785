// What an MPEG file holds: the system, video and audio passes over its
// first windows, the information record they fill and the file tools'
// open, read and result-code routines.
#pragma once

#include <cstdint>
#include <vector>

#include "base/build.h"
#include "encfront/file_info.h"

namespace encfront {

// Stream kinds: the EncodeTypeFlags bits.
enum : DWORD { KIND_VIDEO = ENCODE_TYPE_VIDEO, KIND_AUDIO = ENCODE_TYPE_AUDIO, KIND_SYSTEM = ENCODE_TYPE_SYSTEM };

inline constexpr DWORD kAnalysisWindow = 131072;
inline constexpr DWORD kAnalysisOverlap = 4096;
inline constexpr uint64_t kAnalysisLimit = 3950000;

// The largest rate field of a sequence header: the stream does not give its rate.
inline constexpr DWORD kUnknownVideoRate = 104857200;

// A system stream's rate from the rates of its streams, with the pack and
// packet headers of MPEG-2 or MPEG-1 packs: truncated.
double WithPackOverhead(double streams, DWORD mpegVersion);

// The first usable audio frame header (a 0xFF byte and a header of a known
// layer, rate and frequency): at byte 0, or anywhere when searching; fills
// the record's audio words. True with its offset.
bool SimpleAudioCheck(const BYTE* p, size_t length, bool search, MpegFileInfo* info, size_t* at);

// Closes a tool's file on every path.
struct FileCloser {
  HANDLE file;
  ~FileCloser();
};

// The file tools' result for a system error of an open: 256, 259 or 258.
DWORD OpenFailureResult(DWORD systemError);
// Opens a file for reading (or reading and writing): the handle, or
// INVALID_HANDLE_VALUE with *result set.
HANDLE OpenToolFile(const char* name, bool write, DWORD* result);
// Reads at a position: false on a seek or read failure.
bool ReadAt(HANDLE file, uint64_t position, BYTE* buffer, DWORD count, DWORD* got);
// A zero-filled buffer: false when memory is short.
bool MakeBuffer(std::vector<BYTE>& buffer, size_t bytes);

// The analysis: 0 or a file tool result, with the record filled, its kind
// and whether the stream began after byte 0.
struct Analysis {
  MpegFileInfo info{};
  DWORD kind = 0;
  DWORD notAtStart = 0;
  uint64_t size = 0;
};
DWORD AnalyzeMpegFile(const char* name, bool search, Analysis* out);

// GetMPEGFileInfo (search false: 1 on success) and GetMPEGFileInfoEx
// (search true: 0 on success): the analysis with the frame and sample
// estimates from the file's size.
DWORD FileInfoEntry(const char* name, MpegFileInfo* record, bool search, DWORD* notAtStart);

}  // namespace encfront
