// The scriptable stand-in of HoxMPEG.dll that the reader and forward tests
// place beside copies of the plug-in under the playback module's file name.
// Its readers serve made-up pictures and audio by script; its playing and
// still-display calls record the words they were given and answer a
// scripted value. Its script functions are bound by name.
#pragma once

#include <cstdint>

extern "C" {
// Pictures of width x height at `bits` per pixel: frames up to `last` are
// served (1), the `endFrames` frames after it get picture `last` again with
// the end answer (2), later frames nothing (0). A negative `last`: no frame
// can be decoded. Each picture's pixel bytes all hold its frame number's
// low byte, its first four its whole frame number.
typedef void (*FakeHoxSetVideoFn)(int32_t width, int32_t height, int32_t bits, int32_t last, int32_t endFrames);
// Audio of `channels` x `bits` at `rate`, `samples` sample frames long:
// requests within it are served (1, bytes 0x55), requests that reach past it
// by at most `endSamples` get the end answer (2, zeros after the audio),
// later ones nothing (0), as do requests above 0x100000 bytes.
typedef void (*FakeHoxSetAudioFn)(int32_t channels, int32_t rate, int32_t bits, uint32_t samples, uint32_t endSamples);
// The answer of every playing and still-display call from now on.
typedef void (*FakeHoxSetAnswerFn)(uintptr_t answer);
// The latest playing or display call: its name copied to `name` (at most
// `size` bytes with the terminator) and its words; false before any.
typedef bool (*FakeHoxLastCallFn)(char* name, int size, uintptr_t words[3]);
// Reading calls that reached the fake so far.
typedef int (*FakeHoxReadCountFn)();
}

inline constexpr const char* kFakeHoxSetVideo = "FakeHoxSetVideo";
inline constexpr const char* kFakeHoxSetAudio = "FakeHoxSetAudio";
inline constexpr const char* kFakeHoxSetAnswer = "FakeHoxSetAnswer";
inline constexpr const char* kFakeHoxLastCall = "FakeHoxLastCall";
inline constexpr const char* kFakeHoxReadCount = "FakeHoxReadCount";
// The fill of the audio the fake serves.
inline constexpr uint8_t kFakeHoxAudioByte = 0x55;
