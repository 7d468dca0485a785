// The offline build's MPEG file tools: the picture-header, time-stamp and
// time-code searches, frame counts and the frame-count rewrite.
#include "encfront/file_tools.h"
#include "filetools/file_analysis.h"
#include "filetools/file_count.h"
#include "session/frame_count.h"
#include "session/frame_totals.h"
#include "filetools/header_info.h"
#include "session/stream_search.h"

using namespace encfront;

// Gives 0 with the record cleared when the buffer is null or holds no readable picture header, and
// 0 at once for a null record.
ORV_API DWORD WINAPI GetMPEGVideoPictureInfo(const BYTE* buffer, DWORD length, MpegPictureInfo* info) {
  return PictureInfoEntry(buffer, length, info);
}

// Arguments go through unchecked, as in the other calls here, so any test of them belongs in the
// routine called.
ORV_API DWORD WINAPI SearchPTSForward(const BYTE* buffer, DWORD length, DWORD streamCode, ULONGLONG* pts,
                                      ULONGLONG* position, DWORD mode, DWORD* packKind) {
  return PtsForward(buffer, length, streamCode, pts, position, mode, packKind);
}

// Takes no mode, unlike SearchPTSForward.
ORV_API DWORD WINAPI SearchMinPTSForward(const BYTE* buffer, DWORD length, DWORD streamCode, ULONGLONG* pts,
                                         ULONGLONG* position, DWORD* packKind) {
  return MinPtsForward(buffer, length, streamCode, pts, position, packKind);
}

// The first argument points just past the region: a 4096-byte buffer at b is passed as b + 4096
// with length 4096.
ORV_API DWORD WINAPI SearchPTSBackward(const BYTE* end, DWORD length, DWORD streamCode, ULONGLONG* pts,
                                       ULONGLONG* position, DWORD* packKind) {
  return PtsBackward(end, length, streamCode, pts, position, packKind);
}

// Takes the end of the region, as SearchPTSBackward does; passing the start would search the bytes
// before the buffer.
ORV_API DWORD WINAPI SearchMaxPTSBackward(const BYTE* end, DWORD length, DWORD streamCode, ULONGLONG* pts,
                                          ULONGLONG* position, DWORD* packKind) {
  return MaxPtsBackward(end, length, streamCode, pts, position, packKind);
}

// Takes the start of the region, although it reports on the last pack.
ORV_API DWORD WINAPI GetLastPackDataSize(const BYTE* buffer, DWORD length, DWORD streamCode,
                                         ULONGLONG* position, DWORD* bytes, DWORD* packKind) {
  return LastPackDataSize(buffer, length, streamCode, position, bytes, packKind);
}

// Needs no stream code or pack kind, unlike the time-stamp searches.
ORV_API DWORD WINAPI SearchGOPTimeCodeForward(const BYTE* buffer, DWORD length, DWORD* timeCode,
                                              ULONGLONG* position, DWORD mode) {
  return GopTimeCodeForward(buffer, length, timeCode, position, mode);
}

// Has the end pointer of the backward searches and no mode.
ORV_API DWORD WINAPI SearchGOPTimeCodeBackward(const BYTE* end, DWORD length, DWORD* timeCode,
                                               ULONGLONG* position) {
  return GopTimeCodeBackward(end, length, timeCode, position);
}

// Null outputs are passed on as they are, so CalcTotalFramesEntry has to allow for them.
ORV_API DWORD WINAPI CalcTotalFrames(const char* fileName, DWORD* videoFrames, DWORD* videoMilliseconds,
                                     DWORD* audioSamples, DWORD* audioMilliseconds) {
  return CalcTotalFramesEntry(fileName, videoFrames, videoMilliseconds, audioSamples, audioMilliseconds);
}

// The spelling of this name is part of the exported interface; correcting it would break clients
// that link to it.
ORV_API DWORD WINAPI SearchSeqenceHeader(const char* fileName, ULONGLONG* headerPosition,
                                         ULONGLONG* packPosition, ULONGLONG* pts) {
  return SearchSequenceHeaderEntry(fileName, headerPosition, packPosition, pts);
}

// The count is passed on without a range check.
ORV_API DWORD WINAPI ChangeTotalFrames(const char* fileName, DWORD frames) {
  return ChangeTotalFramesEntry(fileName, frames);
}
