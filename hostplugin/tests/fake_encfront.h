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
// The calls of `entry` so far.
typedef int (*FakeFrontCallCountFn)(const char* entry);
// Word `word` given to call `index` of `entry`.
typedef uintptr_t (*FakeFrontCallWordFn)(const char* entry, int index, int word);
// When call `index` of `entry` came, in nanoseconds of the monotonic clock.
typedef long long (*FakeFrontCallTimeFn)(const char* entry, int index);
}

inline constexpr const char* kFakeFrontSetAnswer = "FakeFrontSetAnswer";
inline constexpr const char* kFakeFrontCallCount = "FakeFrontCallCount";
inline constexpr const char* kFakeFrontCallWord = "FakeFrontCallWord";
inline constexpr const char* kFakeFrontCallTime = "FakeFrontCallTime";
// The session handle MPEGEncodeOpen answers by default.
inline constexpr uintptr_t kFakeFrontSession = 0x5E55;
