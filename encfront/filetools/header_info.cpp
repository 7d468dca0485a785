/*
 * Reads the leading header of a file, or a picture header in a client's buffer, into a record. The
 * file calls share ReadFirstBytes and parse just what it returns. Each entry clears its record
 * before doing anything that can fail.
 */
#include "filetools/header_info.h"

#include <vector>

#include "filetools/file_analysis.h"
#include "mpeg_headers.h"
#include "params/model.h"
#include "win32/handles.h"

namespace encfront {

using namespace mpegparse;

namespace {

// The file parsers see no further than this.
constexpr DWORD kHeaderBytes = 1024;

// The first bytes of a file: false when it cannot be opened or read.
bool ReadFirstBytes(const char* name, std::vector<BYTE>& bytes) {
  DWORD result = 0;
  const HANDLE file = OpenToolFile(name, false, &result);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD got = 0;
  const bool read = MakeBuffer(bytes, kHeaderBytes) && ReadAt(file, 0, bytes.data(), kHeaderBytes, &got);
  CloseHandle(file);
  // Cutting the buffer to the bytes read keeps its zero filling from being parsed as file data; a
  // failed read leaves it empty.
  bytes.resize(read ? got : 0);
  return read;
}

}  // namespace

DWORD VideoInfoEntry(const char* name, MpegVideoInfo* info) {
  if (!info) return 0;
  *info = MpegVideoInfo{};
  std::vector<BYTE> bytes;
  SequenceRecord s;
  if (!ReadFirstBytes(name, bytes) || ScanSequenceHeader(bytes.data(), bytes.size(), &s) != kParsed) return 0;
  info->width = s.width;
  info->height = s.height;
  info->aspectRatio = s.aspectRatio;
  info->frameRateCode = s.frameRateCode;
  info->bitRate = s.bitRate;
  info->mpeg2 = s.mpeg2;
  info->userDataBitRate = s.userDataBitRate;
  info->userDataFrameCount = s.userDataFrameCount;
  return 1;
}

DWORD AudioInfoEntry(const char* name, MpegAudioInfo* info) {
  if (!info) return 0;
  *info = MpegAudioInfo{};
  std::vector<BYTE> bytes;
  AudioHeaderInfo h;
  // Unlike SimpleAudioCheck, this accepts any header that parses, whatever its bit rate index, and
  // hands out the index and frequency code unconverted.
  if (!ReadFirstBytes(name, bytes) || ParseAudioHeader(bytes.data(), bytes.size(), &h) != kParsed) return 0;
  info->layer = DWORD(h.layer);
  info->bitRateIndex = DWORD(h.bitRateIndex);
  info->privateBit = DWORD(h.privateBit);
  info->copyright = DWORD(h.copyright);
  info->original = DWORD(h.original);
  info->channels = h.mode == AUDIO_SINGLE_CHANNEL ? 1 : 2;
  info->samplingFrequency = DWORD(h.samplingFrequency);
  return 1;
}

DWORD PictureInfoEntry(const BYTE* buffer, DWORD length, MpegPictureInfo* info) {
  if (!info) return 0;
  *info = MpegPictureInfo{};
  return buffer && ReadPictureHeader(buffer, length, info) ? 1 : 0;
}

}  // namespace encfront
