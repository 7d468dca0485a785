// The video decoding engine without a filter: a host that lends real
// samples from the platform's memory allocator and records what the engine
// delivers, a module folder and a registry of the test's own, and the
// ffmpeg-made streams the tests feed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dshow/allocator.h"
#include "filters/decoder/tests/engine_fixture.h"
#include "filters/decoder/video/engine.h"
#include "peers.h"

namespace videotest {

namespace test = orv::test;
using orv::videofilter::CMpgVideoDecEngine;
using orv::videofilter::VideoEngineHost;
using orv::videofilter::VideoOutputFormat;

// One delivered output sample.
struct Delivered {
  std::vector<uint8_t> bytes;
  bool hasTimes = false;
  REFERENCE_TIME start = 0, stop = 0;
  bool syncPoint = false, discontinuity = false;
};

class TestHost : public VideoEngineHost {
 public:
  TestHost();
  ~TestHost() override;

  // The output connection: the format the output pin would give the engine
  // (pitch and sample size from the code and the size) and an allocator of
  // two buffers of that size.
  VideoOutputFormat ConnectOutput(int code, int width, int height, bool flip = false);

  bool IsStopped() override { return stopped; }
  bool OverlayMixer() override { return false; }
  int InputsConnected() override { return inputsConnected; }
  HRESULT InputStreamingCheck() override { return streaming; }
  bool OutputConnected() override { return outputConnected; }
  CCritSec* DecodeLock() override {
    ++decodeLockCalls;
    return &decodeLock_;
  }
  CCritSec* FilterLock() override { return &filterLock_; }
  HRESULT StreamTime(REFERENCE_TIME* now) override;
  void NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2) override;
  HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags) override;
  HRESULT Deliver(IMediaSample* sample) override;
  void OutputTypeAttached(const AM_MEDIA_TYPE&) override {}
  void CountRingCopy() override { ++ringCopies; }

  // Waits (a generous time, scaled for slow builds) until `count` samples
  // were delivered in all.
  bool WaitForDeliveries(size_t count);
  std::vector<Delivered> Samples();
  int Events(long code);
  size_t Count();

  // Settings.
  std::atomic<bool> stopped{false};
  std::atomic<bool> outputConnected{true};
  std::atomic<int> inputsConnected{1};
  std::atomic<HRESULT> streaming{S_OK};
  std::atomic<bool> failBuffers{false};
  // Stream time: none (a failure) unless set.
  std::function<HRESULT(REFERENCE_TIME*)> streamTime;
  // Called inside Deliver (with the delivered count), e.g. to report lateness.
  std::function<void(size_t)> onDeliver;

  std::atomic<long> ringCopies{0};
  std::atomic<int> decodeLockCalls{0};
  std::vector<DWORD> bufferFlags;

 private:
  CCritSec decodeLock_, filterLock_;
  IMemAllocator* allocator_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Delivered> delivered_;
  std::vector<long> events_;
};

// A module folder of the test's own holding OrvKxVideo.dll and OrvKxDisp.dll
// (and the platform libraries beside them).
class VideoModuleFolder {
 public:
  VideoModuleFolder();
  std::string Path() const { return dir_.path().string() + "/"; }
  const test::fs::path& Dir() const { return dir_.path(); }
  // The names of the folder's files.
  std::vector<std::string> Files() const;

 private:
  test::TempDir dir_{"orvvideomod"};
};

// An input type for the engine: MPEG-2 video (MPEG2VIDEOINFO) or MPEG-1
// (MPEG1VIDEOINFO) with the stream's first sequence header, or none.
struct InputType {
  AM_MEDIA_TYPE type{};
  std::vector<uint8_t> format;
};
InputType VideoInputType(bool mpeg2, const std::vector<uint8_t>& stream, bool pes);

// An engine over a test host in a module folder of its own, as the filter
// sets it up: input type taken, output connected, settings reloaded.
struct VideoRig {
  explicit VideoRig(int code = orv::videofilter::kOutputYuy2);
  // Creates the engine for a stream (the registry is set before).
  void Start(const std::vector<uint8_t>& stream, bool mpeg2, bool pes, int width, int height);
  // One input sample (without a data pointer when `data` is null).
  HRESULT Send(const uint8_t* data, long length, bool syncPoint = false, REFERENCE_TIME start = 0,
               bool discontinuity = false);
  // The stream in samples of `chunk` bytes (a time stamp on the first),
  // then what end of stream does: everything buffered decoded, a reset.
  void SendElementary(const std::vector<uint8_t>& stream, size_t chunk, REFERENCE_TIME firstTime = 0);
  void EndOfStream();

  int code;
  audiotest::PrivateRegistry registry;
  VideoModuleFolder folder;
  TestHost host;
  std::unique_ptr<CMpgVideoDecEngine> engine;
  InputType input;
};

// ffmpeg-made streams (cached per process in the given folder).
struct Clip {
  std::vector<uint8_t> stream;   // elementary stream or program stream
  std::vector<uint8_t> decoded;  // ffmpeg's decode: yuv420p frames in display order
  int width = 0, height = 0, frames = 0;
  test::fs::path file;
};
// 720x480 MPEG-2 at 29.97 Hz with B-pictures (I B B P, 12-picture GOPs).
Clip Mpeg2Ntsc(const test::TempDir& dir, int frames = 24);
// 352x240 MPEG-1 at 29.97 Hz with B-pictures.
Clip Mpeg1Sif(const test::TempDir& dir, int frames = 24);
// 720x576 MPEG-2 at 25 Hz in a program stream of 2048-byte packs.
Clip Mpeg2PalProgram(const test::TempDir& dir, int frames = 20);

// ffmpeg's conversion of yuv420p frames to a packed format ("yuyv422",
// "bgra"), chroma from the nearest sample.
std::vector<uint8_t> PeerConvert(const test::TempDir& dir, const std::vector<uint8_t>& yuv, int width, int height,
                                 const char* format);

struct Difference {
  double meanAbs = 0, psnr = 0;
  int max = 0;
};
// Over all bytes (every `stride`-th group's first `used` bytes).
Difference Compare(const uint8_t* a, const uint8_t* b, size_t n, int stride = 1, int used = 1);

}  // namespace videotest
