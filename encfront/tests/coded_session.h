// A client of coded-data sessions (encode type 28): it describes a coded
// video and a coded audio stream, begins, and re-multiplexes them through
// MPEGFileEncodeSystem in the chunks Begin writes back, then flushes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "front_end.h"
#include "session_client.h"

namespace encfront_test {

constexpr DWORD kRemultiplexType = ENCODE_TYPE_SYSTEM | ENCODE_TYPE_VIDEO_CODED | ENCODE_TYPE_AUDIO_CODED;

class CodedSession {
 public:
  CodedSession(FrontEnd& fe, const MpegVideoTransInfo& video, const MpegAudioTransInfo& audio)
      : fe_(fe), video_(video), audio_(audio) {
    fe_.Bind(begin_, "MPEGEncodeBegin");
    fe_.Bind(end_, "MPEGEncodeEnd");
    fe_.Bind(system_, "MPEGFileEncodeSystem");
    fe_.Bind(flush_, "MPEGFileEncodeSystemFlush");
    set_.videoTransInfo = &video_;
    set_.audioTransInfo = &audio_;
    set_.typeBlock = &type_;
    set_.handOffTimeout = 10000;
    handle_ = fe_.open ? fe_.open() : nullptr;
    if (handle_) configured_ = fe_.configure(nullptr, handle_, &set_, 4);
  }
  ~CodedSession() {
    if (handle_) fe_.close(handle_);
  }
  CodedSession(const CodedSession&) = delete;
  CodedSession& operator=(const CodedSession&) = delete;

  HANDLE handle() const { return handle_; }
  DWORD configured() const { return configured_; }
  EncodeParamSet& set() { return set_; }
  Recorder& recorder() { return recorder_; }

  DWORD Begin(DWORD mode, const std::string& output) {
    std::snprintf(set_.outputName, sizeof set_.outputName, "%s", output.c_str());
    EncodeCallBackInfo info{&Recorder::CallBack, nullptr, nullptr};
    return begin_(handle_, &set_, mode, &info);
  }
  DWORD End(DWORD abort = 0) { return end_(handle_, abort); }
  DWORD Step(SystemFeedRecord* r) { return system_(handle_, r); }
  DWORD Flush(SystemFeedRecord* r) { return flush_(handle_, r); }

  // Hands both streams in, each through its input buffer in pieces of its
  // written-back size, the one behind in time first, until both are taken,
  // then flushes: 0 or the first failing status. *steps counts the calls
  // of MPEGFileEncodeSystem.
  DWORD Remultiplex(const std::vector<uint8_t>& video, const std::vector<uint8_t>& audio, size_t* steps) {
    static constexpr double kLayerIIKbps[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    const double videoRate = video_.bitRate, audioRate = kLayerIIKbps[audio_.bitRateIndex % 15] * 1000;
    SystemFeedRecord r{};
    size_t v = 0, a = 0;
    int idle = 0;
    *steps = 0;
    for (;;) {
      const bool videoBehind = a >= audio.size() || v * 8 / videoRate <= a * 8 / audioRate;
      if (!r.videoBytes && v < video.size() && videoBehind)
        r.videoBytes = Refill(video, &v, set_.videoInputBuffer, set_.videoInputBudget, &r.videoData);
      if (!r.audioBytes && a < audio.size() && (!videoBehind || v >= video.size()))
        r.audioBytes = Refill(audio, &a, set_.audioInputBuffer, set_.audioInputBudget, &r.audioData);
      if (!r.videoBytes && !r.audioBytes) break;
      const DWORD before = r.videoBytes + r.audioBytes;
      const DWORD status = Step(&r);
      ++*steps;
      if (!StatusOk(status)) return status;
      // A stream not taken while nothing else comes would wait for ever.
      if (r.videoBytes + r.audioBytes == before && ++idle > 1000) return ENC_GIVEN_UP;
      if (r.videoBytes + r.audioBytes != before) idle = 0;
    }
    SystemFeedRecord last{};
    const DWORD status = Flush(&last);
    return StatusOk(status) ? ENC_OK : status;
  }

  static bool StatusOk(DWORD s) {
    return s == ENC_OK || s == ENC_VIDEO_HELD || s == ENC_AUDIO_HELD || s == ENC_PAUSE_AUDIO || s == ENC_PAUSE_VIDEO;
  }

 private:
  static DWORD Refill(const std::vector<uint8_t>& from, size_t* at, BYTE* buffer, DWORD budget, BYTE** data) {
    const size_t n = std::min<size_t>(budget, from.size() - *at);
    std::memcpy(buffer, from.data() + *at, n);
    *at += n;
    *data = buffer;
    return DWORD(n);
  }

  FrontEnd& fe_;
  MpegVideoTransInfo video_;
  MpegAudioTransInfo audio_;
  EncodeTypeBlock type_{1001, 30000, 0, kRemultiplexType};
  EncodeParamSet set_{};
  Recorder recorder_;
  HANDLE handle_ = nullptr;
  DWORD configured_ = 99;
  PFN_MPEGEncodeBegin begin_ = nullptr;
  PFN_MPEGEncodeEnd end_ = nullptr;
  PFN_MPEGFileEncodeSystem system_ = nullptr, flush_ = nullptr;
};

// A description of coded video.
inline MpegVideoTransInfo VideoDescription(DWORD width, DWORD height, DWORD aspect, DWORD rateCode, DWORD bitRate,
                                           DWORD mpeg2) {
  MpegVideoTransInfo v{};
  v.width = width;
  v.height = height;
  v.aspectRatio = aspect;
  v.frameRateCode = rateCode;
  v.bitRate = bitRate;
  v.mpeg2 = mpeg2;
  return v;
}

// The descriptions of a Video CD pair: 352 x 240 at 29.97, 1150000 bit/s
// MPEG-1 video; 224 kbit/s stereo Layer II at 44.1 kHz.
inline MpegVideoTransInfo VideoCdVideo() { return VideoDescription(352, 240, 12, 4, 1150000, 0); }
inline MpegAudioTransInfo LayerII224Stereo() {
  MpegAudioTransInfo a{};
  a.layer = 2;
  a.bitRateIndex = 11;
  a.channels = 2;
  a.samplingFrequency = 0;
  return a;
}

}  // namespace encfront_test
