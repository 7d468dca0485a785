#include "audio_es.h"

#include <algorithm>
#include <cstring>

namespace qzs {

namespace {

// kbit/s by layer (1..3) and bit-rate index (1..14), ISO/IEC 11172-3.
constexpr uint32_t kBitRates[3][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
};
constexpr uint32_t kSampleRates[3] = {44100, 48000, 32000};
constexpr uint32_t kFreeFormat = 0, kReservedBitRate = 15, kReservedFrequency = 3;
constexpr uint32_t kLayer1Samples = 384, kLayer23Samples = 1152;
constexpr uint32_t kLayer1SlotBytes = 4;

}  // namespace

bool ParseAudioHeader(const uint8_t* p, AudioHeader& h) {
  // 12 sync bits, then ID 1 (ISO/IEC 11172-3).
  if (p[0] != 0xFF || (p[1] & 0xF8) != 0xF8) return false;
  uint32_t layerBits = (p[1] >> 1) & 3;
  if (layerBits == 0) return false;
  uint32_t rateIndex = p[2] >> 4;
  uint32_t frequencyIndex = (p[2] >> 2) & 3;
  if (rateIndex == kFreeFormat || rateIndex == kReservedBitRate || frequencyIndex == kReservedFrequency)
    return false;
  uint32_t padding = (p[2] >> 1) & 1;
  h.layer = 4 - layerBits;
  h.bitRate = kBitRates[h.layer - 1][rateIndex] * 1000;
  h.frequencyIndex = frequencyIndex;
  h.sampleRate = kSampleRates[frequencyIndex];
  if (h.layer == 1) {
    h.samples = kLayer1Samples;
    h.frameBytes = (12 * h.bitRate / h.sampleRate + padding) * kLayer1SlotBytes;
  } else {
    h.samples = kLayer23Samples;
    h.frameBytes = 144 * h.bitRate / h.sampleRate + padding;
  }
  return true;
}

bool AudioEs::Matches(const uint8_t* p, AudioHeader& h) const {
  return ParseAudioHeader(p, h) && h.layer == layer_ && h.frequencyIndex == frequency_;
}

bool AudioEs::Take(StreamBuffer& sb, const uint8_t* data, size_t n) {
  if (n == 0) return true;
  if (!synced_) {
    // The first header that matches the format, across the tail of the last
    // run and this one.
    const size_t total = carry_.Size() + n;
    size_t found = SIZE_MAX;
    for (size_t k = 0; k + 3 < total; ++k) {
      if (carry_.At(k, data) != 0xFF) continue;
      const uint8_t head[4] = {carry_.At(k, data), carry_.At(k + 1, data), carry_.At(k + 2, data),
                               carry_.At(k + 3, data)};
      AudioHeader h;
      if (Matches(head, h)) {
        found = k;
        break;
      }
    }
    if (!carry_.Settle(found, data, n, sb)) return true;
    synced_ = true;
    nextFrame_ = sb.Base();
  } else {
    sb.Append(data, n);
  }
  return ParseFrames(sb);
}

bool AudioEs::ParseFrames(StreamBuffer& sb) {
  while (nextFrame_ + 4 <= sb.End()) {
    AudioHeader h;
    if (!Matches(sb.At(nextFrame_), h)) return false;
    sampleRate_ = h.sampleRate;
    samples_ = h.samples;
    AccessUnit u;
    u.start = u.stampAt = nextFrame_;
    u.dts = u.pts = FloorDiv(static_cast<int64_t>(frames_) * samples_ * kTicks90PerSecond, sampleRate_);
    u.ptsKnown = true;
    sb.AddUnit(u);
    sb.covered = u.dts;
    ++frames_;
    nextFrame_ += h.frameBytes;
  }
  // The bytes of the last frame found are writable; the next frame's start
  // waits for its header.
  if (sb.UnitCount() > 0) sb.sendLimit = std::min(sb.End(), nextFrame_);
  return true;
}

void AudioEs::Finish(StreamBuffer& sb) {
  if (synced_ && sb.UnitCount() == 0 && sb.End() > sb.Base()) {
    // A header cut short: one unit carries its bytes.
    AccessUnit u;
    u.start = u.stampAt = sb.Base();
    u.ptsKnown = true;
    sb.AddUnit(u);
  }
  sb.complete = true;
  sb.sendLimit = sb.End();
}

}  // namespace qzs
