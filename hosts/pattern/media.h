// Inputs of the host programs: Y4M video files (4:2:0 samples), WAV files
// of 8- or 16-bit PCM, and the 1 kHz test tone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace orv::media {

// A YUV4MPEG2 file of 4:2:0 samples, read by frame number or in order.
// Frames are tight planar 4:2:0: Y (width x height), then Cb and Cr
// ((width+1)/2 x (height+1)/2 each).
class Y4mReader {
 public:
  // Reads the header and finds every whole frame; false with a message
  // for a header without a picture size from 1 to 16384 or a frame rate
  // from 1/1000 to 1000 per second, and for samples other than 8-bit 4:2:0.
  bool Open(const std::string& path, std::string* error);

  int Width() const { return width_; }
  int Height() const { return height_; }
  // Frame rate rateNum / rateDen.
  int RateNum() const { return rateNum_; }
  int RateDen() const { return rateDen_; }
  // The header's interlace letter: 'p' progressive (also when not given),
  // 't' top field first, 'b' bottom field first, 'm' mixed.
  char Interlace() const { return interlace_; }
  int FrameCount() const { return int(frames_.size()); }
  size_t FrameBytes() const;

  // Frame `index`; false when there is no such frame.
  bool Read(int index, std::vector<uint8_t>* frame);
  // The frame after the one read last (the first at the start).
  bool Next(std::vector<uint8_t>* frame) { return Read(next_, frame); }

 private:
  std::ifstream in_;
  int width_ = 0, height_ = 0, rateNum_ = 0, rateDen_ = 1;
  char interlace_ = 'p';
  std::vector<std::streamoff> frames_;  // where each frame's samples begin
  int next_ = 0;
};

// PCM of a WAV file, interleaved, as the file holds it (8-bit unsigned or
// 16-bit signed little-endian).
struct WavAudio {
  uint32_t rate = 0;
  uint16_t channels = 0;
  uint16_t bits = 0;
  std::vector<uint8_t> bytes;
};
// A WAV file of 8- or 16-bit PCM in one or two channels (chunks other than
// "fmt " and "data" skipped), with at least one sample frame; false with a
// message.
bool ReadWavFile(const std::string& path, WavAudio* audio, std::string* error);

// 16-bit PCM, interleaved.
struct PcmAudio {
  uint32_t rate = 0;
  uint16_t channels = 0;
  std::vector<int16_t> samples;
};
// The tone's rate and channels.
inline constexpr uint32_t kToneRate = 44100;
inline constexpr uint16_t kToneChannels = 2;
// Sample frame `index` of a 1 kHz tone at `rate` Hz, an eighth of full scale.
int16_t ToneSample(size_t index, uint32_t rate);
// Sample frames of the tone for the given seconds.
size_t ToneFrames(double seconds);
// Sample frames first .. first + count - 1 of the tone, both channels
// interleaved into out (2 x count values).
void ToneSamples(size_t first, size_t count, int16_t* out);
// The tone in both channels at kToneRate for the given seconds.
PcmAudio ToneAudio(double seconds);

}  // namespace orv::media
