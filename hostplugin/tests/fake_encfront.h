// The scriptable stand-in of EncFront.dll that the plug-in's tests place
// beside copies of the plug-in under the front end's file name. It exports
// the front end's names that the plug-in imports, records every call with
// the words it was given and the time it came, and answers by script:
// each entry answers its default until a test sets another answer for a
// number of calls. Its script functions are bound by name.
#pragma once

#include <cstdint>

extern "C" {
// The answer of `entry` for its next `times` calls (-1: every call from
// now on), then its default again.
typedef void (*FakeFrontSetAnswerFn)(const char* entry, long answer, int times);
// The same, after `after` further calls that answer their default.
typedef void (*FakeFrontSetAnswerAfterFn)(const char* entry, long answer, int after, int times);
// The calls of `entry` so far.
typedef int (*FakeFrontCallCountFn)(const char* entry);
// Word `word` given to call `index` of `entry`.
typedef uintptr_t (*FakeFrontCallWordFn)(const char* entry, int index, int word);
// When call `index` of `entry` came, in nanoseconds of the monotonic clock.
typedef long long (*FakeFrontCallTimeFn)(const char* entry, int index);
// The bytes handed to call `index` of `entry` (the coded data of the
// transcode calls): their count, copied to `out` as far as `capacity` allows.
typedef long (*FakeFrontCallBytesFn)(const char* entry, int index, unsigned char* out, long capacity);
}

inline constexpr const char* kFakeFrontSetAnswer = "FakeFrontSetAnswer";
inline constexpr const char* kFakeFrontSetAnswerAfter = "FakeFrontSetAnswerAfter";
inline constexpr const char* kFakeFrontCallCount = "FakeFrontCallCount";
inline constexpr const char* kFakeFrontCallWord = "FakeFrontCallWord";
inline constexpr const char* kFakeFrontCallTime = "FakeFrontCallTime";
inline constexpr const char* kFakeFrontCallBytes = "FakeFrontCallBytes";
// The coded-data calls: MPEGFileTransCode{Video,Audio}{,Flush,Stop} record
// {count, byte count} and the bytes, and when taken call back their
// message (ID_MPEG_TRANSVIDEO ... ID_MPEG_TRANSAUDIO_STOP) with the count
// as the block's units; the ReStart calls record {}. MPEGEncodeVideoSkipFrame
// records {width, height, capacity, temporal reference, vbv_delay} and
// writes a picture of kFakeSkipPictureBytes bytes: a B-picture header with
// that temporal reference and vbv_delay, then bytes 0x5A; a capacity below
// it answers ENC_INTERNAL.
inline constexpr unsigned kFakeSkipPictureBytes = 16;
// The session: MPEGEncodeBegin calls back ID_MPEG_BEGIN, each picture or
// PCM chunk taken is called back as coded at once (1000 bytes), the
// flushes with their flush messages (the system flush after the audio
// flush of a system session) and MPEGEncodeEnd with ID_MPEG_END. The
// status of a callback is the scripted answer of the pseudo entry named by
// its message ("ID_MPEG_BEGIN", "ID_MPEG_FILEENCVIDEO", "ID_MPEG_END",
// ...), 0 by default (1 for an END after a stop). MPEGEncodeBegin writes
// back an audio input chunk of kFakeFrontChunkSamples sample frames.
inline constexpr unsigned kFakeFrontChunkSamples = 1152;
// The words recorded for MPEGEncodeSetParam: the record's fields.
enum FakeParamWord : int {
  PW_VERSION, PW_STREAM_MODE, PW_BIT_RATE, PW_PICTURE_RATE, PW_MC_MODE, PW_SEARCH_RANGE, PW_PRE_FILTER,
  PW_RESIZE_CODE, PW_FIELD_PREDICTION, PW_BIT_RATE_MODE, PW_SCENE_CHANGE, PW_YUV_MODE, PW_TOP_FIELD_FIRST,
  PW_PROGRESSIVE, PW_AUDIO_RATE_INDEX, PW_CHANNELS, PW_FREQUENCY, PW_SYSTEM_RATE, PW_PACK_SIZE
};
// Words of the other calls: MPEGEncodeConfigure {mode, stream flags, rate,
// rate scale, pictures}; MPEGEncodeSetStandard {standard}; MPEGEncodeBegin
// {mode, stream flags, hand-off time-out, name length}; MPEGFileEncodeVideo
// {biWidth, biClrUsed}; MPEGFileEncodeAudio {bytes, first byte};
// MPEGEncodeEnd {stop}.
// The session handle MPEGEncodeOpen answers by default.
inline constexpr uintptr_t kFakeFrontSession = 0x5E55;
