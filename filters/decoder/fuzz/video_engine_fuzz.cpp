// libFuzzer target: the video decoding engine's sample handling (pack and
// PES unwrapping, the ring, the time stamps) and its decoding and delivery
// through its private library copies, over samples with their flags taken
// from the bytes. Each sample is an exact-size copy, so a read past its end
// is caught. The copies live in a folder of the target's own.
//
// Input: byte 0 chooses the input (bits 0-1: MPEG-2 elementary stream,
// MPEG-1 elementary stream, MPEG-2 PES or packs, unknown kind) and the
// output (bit 2: RGB32, else YUY2); then samples, each as a 16-bit
// little-endian length, a flag byte (1 sync point, 2 discontinuity, 8 end
// of stream after it, 16 no data pointer) and the bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "dshow/allocator.h"
#include "dshow/formats.h"
#include "filters/decoder/video/engine.h"
#include "win32/modules.h"

using namespace orv::videofilter;
namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 352, kHeight = 240;

class NullHost : public VideoEngineHost {
 public:
  NullHost() {
    if (CreateMemoryAllocator(&allocator_) != S_OK) std::abort();
    ALLOCATOR_PROPERTIES want{2, kWidth * kHeight * 4, 1, 0}, got{};
    if (allocator_->SetProperties(&want, &got) != S_OK || allocator_->Commit() != S_OK) std::abort();
  }
  ~NullHost() override {
    allocator_->Decommit();
    allocator_->Release();
  }
  bool IsStopped() override { return false; }
  bool OverlayMixer() override { return false; }
  int InputsConnected() override { return 1; }
  HRESULT InputStreamingCheck() override { return S_OK; }
  bool OutputConnected() override { return true; }
  CCritSec* DecodeLock() override { return &decode_; }
  CCritSec* FilterLock() override { return &filter_; }
  HRESULT StreamTime(REFERENCE_TIME*) override { return E_FAIL; }
  void NotifyEvent(long, LONG_PTR, LONG_PTR) override {}
  HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD) override {
    return allocator_->GetBuffer(sample, start, stop, 0);
  }
  HRESULT Deliver(IMediaSample* sample) override {
    if (sample->GetActualDataLength() > sample->GetSize()) __builtin_trap();
    return S_OK;
  }
  void OutputTypeAttached(const AM_MEDIA_TYPE&) override {}
  void CountRingCopy() override {}

 private:
  CCritSec decode_, filter_;
  IMemAllocator* allocator_ = nullptr;
};

struct Target {
  Target() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    const fs::path bin = fs::path(std::string(path, n)).parent_path();
    char pattern[] = "/tmp/orvvideofuzzXXXXXX";
    folder = mkdtemp(pattern);
    for (const auto& e : fs::directory_iterator(bin)) {
      const std::string name = e.path().filename().string();
      if ((name.starts_with("liborv") && e.path().extension() == ".so") || name == "OrvKxVideo.dll" ||
          name == "OrvKxDisp.dll")
        fs::copy_file(e.path(), folder / name);
    }
    if (CMpgVideoDecEngine::Create(&host, (folder.string() + "/").c_str(), &engine) != S_OK) std::abort();
    engine->InstallMcasStubs();
  }
  ~Target() {
    engine.reset();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  fs::path folder;
  NullHost host;
  std::unique_ptr<CMpgVideoDecEngine> engine;
};

Target& TheTarget() {
  static Target target;
  return target;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Target& t = TheTarget();
  const uint8_t choice = data[0];
  const int input = choice & 3;
  VideoOutputFormat out;
  out.code = (choice & 4) ? kOutputRgb32 : kOutputYuy2;
  out.width = kWidth;
  out.height = kHeight;
  out.pitch = kWidth * ((choice & 4) ? 4 : 2);
  out.sampleBytes = long(out.pitch) * kHeight;
  t.engine->SetOutputFormat(out);
  t.engine->SetPitchKnown(true);
  t.engine->SetInputKind(input == 2 ? kInputPes : input == 3 ? kInputUnknown : kInputVideo, input == 1);
  // Above normal speed: no pacing between pictures.
  t.engine->SetCurrentRate(20000);
  t.engine->ReloadSettings();

  size_t at = 1;
  REFERENCE_TIME time = 0;
  while (at + 3 <= size) {
    const size_t length = std::min<size_t>(size_t(data[at]) | size_t(data[at + 1]) << 8, size - at - 3);
    const uint8_t flags = data[at + 2];
    at += 3;
    std::vector<uint8_t> bytes(data + at, data + at + length);
    at += length;
    HRESULT ignored = S_OK;
    CMediaSample s(L"input", nullptr, &ignored, (flags & 16) ? nullptr : bytes.data(), long(length));
    s.SetActualDataLength(long(length));
    if (flags & 1) {
      REFERENCE_TIME stop = time + 1;
      s.SetTime(&time, &stop);
      s.SetSyncPoint(TRUE);
    }
    time += REFERENCE_TIME(length) * 1000 - 300000;
    if (flags & 2) s.SetDiscontinuity(TRUE);
    t.engine->ReceiveSample(&s);
    if (flags & 8) {
      t.engine->DecodeBuffered();
      t.engine->EngineReset(1);
    }
  }
  t.engine->DecodeBuffered();
  t.engine->StopWorker();
  return 0;
}
