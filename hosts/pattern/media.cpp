/*
 * Reads Y4M video and WAV audio from disk and computes a test tone. Opening a video parses its
 * header line, then hops from one frame header to the next, noting where the samples begin, so
 * that a later read can seek straight to its frame. Reading in order takes the same path with a
 * remembered index. A WAV file is loaded whole and its chunks are walked, the format chunk having
 * to come before the samples it describes.
 */
#include "hosts/pattern/media.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>

namespace orv::media {

namespace {

// The largest picture side and frame rate a header may give: larger values
// are not pictures the hosts take, and keep the sizes far from overflow.
constexpr long kLargestSide = 16384;
constexpr long kLargestRate = 1000;

// A whole decimal number from 1 to max, nothing else.
bool PositiveNumber(const std::string& text, long max, int* out) {
  // Nine digits at most fit even a 32-bit long, so stol cannot throw for range. The digit check
  // refuses signs and tails such as "6x", which stol alone would accept.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const long v = std::stol(text);
  if (v < 1 || v > max) return false;
  *out = int(v);
  return true;
}

}  // namespace

// One reader opens one file: a second call finds the stream already open, which counts as a
// failure.
bool Y4mReader::Open(const std::string& path, std::string* error) {
  in_.open(path, std::ios::binary);
  if (!in_) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string header;
  std::getline(in_, header);
  if (header.rfind("YUV4MPEG2 ", 0) != 0) {
    *error = path + ": not a YUV4MPEG2 file";
    return false;
  }
  std::istringstream words(header.substr(10));
  std::string w;
  bool rate = false;
  while (words >> w) {
    switch (w[0]) {
      case 'W':
      case 'H':
        if (!PositiveNumber(w.substr(1), kLargestSide, w[0] == 'W' ? &width_ : &height_)) {
          *error = path + ": picture " + (w[0] == 'W' ? "width " : "height ") + w.substr(1) + " is not from 1 to " +
                   std::to_string(kLargestSide);
          return false;
        }
        break;
      case 'F': {
        const size_t colon = w.find(':');
        // "F25:1" splits into 25 and 1. The divisor is known to be at least 1 before the divisions
        // run, and they are done in double so that 30000:1001 stays 29.97.
        if (colon == std::string::npos || !PositiveNumber(w.substr(1, colon - 1), 1000000000, &rateNum_) ||
            !PositiveNumber(w.substr(colon + 1), 1000000000, &rateDen_) ||
            double(rateNum_) / rateDen_ < 1.0 / 1000 || double(rateNum_) / rateDen_ > kLargestRate) {
          *error = path + ": frame rate " + w.substr(1) + " is not a rate of pictures";
          return false;
        }
        rate = true;
        break;
      }
      case 'I':
        if (w.size() > 1 && (w[1] == 't' || w[1] == 'b' || w[1] == 'm')) interlace_ = w[1];
        break;
      case 'C':
        // 4:2:0 of 8-bit samples, whatever its chroma siting.
        if (w != "C420" && w != "C420jpeg" && w != "C420paldv" && w != "C420mpeg2") {
          *error = path + ": only 4:2:0 samples of 8 bits are read, not " + w.substr(1);
          return false;
        }
        break;
      default: break;
    }
  }
  if (width_ <= 0 || height_ <= 0) {
    *error = path + ": no picture size";
    return false;
  }
  if (!rate) {
    *error = path + ": no frame rate";
    return false;
  }
  // Every frame whose samples are all there.
  in_.seekg(0, std::ios::end);
  const std::streamoff size = in_.tellg();
  // getline dropped the newline, hence the + 1. With a header of 38 characters and 6 x 4 pictures,
  // the first "FRAME" line starts at 39, its samples at 45, and the next line at 45 + 36 = 81.
  in_.seekg(static_cast<std::streamoff>(header.size() + 1));
  const auto bytes = static_cast<std::streamoff>(FrameBytes());
  for (std::string line; std::getline(in_, line) && line.rfind("FRAME", 0) == 0;) {
    const std::streamoff at = in_.tellg();
    if (at + bytes > size) break;
    frames_.push_back(at);
    in_.seekg(at + bytes);
  }
  in_.clear();
  return true;
}

size_t Y4mReader::FrameBytes() const {
  // Odd sides round up: 5 x 3 has chroma planes of 3 x 2, so 15 + 2 * 6 = 27 bytes.
  const size_t cw = (width_ + 1) / 2, ch = (height_ + 1) / 2;
  return size_t(width_) * height_ + 2 * cw * ch;
}

bool Y4mReader::Read(int index, std::vector<uint8_t>* frame) {
  if (index < 0 || index >= FrameCount()) return false;
  frame->resize(FrameBytes());
  // A short read leaves the stream failed, and seekg would then do nothing.
  in_.clear();
  in_.seekg(frames_[size_t(index)]);
  in_.read(reinterpret_cast<char*>(frame->data()), static_cast<std::streamsize>(frame->size()));
  if (static_cast<size_t>(in_.gcount()) != frame->size()) return false;
  // Moves on only after a full read, so Next repeats a frame that failed.
  next_ = index + 1;
  return true;
}

bool ReadWavFile(const std::string& path, WavAudio* audio, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Neither helper checks bounds; the caller must know that the bytes are there.
  auto le32 = [&](size_t at) {
    return uint32_t(file[at]) | uint32_t(file[at + 1]) << 8 | uint32_t(file[at + 2]) << 16 | uint32_t(file[at + 3]) << 24;
  };
  auto le16 = [&](size_t at) { return uint16_t(file[at] | file[at + 1] << 8); };
  if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0) {
    *error = path + ": not a WAV file";
    return false;
  }
  bool format = false;
  for (size_t at = 12; at + 8 <= file.size();) {
    const uint32_t size = le32(at + 4);
    const size_t body = at + 8;
    // Compared with what is left rather than added to the position, so a huge size cannot wrap. A
    // chunk running past the end stops the walk.
    if (size > file.size() - body) break;
    if (std::memcmp(&file[at], "fmt ", 4) == 0 && size >= 16) {
      const uint16_t bits = le16(body + 14);
      if (le16(body) != 1 || (bits != 8 && bits != 16)) {
        *error = path + ": only 8- or 16-bit PCM is read";
        return false;
      }
      audio->channels = le16(body + 2);
      audio->rate = le32(body + 4);
      audio->bits = bits;
      // A data chunk met before any format chunk is skipped like an unknown one.
      format = true;
    } else if (std::memcmp(&file[at], "data", 4) == 0 && format) {
      if (audio->channels != 1 && audio->channels != 2) {
        *error = path + ": only one or two channels are read";
        return false;
      }
      const size_t frame = size_t(audio->bits / 8) * audio->channels;
      if (size < frame) {
        *error = path + ": no audio samples";
        return false;
      }
      // Cuts a trailing partial sample frame: 10 bytes of 16-bit stereo keep 10 / 4 * 4 = 8.
      audio->bytes.assign(file.begin() + body, file.begin() + body + size / frame * frame);
      return true;
    }
    // Chunks start at even offsets, so an odd size is followed by one padding byte.
    at = body + size + (size & 1);
  }
  *error = path + ": no PCM data";
  return false;
}

// The cast drops the fraction: index 11 at 44100 Hz gives 4095, not 4096. The rate must not be 0.
int16_t ToneSample(size_t index, uint32_t rate) {
  return static_cast<int16_t>(4096 * std::sin(2 * 3.14159265358979 * 1000 * double(index) / rate));
}

size_t ToneFrames(double seconds) { return static_cast<size_t>(seconds * kToneRate); }

// The phase comes from the absolute index, so consecutive blocks join without a click.
void ToneSamples(size_t first, size_t count, int16_t* out) {
  for (size_t i = 0; i < count; ++i) out[2 * i] = out[2 * i + 1] = ToneSample(first + i, kToneRate);
}

PcmAudio ToneAudio(double seconds) {
  PcmAudio a;
  a.rate = kToneRate;
  a.channels = kToneChannels;
  const size_t frames = ToneFrames(seconds);
  a.samples.resize(frames * 2);
  ToneSamples(0, frames, a.samples.data());
  return a;
}

}  // namespace orv::media
