// Re-multiplexing coded streams: a program of 720 x 480 MPEG-2 video at
// 8 Mbit/s and 224 kbit/s Layer II audio (10 minutes; ORV_BENCH_MINUTES
// changes it) through a coded-data session of the encoder front end (type
// 28, fed in the chunks Begin writes back, written to a file), beside
// ffmpeg's stream copy of the same streams into a program stream
// (`ffmpeg -f vob -c copy`). The streams are made once by ffmpeg and kept in
// the system's temporary folder between runs (one minute made, repeated).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "encfront_bench.h"
#include "peers.h"
#include "win32/win32.h"

namespace {

namespace fs = orv::test::fs;

// atoi gives 0 for text that does not start with a number, so an unset, empty, zero or negative
// value ends at the default of 10, while "3" gives 3.
int Minutes() {
  const char* text = std::getenv("ORV_BENCH_MINUTES");
  const int m = text ? std::atoi(text) : 0;
  return m > 0 ? m : 10;
}

struct Program {
  fs::path dir, video, audio, out;
  std::vector<uint8_t> videoBytes, audioBytes;

  Program() {
    const int minutes = Minutes();
    // The minute count is part of the folder's name, so streams kept from a 3-minute run are not
    // taken for those of a 10-minute run.
    dir = fs::temp_directory_path() / ("orv_remux_bench_" + std::to_string(minutes));
    fs::create_directories(dir);
    video = dir / "program.m2v";
    audio = dir / "program.mp2";
    out = dir / "out.mpg";
    // One minute of each stream made by ffmpeg, repeated: elementary
    // streams join end to end.
    const orv::test::RunOptions patient{.timeout = std::chrono::minutes(10)};
    auto make = [&](const fs::path& file, const orv::test::Args& args) {
      // The test looks at the name alone: after a change to the ffmpeg arguments below, a stream
      // kept from an earlier run is still used until its folder is deleted.
      if (fs::exists(file)) return;
      const fs::path minute = dir / ("minute" + file.extension().string());
      orv::test::Args all = args;
      all.push_back(minute.string());
      orv::test::Ffmpeg(all, patient);
      const std::vector<uint8_t> one = orv::test::ReadFile(minute);
      std::vector<uint8_t> whole;
      for (int i = 0; i < minutes; ++i) whole.insert(whole.end(), one.begin(), one.end());
      // The long stream is written under a second name and renamed when complete, so a run that
      // stops halfway leaves nothing under the name that the existence test accepts.
      const fs::path part = dir / (file.filename().string() + ".part");
      orv::test::WriteFile(part, whole);
      fs::rename(part, file);
    };
    make(video, {"-f", "lavfi", "-i", "testsrc2=size=720x480:rate=30000/1001", "-t", "60", "-c:v", "mpeg2video",
                 "-b:v", "8000k", "-minrate", "8000k", "-maxrate", "8000k", "-bufsize", "1835008", "-g", "15",
                 "-bf", "2", "-f", "mpeg2video"});
    make(audio, {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100", "-t", "60", "-ac", "2", "-c:a", "mp2",
                 "-b:a", "224k", "-f", "mp2"});
    videoBytes = orv::test::ReadFile(video);
    audioBytes = orv::test::ReadFile(audio);
  }
  // Input bytes in decimal megabytes, the basis of both rows' MB/s. Ten minutes give about 600 MB
  // of video (8,000,000 / 8 x 600) and 16.8 MB of audio.
  double Megabytes() const { return double(videoBytes.size() + audioBytes.size()) / 1e6; }
};

// Built on the first call, which both benchmarks make ahead of their timed loops. If the
// constructor throws, the static stays unbuilt and the next call tries again.
Program& SharedProgram() {
  static Program program;
  return program;
}

using encfront_bench::FrontEnd;

DWORD WINAPI Ignore(HANDLE, DWORD, ULONG_PTR, DWORD) { return 0; }

// The held and pause codes count as progress: the feeding loop goes on after them, and Remultiplex
// does not report them as failures.
bool StatusOk(DWORD s) {
  return s == ENC_OK || s == ENC_VIDEO_HELD || s == ENC_AUDIO_HELD || s == ENC_PAUSE_AUDIO || s == ENC_PAUSE_VIDEO;
}

// One whole session: Begin, every chunk, the flush, End: 0 or the failure.
DWORD Remultiplex(const FrontEnd& fe, HANDLE h, const Program& p) {
  // These values repeat what Program asks of ffmpeg (720 x 480, 8,000,000 bit/s, and MPEG's rate
  // code 4 for 30000/1001 pictures a second), so the two places have to change together.
  MpegVideoTransInfo video{};
  video.width = 720;
  video.height = 480;
  video.aspectRatio = 2;
  video.frameRateCode = 4;
  video.bitRate = 8000000;
  video.mpeg2 = 1;
  // Index 11 is 224 kbit/s in the Layer II table, matching the "-b:a 224k" of the audio made
  // above.
  MpegAudioTransInfo audio{};
  audio.layer = 2;
  audio.bitRateIndex = 11;
  audio.channels = 2;
  EncodeTypeBlock type{1001, 30000, 0,
                       ENCODE_TYPE_SYSTEM | ENCODE_TYPE_VIDEO_CODED | ENCODE_TYPE_AUDIO_CODED};
  EncodeParamSet set{};
  set.videoTransInfo = &video;
  set.audioTransInfo = &audio;
  set.typeBlock = &type;
  set.handOffTimeout = 10000;
  std::snprintf(set.outputName, sizeof set.outputName, "%s", p.out.c_str());
  if (const DWORD r = fe.Entry<PFN_MPEGEncodeConfigure>("MPEGEncodeConfigure")(nullptr, h, &set, 4)) return r;
  EncodeCallBackInfo info{&Ignore, nullptr, nullptr};
  // Up to here a failure returns at once. Once Begin has succeeded, the function has no exit that
  // skips End.
  if (const DWORD r = fe.Entry<PFN_MPEGEncodeBegin>("MPEGEncodeBegin")(h, &set, 1, &info)) return r;
  auto step = fe.Entry<PFN_MPEGFileEncodeSystem>("MPEGFileEncodeSystem");
  auto flush = fe.Entry<PFN_MPEGFileEncodeSystem>("MPEGFileEncodeSystemFlush");
  // Copies the smaller of the budget and what is left, then moves the offset by that much: with
  // 100 bytes left and a budget of 64 it returns 64, then 36. The offset cannot pass the end, so
  // the subtraction does not wrap.
  auto refill = [](const std::vector<uint8_t>& from, size_t* at, BYTE* buffer, DWORD budget, BYTE** data) {
    const size_t n = std::min<size_t>(budget, from.size() - *at);
    std::memcpy(buffer, from.data() + *at, n);
    *at += n;
    *data = buffer;
    return DWORD(n);
  };
  // The record lives across steps. A stream is refilled only when its byte count is back at zero,
  // so a chunk that a step did not take is offered again as it was.
  SystemFeedRecord r{};
  size_t v = 0, a = 0;
  DWORD status = ENC_OK;
  // The stream behind in time first, as a player's demultiplexer hands
  // them on.
  while (StatusOk(status)) {
    // Both offsets are turned into seconds: 1,000,000 video bytes and 28,000 audio bytes are one
    // second each. A tie goes to video, so video is fed first at the start, and video also counts
    // as behind once the audio has run out.
    const bool videoBehind = a >= p.audioBytes.size() || v * 8 / 8000000.0 <= a * 8 / 224000.0;
    if (!r.videoBytes && v < p.videoBytes.size() && videoBehind)
      r.videoBytes = refill(p.videoBytes, &v, set.videoInputBuffer, set.videoInputBudget, &r.videoData);
    if (!r.audioBytes && a < p.audioBytes.size() && (!videoBehind || v >= p.videoBytes.size()))
      r.audioBytes = refill(p.audioBytes, &a, set.audioInputBuffer, set.audioInputBudget, &r.audioData);
    // With bytes left in either stream, one of the two refills above has run, so two zero counts
    // mean that both streams are used up and taken.
    if (!r.videoBytes && !r.audioBytes) break;
    status = step(h, &r);
  }
  SystemFeedRecord last{};
  // A failed session skips the flush but still goes through End, so the handle can be used for the
  // next iteration's attempt.
  if (StatusOk(status)) status = flush(h, &last);
  const DWORD ended = fe.Entry<PFN_MPEGEncodeEnd>("MPEGEncodeEnd")(h, 0);
  // The first failure wins over End's result; after a held or pause code, End's result is the
  // answer.
  return StatusOk(status) ? ended : status;
}

void FrontEndCodedDataSession(benchmark::State& state) {
  try {
    const Program& p = SharedProgram();
    FrontEnd fe;
    auto open = fe.Entry<PFN_MPEGEncodeOpen>("MPEGEncodeOpen");
    if (!open) {
      state.SkipWithError("EncFront.dll does not load");
      return;
    }
    HANDLE h = open();
    DWORD status = ENC_OK;
    // The call stands in the if's initialiser, so a session runs in each iteration whatever the
    // status; the condition only keeps the first failure.
    for (auto _ : state)
      if (const DWORD r = Remultiplex(fe, h, p); status == ENC_OK) status = r;
    fe.Entry<PFN_MPEGEncodeClose>("MPEGEncodeClose")(h);
    if (status != ENC_OK) state.SkipWithError(("the session failed: " + std::to_string(status)).c_str());
    state.counters["MB/s"] = benchmark::Counter(p.Megabytes() * double(state.iterations()), benchmark::Counter::kIsRate);
  } catch (const orv::test::PeerError& e) {
    state.SkipWithError(e.what());
  }
}

// An iteration is a whole ffmpeg process that reads both streams from files, whereas the session
// above takes them from memory.
void FfmpegProgramStreamCopy(benchmark::State& state) {
  try {
    const Program& p = SharedProgram();
    const orv::test::RunOptions patient{.timeout = std::chrono::minutes(10)};
    for (auto _ : state)
      orv::test::Ffmpeg({"-i", p.video, "-i", p.audio, "-map", "0", "-map", "1", "-c", "copy", "-f", "vob",
                         p.dir / "out.vob"},
                        patient);
    state.counters["MB/s"] = benchmark::Counter(p.Megabytes() * double(state.iterations()), benchmark::Counter::kIsRate);
  } catch (const orv::test::PeerError& e) {
    state.SkipWithError(e.what());
  }
}

BENCHMARK(FrontEndCodedDataSession)->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall-clock time, because the copying happens in a child process whose CPU time is not this
// thread's.
BENCHMARK(FfmpegProgramStreamCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
