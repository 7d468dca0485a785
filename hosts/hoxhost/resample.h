// Audio at the rate and channel count a standard takes, converted by
// libswresample.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hoxhost {

// Interleaved PCM of `bits` (8 unsigned or 16 signed) in `channels`
// channels at `rate` Hz as 16-bit PCM in `outChannels` channels at
// `outRate` Hz, of the same duration (the input's frames times outRate /
// rate, rounded to the nearest frame). One channel goes to both of two at
// full level. False with a message.
bool ResamplePcm(const std::vector<uint8_t>& in, int bits, int channels, int rate, int outChannels, int outRate,
                 std::vector<uint8_t>* out, std::string* error);

}  // namespace hoxhost
