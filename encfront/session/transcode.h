// The calls of sessions that take coded data: the client-driven
// multiplexing of a coded-data session (its buffers and its two entry
// points), the restarts by which a Keepcut session goes back from copied
// pieces to coding, and the picture of skipped macroblocks.
#pragma once

#include "encfront/encfront.h"

namespace encfront {

struct EncodeSession;
struct ParamModel;

// The multiplexer's begin word and output buffer of a coded-data session,
// from the system set and the coded inputs' chunks (bytes; 0 without that
// input): 0, 3, or 22 when the video rate exceeds the system rate.
DWORD AllocSystemBuffers(ParamModel& m, EncodeSession& s, DWORD videoChunkBytes, DWORD audioChunkBytes);
// The begin word a coded-data session gives the multiplexer: twice the
// longest time one pack of a chunk takes, when that is below 2 s, else 0
// (the multiplexer's own choice).
DWORD CodedStartDelay(DWORD packSize, DWORD videoRate, DWORD videoChunkBytes, DWORD audioKbps,
                      DWORD audioChunkBytes, DWORD* longestMs);
void FreeSystemBuffers(EncodeSession& s);

// One multiplexing step of a coded-data session (40 or 43): the
// multiplexer's status, or 6 for another request.
DWORD DoFileEncSystemExecute(EncodeSession& s, DWORD request, SystemFeedRecord& record);

// MPEGFileEncodeSystem and MPEGFileEncodeSystemFlush: 2, 4, 7, 8, or the
// step's status.
EncodeErrorCode SystemFeedEntry(ParamModel& m, EncodeSession& s, HANDLE handle, SystemFeedRecord* record,
                                DWORD request);
// MPEGFileTransCodeVideoReStart and MPEGFileTransCodeAudioReStart: 2, 7, 8,
// or the restart's result.
EncodeErrorCode VideoReStartEntry(ParamModel& m, EncodeSession& s, HANDLE handle);
EncodeErrorCode AudioReStartEntry(ParamModel& m, EncodeSession& s, HANDLE handle);
// MPEGEncodeVideoSkipFrame: 2, 4, or 0 / 6.
EncodeErrorCode SkipFrameEntry(HANDLE handle, VideoSkipFrameRecord* record);

}  // namespace encfront
