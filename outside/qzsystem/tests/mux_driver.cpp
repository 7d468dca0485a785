/*
 * Loads a multiplexer library by file name, opens one instance of it and feeds it a video and an
 * audio stream to the end. RunMux creates a MuxLibrary and then a MuxSession on it, and loops:
 * pick a stream, cut a block, offer it until it is taken, advance. Bytes written by a call,
 * refused or not, are appended to the session's output, which moves into the MuxRun after a single
 * flush. The library must outlive the session, and the session must stay at one address once
 * begun.
 */
#include "mux_driver.h"

#include <algorithm>
#include <random>
#include <stdexcept>

namespace muxtest {

MuxLibrary::MuxLibrary(const char* file) {
  module = LoadLibraryA(file);
  if (!module) throw std::runtime_error(std::string("cannot load ") + file);
  // The pointer's declared type supplies the cast, so signatures live in the header alone. A name
  // that is not exported throws here, even one RunMux has no use for, such as Status.
  auto bind = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (!fn) throw std::runtime_error(std::string("missing export ") + name);
  };
  bind(Open, "QzSystemEncodeOpen");
  bind(Close, "QzSystemEncodeClose");
  bind(Query, "QzSystemEncodeQuery");
  bind(Status, "QzSystemEncodeStatus");
  bind(SetParam, "QzSystemEncodeSetParam");
  bind(GetParam, "QzSystemEncodeGetParam");
  bind(Begin, "QzSystemEncodeBegin");
  bind(Encode, "QzSystemEncode");
  bind(Flush, "QzSystemEncodeFlush");
  bind(End, "QzSystemEncodeEnd");
  bind(StreamOpen, "QzSystemEncodeStreamOpen");
  bind(StreamClose, "QzSystemEncodeStreamClose");
  bind(StreamSetFormat, "QzSystemEncodeStreamSetFormat");
  bind(StreamGetFormat, "QzSystemEncodeStreamGetFormat");
  bind(GetMPEGFileInfo, "QzGetMPEGFileInfo");
}

MuxLibrary::~MuxLibrary() {
  if (module) FreeLibrary(module);
}

// Refused offers count too, so there can be more answers than blocks taken.
int MuxRun::Count(LONG answer) const { return int(std::count(answers.begin(), answers.end(), answer)); }

namespace {
void Check(LONG r, const char* what) {
  if (r != QZS_OK) throw std::runtime_error(std::string(what) + " answered " + std::to_string(r));
}
}  // namespace

MuxSession::MuxSession(const MuxLibrary& lib, const MuxSettings& s) : lib_(lib) {
  h_ = lib.Open();
  if (!h_) throw std::runtime_error("QzSystemEncodeOpen failed");
  if (s.video) {
    streams_[0] = lib.StreamOpen(h_, QZS_STREAM_VIDEO);
    Check(lib.StreamSetFormat(h_, streams_[0], &s.videoFormat), "video format");
  }
  if (s.audio) {
    streams_[1] = lib.StreamOpen(h_, QZS_STREAM_AUDIO);
    Check(lib.StreamSetFormat(h_, streams_[1], &s.audioFormat), "audio format");
  }
  // Query and SetParam get a copy, so whatever Query changes reaches SetParam while the caller's
  // settings stay as they were.
  SystemParamSet set = s.set;
  Check(lib.Query(h_, &set), "query");
  Check(lib.SetParam(h_, &set), "set param");
  // The front end writes the begin word after Begin has returned.
  Check(lib.Begin(h_, &beginWord), "begin");
  // Begin received this member's address while it held 0; the assignment reaches the library
  // through that address.
  beginWord = s.beginWord;
}

MuxSession::~MuxSession() {
  lib_.End(h_, 0);
  lib_.Close(h_);
}

LONG MuxSession::Encode(int i, std::span<const uint8_t> bytes, DWORD capacity) {
  if (scratch_.size() < capacity) scratch_.resize(capacity);
  auto& out = scratch_;
  SystemEncodeIo io{bytes.data(), DWORD(bytes.size()), out.data(), capacity, 0, 0};
  LONG r = lib_.Encode(h_, streams_[i], &io);
  // Tested before the copy: scratch_ may be larger than this call's capacity, so its size alone
  // would not show an overrun.
  if (io.outputBytes > capacity) throw std::runtime_error("output beyond the capacity");
  lastWritten = io.outputBytes;
  output.insert(output.end(), out.begin(), out.begin() + io.outputBytes);
  return r;
}

LONG MuxSession::Flush(DWORD capacity) {
  if (scratch_.size() < capacity) scratch_.resize(capacity);
  auto& out = scratch_;
  SystemEncodeIo io{nullptr, 0, out.data(), capacity, 0, 0};
  LONG r = lib_.Flush(h_, &io);
  if (io.outputBytes > capacity) throw std::runtime_error("output beyond the capacity");
  lastWritten = io.outputBytes;
  output.insert(output.end(), out.begin(), out.begin() + io.outputBytes);
  return r;
}

MuxRun RunMux(const MuxSettings& s, std::span<const uint8_t> video, std::span<const uint8_t> audio,
              const Chunking& chunking) {
  MuxLibrary lib(s.library.c_str());
  MuxSession session(lib, s);
  MuxRun run;
  // One generator serves both lambdas, so an added or dropped draw shifts all later cuts and
  // choices for the same seed.
  std::mt19937 rng(chunking.seed);
  const std::span<const uint8_t> data[2] = {s.video ? video : std::span<const uint8_t>{},
                                            s.audio ? audio : std::span<const uint8_t>{}};
  size_t fed[2] = {0, 0};
  LONG last = QZS_OK;
  // Starting from 1 makes the alternating order begin with video.
  int previous = 1, runLeft = 0;
  auto chunk = [&](size_t left) -> size_t {
    if (chunking.emptyCalls > 0 && std::uniform_real_distribution<double>(0, 1)(rng) < chunking.emptyCalls) return 0;
    switch (chunking.kind) {
      case Chunking::kOneByte:
        return 1;
      case Chunking::kRandom:
        return std::min(left, std::uniform_int_distribution<size_t>(1, chunking.block)(rng));
      default:
        return std::min(left, chunking.block);
    }
  };
  auto choose = [&]() -> int {
    switch (chunking.order) {
      case Chunking::kAudioFirst:
        return 1;
      case Chunking::kVideoFirst:
        return 0;
      case Chunking::kAlternating:
        return 1 - previous;
      case Chunking::kRandomRuns:
        // A draw of 3 gives four calls: this one and three that count down. The same stream may be
        // drawn twice running.
        if (runLeft-- <= 0) {
          runLeft = std::uniform_int_distribution<int>(0, 7)(rng);
          previous = std::uniform_int_distribution<int>(0, 1)(rng);
        }
        return previous;
      default: {
        // The stream fed least in proportion goes next, unless the last
        // answer asks to pause it.
        auto share = [&](int i) { return data[i].empty() ? 2.0 : double(fed[i]) / double(data[i].size()); };
        // Ties go to video. With 100 of 1000 video bytes and 30 of 200 audio bytes fed, 0.1 is
        // below 0.15 and video goes next; an empty stream's 2.0 loses to any real share.
        int i = share(0) <= share(1) ? 0 : 1;
        if (last == QZS_PAUSE_AUDIO && i == 1) i = 0;
        if (last == QZS_PAUSE_VIDEO && i == 0) i = 1;
        return i;
      }
    }
  };
  while (fed[0] < data[0].size() || fed[1] < data[1].size()) {
    int i = choose();
    // A finished stream yields even against a pause answer; the loop condition guarantees that the
    // other has bytes left.
    if (fed[i] >= data[i].size()) i = 1 - i;
    previous = i;
    const std::span<const uint8_t> block = data[i].subspan(fed[i], chunk(data[i].size() - fed[i]));
    LONG r;
    int refusals = 0;
    while ((r = session.Encode(i, block, s.capacity)) == (i == 0 ? QZS_VIDEO_NOT_TAKEN : QZS_AUDIO_NOT_TAKEN)) {
      run.answers.push_back(r);
      run.longestRefusal = std::max(run.longestRefusal, ++refusals);
      if (refusals >= 1000) throw std::runtime_error("a block is never taken");
    }
    run.answers.push_back(r);
    if (r != QZS_OK && r != QZS_PAUSE_AUDIO && r != QZS_PAUSE_VIDEO)
      throw std::runtime_error("QzSystemEncode answered " + std::to_string(r));
    // A pause answer still means the block was taken, so it advances as well. An empty block adds
    // 0 and the loop simply chooses again.
    fed[i] += block.size();
    last = r;
  }
  run.flush = session.Flush(s.capacity);
  run.flushBytes = session.lastWritten;
  Check(run.flush, "flush");
  run.output = std::move(session.output);
  return run;
}

}  // namespace muxtest
