// The front end's calls into the bound audio library. Every call checks
// that a library is bound.
#pragma once

#include "params/model.h"

namespace encfront {

// The library's defaults for the model's audio input and output formats,
// through a temporary encoder: 21 when it cannot be opened or closed, else
// the library's answer.
DWORD AudioGetDefaultParamTemp(ParamModel& m, AudioParamSet* block);
// The library's check of formats and parameters: 0, or 4 for any refusal
// or failure.
DWORD AudioQueryTemp(const PCMWAVEFORMAT& input, const PCMWAVEFORMAT& output,
                     const AudioParamSet& block);

// One chunk of the audio worker: PCM in, the output position and its
// room, the bytes coding gave.
struct AudioJob {
  const BYTE* data;
  DWORD bytes;
  BYTE* output;
  DWORD capacity;
  DWORD produced;  // out
};

// Opens, checks, sets and begins the library for the client's PCM format
// and the model's audio set and output: 0, 21, 22 or 3.
DWORD AudioEncodeOpenAll(const ParamModel& model, const PCMWAVEFORMAT& input);
// Copies a client's PCM into a slot through the library (or the built-in
// copy): the library's answer; *placed the bytes placed.
DWORD AudioPreEncode(const void* source, DWORD bytes, BYTE* destination, DWORD* placed);
// Codes one chunk: 0, 20 (output below the frame minimum) or 23.
DWORD AudioEncode(AudioJob& job);
// Codes the library's tail: 0, 20 or 23.
DWORD AudioEncodeFlush(AudioJob& job);
// Ends and closes the session's library.
DWORD AudioEncodeCloseAll();
// Whether the session's library has coded.
bool AudioLibraryCoded();

// The 11 words of a Layer II header record: layer, bit-rate index,
// sampling-frequency index, mode, mode extension, two 0 words, private,
// copyright, original, 0.
struct SilenceHeader {
  DWORD word[11];
};
// Codes silent 8-bit PCM of the duration through a temporary encoder into
// destination: 1, with *bytes (capacity in) the bytes produced, or 0.
int MakeSilentFrames(BYTE* destination, DWORD* bytes, const SilenceHeader& header, DWORD milliseconds);
// The Layer II frames of coded bytes: headers like the first one, padding
// aside.
DWORD CountWholeFrames(const BYTE* data, DWORD bytes);
// Silence of `samples` sample frames: 0 with *bytes and *samples the coded
// bytes and the samples of the whole frames produced, or 6.
DWORD MakeSilentMPEGAudio(BYTE* destination, DWORD* bytes, const SilenceHeader& header, DWORD* samples);

}  // namespace encfront
