#include "audio_es.h"

#include <algorithm>
#include <cstring>

#include "common/mpeg_audio_header.h"

namespace qzs {

bool ParseAudioHeader(const uint8_t* p, AudioHeader& h) {
  // 12 sync bits, then ID 1 (ISO/IEC 11172-3), Layer I, II or III, a bit
  // rate of the table and a sampling frequency that is not reserved.
  orv::MpegAudioHeader header;
  if (!orv::ParseMpegAudioHeader(p, &header) || header.id != 1 || header.layerBits == 0 ||
      header.bitRateIndex == orv::kFreeFormatIndex || header.bitRateIndex == orv::kForbiddenBitRateIndex ||
      header.samplingIndex == orv::kReservedSamplingIndex)
    return false;
  h.layer = 4 - header.layerBits;
  h.bitRate = orv::MpegAudioBitRateKbps(header.layerBits, header.bitRateIndex) * 1000;
  h.frequencyIndex = header.samplingIndex;
  h.sampleRate = orv::MpegAudioSamplingRate(header.samplingIndex);
  h.samples = orv::MpegAudioFrameSamples(header.layerBits);
  h.frameBytes = orv::MpegAudioFrameBytes(header);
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
