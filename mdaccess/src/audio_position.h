// Audio positioning of an audio slot by sample number: the frame that holds
// a sample is found (by time stamps in program streams, by the byte rate in
// elementary streams), the coded-audio buffer is filled from its header on,
// and gaps in the audio stamps are kept as silence frames to insert.
#pragma once

#include <cstdint>

#include "mdaccess/src/slots.h"

namespace md {

// PositionAudio's and FillAudio's answers (besides the codes of TimeSearch
// and ReadAt they pass through).
enum AudioPositionResult : int32_t {
  kAudioPositioned = 0,
  kAudioEndOfData = 1,
  kAudioUnsupported = 5,
  // A program stream's sample lies after the last audio stamp by more than
  // the positioning's window: beyond the end of the audio.
  kAudioBeyondEnd = 9,
  kAudioFailed = -1,
};

// ResyncDecodedAudio's answers.
enum AudioResyncResult : int32_t { kResyncFailed = 0, kResynced = 1, kResyncAtEnd = 2 };

// Positions the slot at the frame holding `first` and buffers the frames up
// to first + count - 1 (fewer at the end): *frameStart is that frame's first
// sample. Also learns the start stamps of the file's video and audio.
int PositionAudio(uint32_t first, uint32_t count, uint32_t* frameStart, MdAudioSlot* slot);

// Buffers the frames of `count` more samples than the work buffer holds.
int FillAudio(uint32_t count, MdAudioSlot* slot);
// Buffers at least one more frame's bytes: kAudioPositioned, or kAudioEndOfData.
int FillAudioFrame(MdAudioSlot* slot);

// Reads the header at the coded buffer's read offset: true for Layer I or II
// at a known sampling frequency (the slot's frame facts set, KxAudio told
// the PCM format).
bool ReadAudioFormat(MdAudioSlot* slot);

// Moves *position to the first of three frame headers in a row, each at the
// end of the one before (sync bits tested as KxAudio tests them, each
// frame's own length with its layer's padding slot), searched within one
// frame's worth of bytes from *position: true when found.
bool ResyncAudio(MdAudioSlot* slot, uint64_t* position);

// After a frame that does not decode: skips to the next frame header and
// writes silence for the frames skipped into `pcm` (at most `room` bytes,
// *written the bytes written).
int ResyncDecodedAudio(MdAudioSlot* slot, uint8_t* pcm, uint32_t room, uint32_t* written);

// Opens the file in a slot just taken and positions it at sample 0 with the
// format read and the decoding run begun: kAudioPositioned, the code of that
// first positioning, or kAudioFailed.
int OpenAudioSlot(MdAudioSlot* slot, const char* fileName);

// Lets an audio slot go: the decoding run ended, the memory freed, the file
// closed.
void EndAudioSlot(MdAudioSlot* slot);

}  // namespace md
