/*
 * Turns big-endian DVD linear PCM into 16-bit little-endian output, and scales such output or
 * copies one channel over both in place. Sizes are counted in output bytes, so LpcmInputBytes
 * tells how much input must be buffered before ConvertLpcm runs. Nothing is kept between calls:
 * each conversion has to start at the first of a pair of time slots.
 */
#include "filters/decoder/audio/pcm.h"

#include <cstring>

#include "win32/system.h"

namespace orv::audiodec {

namespace {

constexpr uint32_t kOutputRate = 48000;
constexpr uint32_t kOutputBits = 16;

inline int16_t ReadLe(const uint8_t* p) { return int16_t(uint16_t(p[0] | p[1] << 8)); }
inline void WriteLe(uint8_t* p, int v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// One time slot's first `take` samples, byte-swapped into the output.
inline void TakeSlot(const uint8_t* slot, uint8_t* out, uint32_t take) {
  for (uint32_t c = 0; c < take; ++c) {
    out[2 * c] = slot[2 * c + 1];
    out[2 * c + 1] = slot[2 * c];
  }
}

inline int Scaled(int sample, int gain) {
  // A sample of 20000 at gain 200 gives 40000, which is clamped to 32767; a plain cast to 16 bits
  // would wrap it to a negative value.
  const int v = MulDiv(sample, gain, kUnityGain);
  return v > INT16_MAX ? INT16_MAX : v < INT16_MIN ? INT16_MIN : v;
}

}  // namespace

uint32_t LpcmInputBytes(uint32_t n, const LpcmForm& f) {
  // For 4608 output bytes from six 24-bit channels at 96 kHz the steps give 13824, 20736 and
  // 41472. The product with the rate has to stay below 2^32, which limits n.
  return n * f.inputChannels / f.outputChannels * f.inputBits / kOutputBits * f.inputRate / kOutputRate;
}

void ConvertLpcm(const uint8_t* in, uint8_t* out, uint32_t n, const LpcmForm& f) {
  if (f.inputChannels <= 2 && f.inputBits == kOutputBits && f.inputRate == kOutputRate) {
    for (uint32_t i = 0; i + 1 < n; i += 2) {
      out[i] = in[i + 1];
      out[i + 1] = in[i];
    }
    return;
  }
  const uint32_t slotBytes = f.inputChannels * 2;
  // Six 24-bit channels: two slots hold 24 bytes of upper halves, followed by 12 extension bytes.
  const uint32_t extensionBytes = (f.inputBits - kOutputBits) * f.inputChannels * 2 / 8;
  const uint32_t take = f.outputChannels;
  const uint32_t samples = n / 2;
  uint32_t written = 0;
  while (written < samples) {
    TakeSlot(in, out + 2 * written, take);
    written += take;
    in += slotBytes;
    // At 96 kHz the second slot of the pair is stepped over unread, which halves the rate; at 48
    // kHz it is left out only when the output is already full.
    if (f.inputRate == kOutputRate && written < samples) {
      TakeSlot(in, out + 2 * written, take);
      written += take;
    }
    in += slotBytes;
    in += extensionBytes;
  }
}

void ApplyGainAndChannel(uint8_t* pcm, uint32_t n, int gain, uint32_t choice) {
  if (gain == 0) {
    std::memset(pcm, 0, n);
    return;
  }
  if (choice == kBothChannels) {
    for (uint32_t i = 0; i + 1 < n; i += 2) WriteLe(pcm + i, Scaled(ReadLe(pcm + i), gain));
    return;
  }
  const uint32_t from = choice == kLeftToBoth ? 0 : 2;
  for (uint32_t i = 0; i + 3 < n; i += 4) {
    // The source is read before the two writes, because one of them lands on it.
    const int v = gain == kUnityGain ? ReadLe(pcm + i + from) : Scaled(ReadLe(pcm + i + from), gain);
    WriteLe(pcm + i, v);
    WriteLe(pcm + i + 2, v);
  }
}

}  // namespace orv::audiodec
