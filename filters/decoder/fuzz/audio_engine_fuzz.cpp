// libFuzzer target: the audio decoding engine's input parsing and decoding,
// over input types, samples with their flags and ends of stream taken from
// the bytes. Each sample is an exact-size copy, so a read past its end is
// caught. The engine's private KxAudio copy lives in a folder of the
// target's own.
//
// Input: byte 0 chooses the input type (bits 0-2), output buffers smaller
// than a frame (bit 3) and a downstream that refuses new formats (bit 4);
// then samples, each as a 16-bit little-endian length, a flag byte (1 sync
// point, 2 discontinuity, 4 an attached type, 8 end of stream after it, 16
// no data pointer) and the bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "dshow/formats.h"
#include "filters/decoder/audio/engine.h"
#include "win32/modules.h"

using namespace orv::audiodec;
namespace fs = std::filesystem;

namespace {

class NullDelivery : public AudioDelivery {
 public:
  HRESULT GetBuffer(DWORD, OutputBuffer* buffer) override {
    buffer_.assign(size_t(size), 0);
    buffer->data = buffer_.data();
    buffer->size = size;
    ++lent;
    return S_OK;
  }
  HRESULT Deliver(OutputBuffer* buffer, const OutputSampleInfo& info) override {
    if (info.length < 0 || info.length > buffer->size) __builtin_trap();
    return S_OK;
  }
  void ReleaseBuffer(OutputBuffer*) override { --lent; }
  HRESULT DeliverEndOfStream() override { return S_OK; }
  HRESULT DeliverBeginFlush() override { return S_OK; }
  HRESULT DeliverEndFlush() override { return S_OK; }
  void NotifyEvent(long, LONG_PTR, LONG_PTR) override {}
  HRESULT ProposeOutputFormat(const WAVEFORMATEX&) override { return refuse ? E_FAIL : S_OK; }

  long size = kOutputSampleBytes;
  bool refuse = false;
  int lent = 0;

 private:
  std::vector<uint8_t> buffer_;
};

struct Target {
  Target() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    const fs::path bin = fs::path(std::string(path, n)).parent_path();
    char pattern[] = "/tmp/orvaudiofuzzXXXXXX";
    folder = mkdtemp(pattern);
    for (const auto& e : fs::directory_iterator(bin)) {
      const std::string name = e.path().filename().string();
      if ((name.starts_with("liborv") && e.path().extension() == ".so") || name == "KxAudio.dll")
        fs::copy_file(e.path(), folder / name);
    }
    if (AudioEngine::Create(&delivery, (folder.string() + "/").c_str(), &engine) != S_OK) std::abort();
  }
  ~Target() {
    engine.reset();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  fs::path folder;
  NullDelivery delivery;
  std::unique_ptr<AudioEngine> engine;
};

Target& TheTarget() {
  static Target target;
  return target;
}

struct TypeChoice {
  const GUID* major;
  const GUID* subtype;
};
const TypeChoice kTypes[8] = {
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1AudioPayload}, {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG2_AUDIO},
    {&MEDIATYPE_MPEG2_PES, &MEDIASUBTYPE_MPEG2_AUDIO},   {&MEDIATYPE_MPEG2_PES, &MEDIASUBTYPE_DVD_LPCM_AUDIO},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Packet},       {&MEDIATYPE_MPEG2_PES, &MEDIASUBTYPE_MPEG1AudioPayload},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Audio},        {&MEDIATYPE_MPEG2_PES, &MEDIASUBTYPE_DVD_LPCM_AUDIO},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Target& t = TheTarget();
  const uint8_t choice = data[0];
  t.delivery.size = (choice & 8) ? 1000 : kOutputSampleBytes;
  t.delivery.refuse = (choice & 16) != 0;
  WAVEFORMATEX block{};
  block.wFormatTag = WAVE_FORMAT_MPEG;
  block.nChannels = WORD(1 + (choice >> 5) % 2);
  block.nSamplesPerSec = (choice & 0x40) ? 44100 : 48000;
  AM_MEDIA_TYPE type{};
  type.majortype = *kTypes[choice & 7].major;
  type.subtype = *kTypes[choice & 7].subtype;
  type.bFixedSizeSamples = TRUE;
  type.formattype = FORMAT_WaveFormatEx;
  type.cbFormat = sizeof block;
  type.pbFormat = reinterpret_cast<BYTE*>(&block);
  if (t.engine->SetInputType(&type) != S_OK) __builtin_trap();

  size_t at = 1;
  REFERENCE_TIME time = 0;
  while (at + 3 <= size) {
    const size_t length = std::min<size_t>(size_t(data[at]) | size_t(data[at + 1]) << 8, size - at - 3);
    const uint8_t flags = data[at + 2];
    at += 3;
    const std::vector<uint8_t> bytes(data + at, data + at + length);
    at += length;
    InputSample s;
    s.data = (flags & 16) ? nullptr : bytes.data();
    s.length = long(length);
    s.syncPoint = s.hasTime = (flags & 1) != 0;
    s.start = time;
    time += REFERENCE_TIME(length) * 1000 - 500000;
    s.discontinuity = (flags & 2) != 0;
    s.mediaType = (flags & 4) ? &type : nullptr;
    t.engine->Receive(s);
    if (flags & 8) t.engine->EndOfStream();
  }
  t.engine->EndOfStream();
  if (t.delivery.lent != 0) __builtin_trap();
  return 0;
}
