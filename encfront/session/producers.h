// The producers: the feeding entry points run them on the client's thread.
// Each keeps video and audio in step, waits for a free input slot, converts
// the client's data into it and hands it to its worker.
#pragma once

#include "encfront/encfront.h"

namespace encfront {

struct EncodeSession;
struct ParamModel;

// A request into the video ring: 0, 4, 6, 64, 65, 66, 68, or the worker's
// sticky error.
DWORD DoFileEncVideoExecute(ParamModel& m, EncodeSession& s, DWORD request, EncodeFeedData& record);
// A request into the audio ring: 0, 4, 6, 64, 65, 67, 68, or the sticky
// error.
DWORD DoFileEncAudioExecute(ParamModel& m, EncodeSession& s, DWORD request, EncodeFeedData& record);

// The feeding entry points: 2, 7, 8, or the producer's answer.
EncodeErrorCode FeedEntry(ParamModel& m, EncodeSession& s, HANDLE handle, EncodeFeedData* record, DWORD request);

// MPEGEncodeAudioMakeSilent: 2, 4, 6 or 0.
EncodeErrorCode MakeSilentEntry(HANDLE handle, BYTE* buffer, DWORD* bytes, const DWORD* silence,
                                DWORD* samples);

}  // namespace encfront
