// The coded-data transfer's tests: a writer of small MPEG video streams
// and audio frames that shares no code with the plug-in, and the transfer
// bound to the scriptable front end, loaded into the test, which records
// every coded-data and skip-frame call with its bytes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "hostplugin/keepcut/transfer.h"
#include "hostplugin/tests/fake_encfront.h"
#include "hostplugin/tests/plugin_folder.h"
#include "win32/win32.h"

namespace hox_test {

using Bytes = std::vector<BYTE>;

struct Picture {
  char type;  // 'I', 'P', 'B'
  int temporalReference;
};

struct StreamSpec {
  std::vector<std::vector<Picture>> gops;
  bool sequenceHeaders = true;  // a sequence header before every GOP header
  bool closedFirst = false;     // the first GOP header says closed_gop
  bool endCode = false;         // a sequence end code at the end
};

// n open GOPs of I B B P B B in coding order.
inline StreamSpec OpenGops(int n) {
  StreamSpec s;
  for (int i = 0; i < n; ++i) s.gops.push_back({{'I', 2}, {'B', 0}, {'B', 1}, {'P', 5}, {'B', 3}, {'B', 4}});
  return s;
}

// 352 x 288, aspect 2, 25 pictures/s, 1 Mbit/s.
inline Bytes SequenceHeaderBytes() { return {0, 0, 1, 0xB3, 0x16, 0x01, 0x20, 0x23, 0x02, 0x71, 0x20, 0xA4}; }

// The vbv_delay written into picture `index` of a stream.
inline DWORD VbvOf(size_t index) { return DWORD(1000 + 37 * index); }

inline Bytes WriteStream(const StreamSpec& spec) {
  Bytes out;
  size_t index = 0;
  for (size_t g = 0; g < spec.gops.size(); ++g) {
    if (spec.sequenceHeaders) {
      const Bytes h = SequenceHeaderBytes();
      out.insert(out.end(), h.begin(), h.end());
    }
    out.insert(out.end(), {0, 0, 1, 0xB8, 0x00, 0x08, 0x00, BYTE(g == 0 && spec.closedFirst ? 0x40 : 0x00)});
    for (const Picture& p : spec.gops[g]) {
      const int type = p.type == 'I' ? 1 : p.type == 'P' ? 2 : 3;
      const DWORD tr = DWORD(p.temporalReference), vbv = VbvOf(index);
      out.insert(out.end(), {0, 0, 1, 0, BYTE(tr >> 2), BYTE((tr & 3) << 6 | type << 3 | vbv >> 13), BYTE(vbv >> 5),
                             BYTE((vbv & 0x1F) << 3)});
      // Two slices of sizes that differ from picture to picture.
      for (int slice = 1; slice <= 2; ++slice) {
        out.insert(out.end(), {0, 0, 1, BYTE(slice)});
        const size_t n = 30 + (index * 13 + size_t(slice) * 7) % 50;
        for (size_t i = 0; i < n; ++i) out.push_back(BYTE(0x11 + (i + index) % 0xE0));
      }
      ++index;
    }
  }
  if (spec.endCode) out.insert(out.end(), {0, 0, 1, 0xB7});
  return out;
}

struct Span {
  DWORD from, to;
};

inline bool CodeAt(const Bytes& b, size_t at, BYTE code) {
  return at + 4 <= b.size() && b[at] == 0 && b[at + 1] == 0 && b[at + 2] == 1 && b[at + 3] == code;
}

// Each picture's bytes: from the sequence or GOP header before it (else its
// own start code) to the next picture's start; the last runs to the end.
inline std::vector<Span> PictureSpans(const Bytes& b) {
  std::vector<Span> spans;
  long header = -1;
  for (size_t i = 0; i + 4 <= b.size(); ++i) {
    if ((CodeAt(b, i, 0xB3) || CodeAt(b, i, 0xB8)) && header < 0) header = long(i);
    if (CodeAt(b, i, 0x00)) {
      const DWORD from = header >= 0 ? DWORD(header) : DWORD(i);
      if (!spans.empty()) spans.back().to = from;
      spans.push_back({from, DWORD(b.size())});
      header = -1;
    }
  }
  return spans;
}

inline Bytes Slice(const Bytes& b, Span s) { return Bytes(b.begin() + s.from, b.begin() + s.to); }

// The bytes with every temporal reference and the two GOP flags cleared.
inline Bytes Masked(Bytes b) {
  for (size_t i = 0; i + 8 <= b.size(); ++i) {
    if (CodeAt(b, i, 0x00)) {
      b[i + 4] = 0;
      b[i + 5] &= 0x3F;
    } else if (CodeAt(b, i, 0xB8)) {
      b[i + 7] &= 0x9F;
    }
  }
  return b;
}

inline int TemporalReferenceOf(const Bytes& b) {
  for (size_t i = 0; i + 6 <= b.size(); ++i)
    if (CodeAt(b, i, 0x00)) return b[i + 4] << 2 | b[i + 5] >> 6;
  return -1;
}

inline int GopFlagsOf(const Bytes& b) {
  for (size_t i = 0; i + 8 <= b.size(); ++i)
    if (CodeAt(b, i, 0xB8)) return b[i + 7] & 0x60;
  return -1;
}

// Layer II frames at 224 kbit/s and 44.1 kHz: 731 bytes, 732 in every
// third frame (the padding slot).
inline size_t AudioFrameStart(size_t k) { return k * 731 + k / 3; }
inline Bytes AudioFrames(size_t n) {
  Bytes out;
  for (size_t k = 0; k < n; ++k) {
    const bool pad = k % 3 == 2;
    out.insert(out.end(), {0xFF, 0xFD, BYTE(0xB0 | (pad ? 2 : 0)), 0x04});
    out.resize(AudioFrameStart(k + 1), BYTE(0x3C + k));
  }
  return out;
}

// The transfer on the scriptable front end loaded into the test.
class TransferTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    module_ = LoadLibraryA("HoxTestEncFront.dll");
    ASSERT_NE(module_, nullptr);
    auto bind = [](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(
          reinterpret_cast<void*>(GetProcAddress(module_, name)));
      ASSERT_NE(reinterpret_cast<void*>(fn), nullptr) << name;
    };
    bind(fake_.setAnswer, kFakeFrontSetAnswer);
    bind(fake_.callCount, kFakeFrontCallCount);
    bind(fake_.callWord, kFakeFrontCallWord);
    bind(fake_.callBytes, kFakeFrontCallBytes);
    hox::TransferSession s;
    bind(s.videoData, "MPEGFileTransCodeVideo");
    bind(s.videoFlush, "MPEGFileTransCodeVideoFlush");
    bind(s.videoStop, "MPEGFileTransCodeVideoStop");
    bind(s.audioData, "MPEGFileTransCodeAudio");
    bind(s.audioFlush, "MPEGFileTransCodeAudioFlush");
    bind(s.audioStop, "MPEGFileTransCodeAudioStop");
    bind(s.skipFrame, "MPEGEncodeVideoSkipFrame");
    s.callbackStatus = [](hox::TransferStream) { return status_; };
    s.audioHandOffBytes = [] { return DWORD(0); };
    hox::SetTransferSession(s);
  }
  static void SetStatus(DWORD status) { status_ = status; }
  static const FakeFront& fake() { return fake_; }

  // A fresh video transfer with a code buffer of its own, reset for a new
  // output and a range of `count` pictures.
  hox::VideoTransfer& NewVideo(DWORD count, DWORD gopFlags, DWORD capacity = 1 << 20) {
    buffers_.emplace_back(capacity);
    videos_.push_back(std::make_unique<hox::VideoTransfer>());
    hox::VideoTransfer& t = *videos_.back();
    t.buffer = buffers_.back().data();
    t.capacity = capacity;
    t.job.values = &values_;
    hox::ResetVideoCodeOutput(t, hox::CODE_OUTPUT_NEW, count, gopFlags);
    return t;
  }
  // A fresh audio transfer on a scanner of its own whose reference is the
  // header of AudioFrames.
  hox::AudioTransfer& NewAudio(int32_t samples) {
    buffers_.emplace_back(2 * 0x20000 + 8);
    scanners_.push_back(std::make_unique<hox::AudioScanner>());
    audios_.push_back(std::make_unique<hox::AudioTransfer>());
    hox::AudioTransfer& a = *audios_.back();
    a.buffer = buffers_.back().data();
    a.capacity = DWORD(buffers_.back().size());
    a.scanner = scanners_.back().get();
    a.job.values = &values_;
    hox::ResetAudioCodeOutput(a, hox::CODE_OUTPUT_NEW, samples);
    hox::ParseAudioHeader(0x04B0FDFF, &a.scanner->sync.reference);
    a.scanner->sync.frameSize = hox::CalcAudioFrameSize(a.scanner->sync.reference);
    return a;
  }

  // Hands the stream from `from` on in pieces of changing sizes.
  static void FeedVideo(hox::VideoTransfer& t, const Bytes& source, size_t from, size_t seed) {
    size_t piece = seed;
    for (size_t at = from; at < source.size();) {
      piece = piece * 37 % 97 + 1;
      const DWORD n = DWORD(std::min(piece, source.size() - at));
      DWORD consumed = 0;
      ASSERT_EQ(hox::PutVideoCode(t, source.data() + at, n, &consumed, 0), hox::TRANSFER_OK) << "at " << at;
      at += n;
    }
  }

  // The calls of the fake front end from the moment it is made.
  class Recording {
   public:
    explicit Recording(const TransferTest&) {
      for (const char* e : kEntries) base_.push_back(fake_.callCount(e));
    }
    int Calls(const char* entry) const { return fake_.callCount(entry) - Base(entry); }
    uintptr_t Word(const char* entry, int i, int word) const {
      return fake_.callWord(entry, Base(entry) + i, word);
    }
    DWORD Count(const char* entry, int i) const { return DWORD(Word(entry, i, 0)); }
    std::vector<Bytes> Sent(const char* entry) const {
      std::vector<Bytes> out;
      for (int i = 0; i < Calls(entry); ++i) {
        const long n = fake_.callBytes(entry, Base(entry) + i, nullptr, 0);
        Bytes b(size_t(std::max(n, 0L)));
        fake_.callBytes(entry, Base(entry) + i, b.data(), long(b.size()));
        out.push_back(b);
      }
      return out;
    }

   private:
    static constexpr const char* kEntries[] = {
        "MPEGFileTransCodeVideo",      "MPEGFileTransCodeVideoFlush", "MPEGFileTransCodeVideoStop",
        "MPEGFileTransCodeAudio",      "MPEGFileTransCodeAudioFlush", "MPEGFileTransCodeAudioStop",
        "MPEGEncodeVideoSkipFrame"};
    int Base(const char* entry) const {
      for (size_t i = 0; i < std::size(kEntries); ++i)
        if (std::string(kEntries[i]) == entry) return base_[i];
      return 0;
    }
    std::vector<int> base_;
  };

 private:
  static inline HMODULE module_ = nullptr;
  static inline FakeFront fake_;
  static inline DWORD status_ = 0;
  std::vector<std::vector<BYTE>> buffers_;

 protected:
  // The job values the transfers keep their codes in.
  hox::JobValues values_;

 private:
  std::vector<std::unique_ptr<hox::VideoTransfer>> videos_;
  std::vector<std::unique_ptr<hox::AudioTransfer>> audios_;
  std::vector<std::unique_ptr<hox::AudioScanner>> scanners_;
};

}  // namespace hox_test
