// libFuzzer target: whole Keepcut jobs, as the command-line host renders
// them (hoxhost keepcut, in this process), over a small program stream.
// The input is 4 control bytes, which choose a timeline of two or three
// scenes of the stream, then the stream's bytes. Every job must end within
// its time, write no more than its bound, and leave behind either its
// output alone (success) or nothing at all (failure).
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hosts/hoxhost/keepcut_command.h"

// The jobs load and unload the plug-in, the front end and their libraries,
// and libFuzzer keeps the coverage counters of every module it has seen:
// here modules stay mapped once loaded.
extern "C" int dlclose(void*) { return 0; }

namespace {

namespace fs = std::filesystem;

constexpr size_t kControlBytes = 4;
// A job of a few frames and seconds of audio writes some hundred
// kilobytes; the bounds leave room for sanitized builds and busy machines.
constexpr uintmax_t kMostOutputBytes = 8u << 20;
constexpr std::chrono::seconds kMostJobTime{120};
constexpr const char* kSource = "source.mpg";
constexpr const char* kOutput = "out.mpg";

fs::path g_folder;

// Aborts the process when a job runs past its time: libFuzzer keeps the
// input as a crash.
class Watchdog {
 public:
  Watchdog() : thread_([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!done_.wait_for(lock, kMostJobTime, [this] { return finished_; })) {
        std::fprintf(stderr, "keepcut job fuzz: a job ran longer than %lld s\n",
                     static_cast<long long>(kMostJobTime.count()));
        std::abort();
      }
    }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    done_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};

// Two or three scenes of the source: one or two video ranges (the second
// beside the first, or apart from it) and an audio range.
std::string Timeline(const uint8_t* c, const std::string& source) {
  const unsigned first = c[0] % 24, length = 1 + c[1] % 20;
  std::string t = "video " + source + " " + std::to_string(first) + " " + std::to_string(first + length) + "\n";
  if (c[2] & 1) {
    const unsigned second = first + length + (c[2] >> 1) % 8;
    t += "video " + source + " " + std::to_string(second) + " " + std::to_string(second + 1 + (c[2] >> 4)) + "\n";
  }
  const unsigned audioFirst = (c[3] & 0x0F) * 1152, audioLength = 1 + (c[3] >> 4) * 4410;
  t += "audio " + source + " " + std::to_string(audioFirst) + " " + std::to_string(audioFirst + audioLength) + "\n";
  return t;
}

void Write(const fs::path& file, const void* data, size_t bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), std::streamsize(bytes));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/keepcutjobfuzz-XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("keepcut job fuzz: mkdtemp");
    std::abort();
  }
  g_folder = pattern;
  // A registry of its own; the job's lines on standard output go nowhere.
  setenv("ORV_REGISTRY", (g_folder / "registry").c_str(), 1);
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kControlBytes) return 0;
  const fs::path job = g_folder / "job";
  fs::remove_all(job);
  fs::create_directories(job);
  Write(job / kSource, data + kControlBytes, size - kControlBytes);
  const std::string timeline = Timeline(data, (job / kSource).string());
  Write(job / "timeline.txt", timeline.data(), timeline.size());

  int status = 0;
  {
    Watchdog watchdog;
    status = hoxhost::KeepcutCommand({(job / "timeline.txt").string(), (job / kOutput).string(), "--quiet"});
  }
  // What the job left: the source and the timeline, and on success its
  // output within its bound.
  for (const auto& e : fs::directory_iterator(job)) {
    const std::string name = e.path().filename().string();
    if (name == kSource || name == "timeline.txt") continue;
    if (name == kOutput && status == 0) {
      if (fs::file_size(e.path()) > kMostOutputBytes) {
        std::fprintf(stderr, "keepcut job fuzz: %ju bytes written for\n%s", fs::file_size(e.path()),
                     timeline.c_str());
        __builtin_trap();
      }
      continue;
    }
    std::fprintf(stderr, "keepcut job fuzz: the job (status %d) left %s behind for\n%s", status, name.c_str(),
                 timeline.c_str());
    __builtin_trap();
  }
  return 0;
}
