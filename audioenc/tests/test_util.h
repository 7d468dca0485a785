// Helpers of the audio encoder's tests: the library bound by name, PCM
// generation, running the peers, reading frame headers.
#pragma once


#include <cstring>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "audioenc/audioenc.h"
#include "win32/win32.h"

namespace audiotest {

// The library's entry points, bound by name from Qz2Audio.dll beside the
// test program, as the programs that use it bind them.
struct Library {
  HMODULE module = nullptr;
  PFN_MPAudioEncodeOpen Open;
  PFN_MPAudioEncodeClose Close;
  PFN_MPAudioEncodeQuery Query;
  PFN_MPAudioEncodeGetCaps GetCaps;
  PFN_MPAudioEncodeStatus Status;
  PFN_MPAudioEncodeSetParam SetParam;
  PFN_MPAudioEncodeGetParam GetParam;
  PFN_MPAudioEncodeBegin Begin;
  PFN_MPAudioEncode Encode;
  PFN_MPAudioEncodeEnd End;
  PFN_MPAudioExpandBit ExpandBit;
  PFN_MPAudioConvFreq ConvFreq;

  Library() {
    module = LoadLibraryA("Qz2Audio.dll");
    if (!module) throw std::runtime_error("cannot load Qz2Audio.dll, error " + std::to_string(GetLastError()));
    // Resolves one export into the member given, with the cast type deduced from that member. A
    // missing name throws, so tests can call any pointer without a null check.
    auto bind = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(reinterpret_cast<void*>(GetProcAddress(module, name)));
      if (!fn) throw std::runtime_error(std::string("missing export ") + name);
    };
    bind(Open, "MPAudioEncodeOpen");
    bind(Close, "MPAudioEncodeClose");
    bind(Query, "MPAudioEncodeQuery");
    bind(GetCaps, "MPAudioEncodeGetCaps");
    bind(Status, "MPAudioEncodeStatus");
    bind(SetParam, "MPAudioEncodeSetParam");
    bind(GetParam, "MPAudioEncodeGetParam");
    bind(Begin, "MPAudioEncodeBegin");
    bind(Encode, "MPAudioEncode");
    bind(End, "MPAudioEncodeEnd");
    bind(ExpandBit, "MPAudioExpandBit");
    bind(ConvFreq, "MPAudioConvFreq");
  }
  ~Library() {
    if (module) FreeLibrary(module);
  }
};

// Fields not set here stay zero through the value initialisation.
inline MPAudioParam Param(LONG bitRateIndex, LONG sf, LONG mode, LONG crc = 0, LONG ext = 0) {
  MPAudioParam p{};
  p.layer = 2;
  p.id = 1;
  p.bitRateIndex = bitRateIndex;
  p.samplingFrequency = sf;
  p.mode = mode;
  p.modeExtension = ext;
  p.errorProtection = crc;
  return p;
}

// Interleaved 16-bit PCM of a sine per channel (frequencies in Hz).
inline std::vector<int16_t> Sine(int rate, int channels, double seconds, std::vector<double> freq,
                                 double amplitude = 0.5) {
  // A fractional sample count is cut off. The count is per channel: 60 s at 48000 Hz gives
  // 2880000, so a stereo buffer holds 5760000 values.
  size_t n = static_cast<size_t>(rate * seconds);
  std::vector<int16_t> pcm(n * channels);
  // Frequencies repeat when there are fewer than channels, so one entry serves them all, but the
  // list must not be empty. Amplitude is a fraction of full scale: 0.5 peaks at 16384, and values
  // above 1 would leave the 16-bit range.
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < channels; ++c)
      pcm[i * channels + c] = static_cast<int16_t>(
          std::lround(32767.0 * amplitude * std::sin(2.0 * M_PI * freq[c % freq.size()] * i / rate)));
  return pcm;
}

// Codes PCM (padded with silence to whole frames); returns the stream and
// the length of each frame.
inline std::vector<uint8_t> EncodeAll(Library& lib, MPAudioParam p, const std::vector<int16_t>& pcm, int channels,
                                      std::vector<uint32_t>* lengths = nullptr) {
  HMPAUDIO h = lib.Open();
  if (!h) throw std::runtime_error("open failed");
  if (lib.SetParam(h, &p) != 0) throw std::runtime_error("set param failed");
  if (lib.Begin(h) != 0) throw std::runtime_error("begin failed");
  std::vector<uint8_t> out;
  // Rounds up to whole frames of 1152 samples per channel: 3000 samples give 4151 / 1152 = 3
  // frames, the last ending in 456 silent samples. Empty input gives no frames and an empty
  // stream.
  size_t frames = (pcm.size() / channels + 1151) / 1152;
  std::vector<int16_t> frame(1152 * channels);
  // The largest Layer II frame in the tables of ParseFrames is 384 kbit/s at 32 kHz, 1728 bytes
  // plus one of padding, so it fits.
  std::vector<uint8_t> buf(2000);
  for (size_t f = 0; f < frames; ++f) {
    // The buffer is reused, so without clearing it a short last frame would end in samples of the
    // frame before.
    std::fill(frame.begin(), frame.end(), 0);
    size_t from = f * 1152 * channels;
    for (size_t i = 0; i < frame.size() && from + i < pcm.size(); ++i) frame[i] = pcm[from + i];
    MPAudioFrameIO io{frame.data(), static_cast<DWORD>(frame.size() * 2), buf.data(), static_cast<DWORD>(buf.size())};
    if (lib.Encode(h, &io) != 0) throw std::runtime_error("encode failed");
    out.insert(out.end(), buf.begin(), buf.begin() + io.outputBytes);
    // Lengths are appended; entries the caller already had stay in place.
    if (lengths) lengths->push_back(io.outputBytes);
  }
  lib.End(h);
  lib.Close(h);
  return out;
}

// Holds the raw header codes, not kbit/s or Hz; offset is the byte position of the frame's first
// sync byte in the stream.
struct FrameHeader {
  int protection, bitRateIndex, sf, padding, mode, modeExtension;
  size_t offset;
};

// Walks the frames of a Layer II stream by their headers.
inline std::vector<FrameHeader> ParseFrames(const std::vector<uint8_t>& s) {
  static const int kKbps[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
  static const int kHz[3] = {44100, 48000, 32000};
  std::vector<FrameHeader> frames;
  size_t at = 0;
  while (at + 4 <= s.size()) {
    // The sync word is twelve set bits: the whole first byte and the high half of the second.
    // Anything else ends the walk, and the frames found so far are returned.
    if (s[at] != 0xFF || (s[at + 1] & 0xF0) != 0xF0) break;
    FrameHeader h;
    // The header bit is inverted: 0 means a CRC follows, so protection becomes 1 for such frames.
    h.protection = !(s[at + 1] & 1);
    h.bitRateIndex = s[at + 2] >> 4;
    h.sf = (s[at + 2] >> 2) & 3;
    h.padding = (s[at + 2] >> 1) & 1;
    h.mode = s[at + 3] >> 6;
    h.modeExtension = (s[at + 3] >> 4) & 3;
    h.offset = at;
    // Rejects the codes without a usable table entry, rates 0 and 15 and frequency 3, before they
    // index the tables or give a step of no length.
    if (h.bitRateIndex < 1 || h.bitRateIndex > 14 || h.sf > 2) break;
    frames.push_back(h);
    // Multiplying before dividing keeps the fraction until the final truncation: 192 kbit/s at
    // 44100 Hz gives 27648000 / 44100 = 626 bytes, or 627 with padding. Only the four header bytes
    // are checked to be present, so a last frame that is cut short still counts.
    at += 144 * kKbps[h.bitRateIndex] * 1000 / kHz[h.sf] + h.padding;
  }
  return frames;
}

}  // namespace audiotest

