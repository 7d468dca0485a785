// What a slot's file is: an MPEG-1 or MPEG-2 program stream (and its pack
// kind) or an elementary stream that the slot can read.
#pragma once

#include <cstdint>

#include "mdaccess/src/slots.h"

namespace md {

inline constexpr uint32_t kProbeBytes = 0x20000;
// How far a program stream is searched for its first packet of the slot's
// stream.
inline constexpr uint32_t kProbeSearchBytes = 0x200000;

// Reads the first 0x20000 bytes of the slot's file (into the video slot's
// ring or the audio slot's coded buffer) and decides: nonzero when the slot
// can read the file. Sets the slot's stream kind and, for a video program
// stream, its pack kind.
// - A program stream (a valid pack header, or a valid packet of the first
//   audio or video stream) opens a video slot when it has a pack header
//   and a packet of the first video stream, an audio slot when it has a
//   packet of the first audio stream, within its first 0x200000 bytes.
// - A video elementary stream is one that VideoOpen of the slot's decoder
//   copy accepts (the sequence info filled; the decoder closed again).
// - An audio elementary stream is one with a run of Layer I or II frame
//   headers (HoldsAudioFrames).
int ProbeStreamType(bool isAudio, MdVideoSlot* video, MdAudioSlot* audio);

// True when some offset starts a run of frame headers that the audio
// decoder reads (ID 1, Layer I or II, a bit rate and sampling frequency of
// the tables; no free format), each at the end of the one before, all of one
// layer and sampling frequency: four of them, or, in bytes that are a whole
// file, every frame up to its end (the last frame ending at most 3 bytes
// before it).
bool HoldsAudioFrames(const uint8_t* bytes, uint32_t count, bool wholeFile);

}  // namespace md
