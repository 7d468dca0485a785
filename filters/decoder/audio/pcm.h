// The PCM steps of the audio decoding engine: DVD linear PCM to 16-bit
// little-endian PCM, and the output gain and channel choice.
#pragma once

#include <cstdint>

namespace orv::audiodec {

// The established form of a linear PCM stream.
struct LpcmForm {
  uint32_t inputChannels;   // 1 to 8
  uint32_t outputChannels;  // 1 for a mono input, else 2
  uint32_t inputBits;       // 16, 20 or 24
  uint32_t inputRate;       // 48000 or 96000
};

// The input bytes that n output bytes take:
// n x input channels / output channels x input bits / 16 x input rate / 48000,
// left to right in unsigned integers.
uint32_t LpcmInputBytes(uint32_t n, const LpcmForm& form);

// Writes n output bytes (16-bit little-endian) from the big-endian linear
// PCM at `in`, which holds at least LpcmInputBytes(n) bytes. Up to two
// channels of 16-bit 48 kHz input are byte-swapped; otherwise each time
// slot gives its first output-channels samples (the others are passed
// over), 96 kHz keeps every other time slot (no filter), and 20- and 24-bit
// input keeps the upper 16 bits of each sample, passing over the extension
// bytes that follow each pair of time slots.
void ConvertLpcm(const uint8_t* in, uint8_t* out, uint32_t n, const LpcmForm& form);

// Output channel choices.
enum OutputChannelChoice : uint32_t { kBothChannels = 0, kLeftToBoth = 1, kRightToBoth = 2 };
inline constexpr int kUnityGain = 100;
inline constexpr int kMaximumGain = 300;

// Applies the gain (percent, 0 to 300) and the channel choice to n bytes of
// 16-bit PCM (stereo pairs for choices 1 and 2). Each product is rounded to
// the nearest integer (halves away from zero) and saturates to 16 bits.
void ApplyGainAndChannel(uint8_t* pcm, uint32_t n, int gain, uint32_t choice);

}  // namespace orv::audiodec
