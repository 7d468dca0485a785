// What the multiplexers' fuzz targets do with one input: the first three
// bytes choose the flavour (system or program stream, pack size, variable
// rate, whether the other stream is open), the run lengths and the output
// room; the rest is elementary stream data, fed in those runs to one
// instance and flushed. Every answer and every output length is checked
// against what the entry points promise; a broken promise aborts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "muxer.h"

namespace qzs::fuzz {

inline void Require(bool condition) {
  if (!condition) std::abort();
}

inline void FeedStream(int stream, const uint8_t* data, size_t size) {
  if (size < 3) return;
  const uint8_t flags = data[0];
  uint32_t lcg = data[1] | 0x100u;
  const uint32_t capacity = (data[2] & 1) ? 64 * 1024 : 1 << 20;
  data += 3;
  size -= 3;

  Muxer mux((flags & 1) != 0);
  const bool both = (flags & 8) != 0;
  int opened[kStreamCount] = {-1, -1};
  if (stream == kVideo || both) opened[kVideo] = mux.OpenStream(QZS_STREAM_VIDEO);
  if (stream == kAudio || both) opened[kAudio] = mux.OpenStream(QZS_STREAM_AUDIO);
  const SystemVideoFormat video{352, 240, 4, 1150000};
  const SystemAudioFormat audio{(flags >> 4) % 3 + 1u, (flags >> 6) % 3u, 224000, 0};
  if (opened[kVideo] >= 0) Require(mux.SetFormat(kVideo, &video) == QZS_OK);
  if (opened[kAudio] >= 0) Require(mux.SetFormat(kAudio, &audio) == QZS_OK);
  const DWORD pack = (flags & 2) ? 2324 : 2048;
  const SystemParamSet set{2457600, pack, 1, 0, (flags & 4) ? 1u : 0u, 4915200, {}};
  Require(mux.SetParam(set) == QZS_OK);
  SystemBeginWord word = flags & 0x30;
  Require(mux.Begin(&word) == QZS_OK);

  std::vector<uint8_t> out(capacity);
  size_t at = 0;
  while (at < size) {
    lcg = lcg * 1103515245u + 12345u;
    const size_t run = std::min<size_t>(size - at, (lcg >> 16) % 4097);
    uint32_t written = 0;
    LONG r = mux.Encode(stream, data + at, uint32_t(run), out.data(), capacity, written);
    Require(written <= capacity && written % pack == 0);
    if (r == QZS_VIDEO_NOT_TAKEN || r == QZS_AUDIO_NOT_TAKEN) {
      Require(written == 0 && r == (stream == kVideo ? QZS_VIDEO_NOT_TAKEN : QZS_AUDIO_NOT_TAKEN));
      break;  // the room of later calls stays as small
    }
    Require(r == QZS_OK || r == QZS_PAUSE_AUDIO || r == QZS_PAUSE_VIDEO || r == QZS_STREAM_ERROR);
    if (r == QZS_STREAM_ERROR) Require(written == 0);
    at += run;
  }
  static std::vector<uint8_t> last(4 << 20);
  uint32_t written = 0;
  const LONG r = mux.Flush(last.data(), uint32_t(last.size()), written);
  Require((r == QZS_OK || r == QZS_STREAM_ERROR) && written % pack == 0 && written <= last.size());
  if (r == QZS_OK && written > 0) {
    // The last pack ends with the end code.
    Require(last[written - 4] == 0 && last[written - 3] == 0 && last[written - 2] == 1 && last[written - 1] == 0xB9);
  }
}

}  // namespace qzs::fuzz
