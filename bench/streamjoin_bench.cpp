// The stream-join library's demultiplexing of a large program stream (every
// packet's payload handed to a callback that reads it) beside ffmpeg
// copying every stream of the same file to nowhere. The file is about
// ORV_STREAMJOIN_BENCH_MB megabytes (default 1024): a 10-second 8 Mbit/s
// program made once and repeated by stream copy.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "../outside/streamjoin/streamjoin.h"
#include "peers.h"
#include "win32/win32.h"

namespace {

namespace fs = orv::test::fs;

// The program file is made once, in the constructor of this struct, and both benchmarks read it
// through Shared. A failed ffmpeg run is kept as text in error, which each benchmark checks first
// and reports as its reason to skip. The library side describes the file once, then demultiplexes
// it in each timed pass, with Take called back for the payloads.
struct BigProgram {
  orv::test::TempDir dir{"orvstreamjoinbench"};
  fs::path file = dir / "big.vob";
  std::string error;

  BigProgram() {
    try {
      const char* mb = std::getenv("ORV_STREAMJOIN_BENCH_MB");
      const double megabytes = mb ? std::atof(mb) : 1024.0;
      const fs::path piece = dir / "piece.vob";
      orv::test::Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=720x576:rate=25", "-f", "lavfi", "-i",
                         "sine=sample_rate=48000", "-t", "10", "-c:v", "mpeg2video", "-b:v", "8000k", "-minrate",
                         "8000k", "-maxrate", "8000k", "-bufsize", "1835008", "-c:a", "mp2", "-b:a", "224k", "-f",
                         "vob", piece});
      const double pieceMb = double(fs::file_size(piece)) / 1048576.0;
      // Rounds to the nearest whole number of pieces: with a piece of 10 MB, 1024 gives int(102.4
      // + 0.5) = 102.
      const int loops = int(megabytes / pieceMb + 0.5);
      // The option counts the repeats after the first pass, so 102 pieces need 101; a size below
      // one piece still gives one copy.
      orv::test::Ffmpeg({"-stream_loop", std::to_string(loops > 1 ? loops - 1 : 0), "-i", piece, "-map", "0",
                         "-c", "copy", "-f", "vob", file});
    } catch (const orv::test::PeerError& e) {
      error = e.what();
    }
  }
};

BigProgram& Shared() {
  static BigProgram p;
  return p;
}

// Holds payload sizes plus sample byte values, so it is a sink that keeps the reads alive and no
// exact byte count.
uint64_t g_bytes = 0;
DWORD WINAPI Take(DWORD, DWORD bytes, const BYTE* data) {
  // Touch the payload as a consumer would.
  g_bytes += bytes + data[0] + data[bytes - 1];
  return 1;
}
DWORD WINAPI Done(DWORD) { return 0; }

void BM_StreamjoinDemux(benchmark::State& state) {
  BigProgram& p = Shared();
  if (!p.error.empty()) return state.SkipWithError(p.error.c_str());
  const HMODULE join = LoadLibraryA("Streamjoin.dll");
  if (!join) return state.SkipWithError("Streamjoin.dll not found beside the benchmark");
  const auto query = reinterpret_cast<PFN_StreamjoinQueryFileInfo>(
      reinterpret_cast<void*>(GetProcAddress(join, "StreamjoinQueryFileInfo")));
  const auto demux =
      reinterpret_cast<PFN_StreamjoinDemux>(reinterpret_cast<void*>(GetProcAddress(join, "StreamjoinDemux")));
  StreamjoinFileInfo info{};
  // The pointers are tested before query is called through one of them. This runs ahead of the
  // loop, so describing the file is not timed.
  if (!query || !demux || query(p.file.c_str(), &info) != 0) return state.SkipWithError("file not described");
  for (auto _ : state) {
    g_bytes = 0;
    if (demux(p.file.c_str(), &info, Take, Done) != 0) return state.SkipWithError("demultiplexing failed");
    benchmark::DoNotOptimize(g_bytes);
  }
  // Counts the whole file, not the payload alone, so that the rate compares directly with
  // ffmpeg's.
  state.SetBytesProcessed(int64_t(fs::file_size(p.file)) * state.iterations());
  FreeLibrary(join);
}
BENCHMARK(BM_StreamjoinDemux)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_FfmpegCopyToNull(benchmark::State& state) {
  BigProgram& p = Shared();
  if (!p.error.empty()) return state.SkipWithError(p.error.c_str());
  for (auto _ : state) {
    try {
      orv::test::Ffmpeg({"-i", p.file, "-map", "0", "-c", "copy", "-f", "null", "-"});
    } catch (const orv::test::PeerError& e) {
      return state.SkipWithError(e.what());
    }
  }
  state.SetBytesProcessed(int64_t(fs::file_size(p.file)) * state.iterations());
}
// ffmpeg runs as a child process, whose work this process's own CPU time would miss.
BENCHMARK(BM_FfmpegCopyToNull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
