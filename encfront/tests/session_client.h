// A client of encode sessions, as the host plug-in drives one: Open,
// Configure without a dialog, a standard, the flat record, Begin, pictures
// and PCM fed in step (the other stream on 68, again on 64), both flushes,
// End, Close; with a recorder of every callback.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client_set.h"
#include "front_end.h"
#include "scoped_env.h"
#include "win32/registry.h"

namespace encfront_test {

// The system's own encoders with the multiplexers.
inline std::vector<Placement> RealLibraries() {
  std::vector<Placement> p = OwnEncoders();
  p.push_back({"QzSystem.dll", "QzSystem.dll"});
  p.push_back({"QzSystem2.dll", "QzSystem2.dll"});
  return p;
}

// One callback as the client saw it.
struct Message {
  DWORD id = 0;
  DWORD status = 0;
  ULONG_PTR parameter = 0;  // the value of 37 and 45
  DWORD total = 0, bytes = 0, units = 0;
  bool data = false;        // a data block came
  std::vector<BYTE> bytesOf;  // its bytes, when the recorder keeps them
};

// Every callback of the session, from any thread.
class Recorder {
 public:
  Recorder() { Current() = this; }
  ~Recorder() { Current() = nullptr; }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  static DWORD WINAPI CallBack(HANDLE, DWORD message, ULONG_PTR parameter, DWORD status) {
    if (Recorder* r = Current()) r->Take(message, parameter, status);
    return 0;
  }

  // Keep the bytes of these messages.
  void Keep(std::vector<DWORD> ids) {
    std::lock_guard<std::mutex> hold(lock_);
    keep_ = std::move(ids);
  }
  // Called on the callback's thread with every message, after it is kept.
  std::function<void(const Message&)> onMessage;

  std::vector<Message> All() {
    std::lock_guard<std::mutex> hold(lock_);
    return messages_;
  }
  std::vector<Message> Of(DWORD id) {
    std::vector<Message> out;
    for (Message& m : All())
      if (m.id == id) out.push_back(std::move(m));
    return out;
  }
  size_t Count(DWORD id) { return Of(id).size(); }
  uint64_t Bytes(std::initializer_list<DWORD> ids) {
    uint64_t n = 0;
    for (DWORD id : ids)
      for (const Message& m : Of(id)) n += m.bytes;
    return n;
  }
  uint64_t Units(std::initializer_list<DWORD> ids) {
    uint64_t n = 0;
    for (DWORD id : ids)
      for (const Message& m : Of(id)) n += m.units;
    return n;
  }
  // The kept bytes of these messages, in the order they came.
  std::vector<BYTE> Stream(std::initializer_list<DWORD> ids) {
    std::vector<BYTE> out;
    for (const Message& m : All())
      for (DWORD id : ids)
        if (m.id == id) out.insert(out.end(), m.bytesOf.begin(), m.bytesOf.end());
    return out;
  }
  // Waits until a message has come n times (at most the time given).
  bool WaitFor(DWORD id, size_t n, int milliseconds = 60000) {
    for (int i = 0; i < milliseconds; ++i) {
      if (Count(id) >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return Count(id) >= n;
  }

 private:
  static Recorder*& Current() {
    static Recorder* current = nullptr;
    return current;
  }
  void Take(DWORD id, ULONG_PTR parameter, DWORD status) {
    Message m;
    m.id = id;
    m.status = status;
    m.parameter = parameter;
    const bool block = id != ID_MPEG_BEGIN && id != ID_MPEG_END && id != ID_MPEG_VIDEOSTATUS;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (block && parameter) {
        const auto* d = reinterpret_cast<const MpegCodeData*>(parameter);
        m.data = true;
        m.total = d->streamTotal;
        m.bytes = d->bytes;
        m.units = d->units;
        for (DWORD k : keep_)
          if (k == id && d->bytes) m.bytesOf.assign(d->data, d->data + d->bytes);
      }
      messages_.push_back(m);
    }
    if (onMessage) onMessage(m);
  }

  std::mutex lock_;
  std::vector<DWORD> keep_;
  std::vector<Message> messages_;
};

// The moving picture of the tests: BGR24 rows bottom-up, padded to 4 bytes.
inline void PatternPicture(int index, LONG width, LONG height, std::vector<BYTE>* out) {
  const size_t row = (size_t(width) * 3 + 3) & ~size_t{3};
  out->assign(row * size_t(height), 0);
  for (LONG y = 0; y < height; ++y) {
    BYTE* p = out->data() + row * size_t(height - 1 - y);  // top row last
    for (LONG x = 0; x < width; ++x, p += 3) {
      const bool square = x >= 40 + 4 * (index % 150) && x < 104 + 4 * (index % 150) && y >= 100 && y < 164;
      p[0] = square ? 235 : BYTE(64 + (x * 128) / width);
      p[1] = square ? 235 : BYTE(48 + (y * 160) / height);
      p[2] = square ? 40 : BYTE(96 + ((x + y + 2 * index) % 128));
    }
  }
}

// A 1 kHz tone, 16-bit, interleaved, of the given sample frames.
inline std::vector<int16_t> Tone(DWORD frames, WORD channels, DWORD rate) {
  std::vector<int16_t> pcm(size_t(frames) * channels);
  for (DWORD i = 0; i < frames; ++i)
    for (WORD c = 0; c < channels; ++c)
      pcm[size_t(i) * channels + c] = int16_t(8000 * std::sin(2 * 3.14159265358979 * 1000 * i / rate));
  return pcm;
}

// What a session takes: input, standard and changes of the flat record.
struct SessionSetup {
  LONG width = 720, height = 480;
  WORD channels = 2;
  DWORD sampleRate = 44100;
  DWORD rate = 30000, rateScale = 1001, pictures = 300;
  int standard = 9;  // -1: none
  std::function<void(EncodeParamRecord&)> edit;
  DWORD handOffTimeout = 10000;
  bool configure = true;  // false: the instance is opened and left as Open leaves it
};

class Session {
 public:
  Session(FrontEnd& fe, const SessionSetup& setup)
      : fe_(fe), setup_(setup), client_(setup.width, setup.height, setup.channels, setup.sampleRate) {
    Bind(begin_, "MPEGEncodeBegin");
    Bind(end_, "MPEGEncodeEnd");
    Bind(video_, "MPEGFileEncodeVideo");
    Bind(audio_, "MPEGFileEncodeAudio");
    Bind(videoFlush_, "MPEGFileEncodeVideoFlush");
    Bind(audioFlush_, "MPEGFileEncodeAudioFlush");
    client_.type.rate = setup.rate;
    client_.type.rateScale = setup.rateScale;
    client_.type.pictureCount = setup.pictures;
    client_.set.handOffTimeout = setup.handOffTimeout;
    handle_ = fe_.open ? fe_.open() : nullptr;
    if (!handle_ || !setup.configure) return;
    configured_ = fe_.configure(nullptr, handle_, &client_.set, 4);
    if (configured_ == ENC_OK && setup.standard >= 0) configured_ = fe_.setStandard(handle_, DWORD(setup.standard));
    if (configured_ == ENC_OK && setup.edit) {
      EncodeParamRecord r{};
      fe_.getParam(handle_, &r);
      setup.edit(r);
      configured_ = fe_.setParam(handle_, &r);
    }
  }
  ~Session() {
    if (handle_) fe_.close(handle_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  HANDLE handle() const { return handle_; }
  DWORD configured() const { return configured_; }
  ClientSet& client() { return client_; }
  Recorder& recorder() { return recorder_; }
  EncodeParamRecord Record() {
    EncodeParamRecord r{};
    fe_.getParam(handle_, &r);
    return r;
  }

  DWORD Begin(DWORD mode, const std::string& output, EncodeCallBackProc status = nullptr) {
    std::snprintf(client_.set.outputName, sizeof client_.set.outputName, "%s", output.c_str());
    EncodeCallBackInfo info{&Recorder::CallBack, status, nullptr};
    const DWORD r = begin_(handle_, &client_.set, mode, &info);
    beganWith37_ = recorder_.Count(ID_MPEG_BEGIN);
    const auto begun = recorder_.Of(ID_MPEG_BEGIN);
    if (!begun.empty()) chunkBytes_ = DWORD(begun.back().parameter);
    return r;
  }
  size_t BeginMessagesBeforeReturn() const { return beganWith37_; }
  DWORD ChunkBytes() const { return chunkBytes_; }

  DWORD Picture(const std::vector<BYTE>& pixels, DWORD mark = 0, EncodeFeedData* out = nullptr) {
    EncodeFeedData d{};
    d.word1 = ULONG_PTR(&client_.video.header);
    d.word2 = ULONG_PTR(pixels.data());
    d.word5 = mark;
    const DWORD r = video_(handle_, &d);
    if (out) *out = d;
    return r;
  }
  DWORD Pcm(const void* data, DWORD bytes, EncodeFeedData* out = nullptr) {
    EncodeFeedData d{};
    d.word2 = ULONG_PTR(data);
    d.word3 = bytes;
    const DWORD r = audio_(handle_, &d);
    if (out) *out = d;
    return r;
  }
  DWORD VideoFlush() {
    EncodeFeedData d{};
    return videoFlush_(handle_, &d);
  }
  DWORD AudioFlush() {
    EncodeFeedData d{};
    return audioFlush_(handle_, &d);
  }
  DWORD End(DWORD abort = 0) { return end_(handle_, abort); }

  // Feeds the pictures of `picture` and the PCM as the plug-in does (the
  // pictures first, or the PCM with audioFirst), then both flushes: 0 or
  // the first refusal other than 64 and 68.
  DWORD FeedAll(const std::function<void(int, std::vector<BYTE>*)>& picture, const std::vector<int16_t>& pcm,
                DWORD pictures, DWORD mark = 0, bool flush = true, bool audioFirst = false) {
    std::vector<BYTE> pixels;
    const BYTE* samples = reinterpret_cast<const BYTE*>(pcm.data());
    const size_t total = pcm.size() * 2;
    const DWORD chunk = chunkBytes_ ? chunkBytes_ : 4096;
    DWORD v = 0;
    size_t a = 0;
    int idle = 0;
    if (pictures) picture(0, &pixels);
    while (v < pictures || a < total) {
      const bool audioTurn = a < total && (v >= pictures || audioFirst);
      DWORD r;
      if (audioTurn) {
        const DWORD n = DWORD(std::min<size_t>(chunk, total - a));
        r = Pcm(samples + a, n);
        if (r == ENC_OK) a += n;
      } else {
        r = Picture(pixels, mark);
        if (r == ENC_OK && ++v < pictures) picture(int(v), &pixels);
      }
      if (r == ENC_OK) {
        idle = 0;
        continue;
      }
      if (r == ENC_FEED_OTHER_FIRST) {
        audioFirst = !audioTurn;
        if (++idle > 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      if (r == ENC_NO_FREE_SLOT) continue;
      return r;
    }
    if (!flush) return ENC_OK;
    for (DWORD r;;) {
      r = pictures ? VideoFlush() : DWORD(ENC_OK);
      if (r == ENC_OK) break;
      if (r != ENC_NO_FREE_SLOT && r != ENC_FEED_OTHER_FIRST) return r;
    }
    for (DWORD r;;) {
      r = total ? AudioFlush() : DWORD(ENC_OK);
      if (r == ENC_OK) break;
      if (r != ENC_NO_FREE_SLOT && r != ENC_FEED_OTHER_FIRST) return r;
    }
    return ENC_OK;
  }

 private:
  template <class T>
  void Bind(T& entry, const char* name) {
    fe_.Bind(entry, name);
  }

  FrontEnd& fe_;
  SessionSetup setup_;
  ClientSet client_;
  Recorder recorder_;
  HANDLE handle_ = nullptr;
  DWORD configured_ = 99;
  size_t beganWith37_ = 0;
  DWORD chunkBytes_ = 0;
  PFN_MPEGEncodeBegin begin_ = nullptr;
  PFN_MPEGEncodeEnd end_ = nullptr;
  PFN_MPEGFileEncode video_ = nullptr, audio_ = nullptr, videoFlush_ = nullptr, audioFlush_ = nullptr;
};

}  // namespace encfront_test
