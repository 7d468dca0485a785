// A client's description of a session (EncodeParamSet) and the library
// folders the parameter tests run on.
#pragma once

#include <vector>

#include "encfront/encfront.h"
#include "library_folder.h"

namespace encfront_test {

// The system's own MPEG-2 encoder, the MPEG-1 encoder and the audio
// encoder: on an SSE2 processor both video rows fall back to the SSE column.
inline std::vector<Placement> OwnEncoders() {
  return {{"Qz4Video2.dll", nullptr},        {"Qz4Video.dll", nullptr},
          {"Qz3Video2.dll", "Qz3Video2.dll"}, {"Qz3Video.dll", "Qz3Video.dll"},
          {"Qz2Audio.dll", "Qz2Audio.dll"}};
}

struct ClientSet {
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD colors[256];
  } video{};
  PCMWAVEFORMAT audio{};
  EncodeTypeBlock type{1001, 30000, 300, 0};
  EncodeParamSet set{};

  // A picture of width x height (none when 0) and PCM of the given channels
  // (none when 0) at the given rate.
  ClientSet(LONG width, LONG height, WORD channels, DWORD sampleRate = 44100) {
    video.header.biSize = sizeof(BITMAPINFOHEADER);
    video.header.biWidth = width;
    video.header.biHeight = height;
    video.header.biPlanes = 1;
    video.header.biBitCount = 24;
    video.header.biSizeImage = DWORD(width) * DWORD(height) * 3;
    audio.wf.wFormatTag = WAVE_FORMAT_PCM;
    audio.wf.nChannels = channels;
    audio.wf.nSamplesPerSec = sampleRate;
    audio.wBitsPerSample = 16;
    audio.wf.nBlockAlign = WORD(channels * 2);
    audio.wf.nAvgBytesPerSec = sampleRate * channels * 2;
    if (width) set.videoFormat = reinterpret_cast<BITMAPINFO*>(&video);
    if (channels) set.audioFormat = &audio;
    type.encodeType = (width ? DWORD(ENCODE_TYPE_VIDEO) : 0u) | (channels ? DWORD(ENCODE_TYPE_AUDIO) : 0u);
    if (width && channels) type.encodeType |= ENCODE_TYPE_SYSTEM;
    set.typeBlock = &type;
  }
  ClientSet(const ClientSet&) = delete;
  ClientSet& operator=(const ClientSet&) = delete;
};

}  // namespace encfront_test
