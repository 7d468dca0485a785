/*
 * Gives the engine tests an output side that lends heap buffers and records what comes back, a rig
 * that sets up an engine over it, and builders that write input byte by byte. A test makes an
 * EngineRig, feeds built bytes through Receive or Stream, then reads the recorder's lists.
 * Registry, folder and delivery outlive an engine replaced by Restart, so the records run on
 * across engines. A buffer stays lent from GetBuffer to ReleaseBuffer, and Deliver copies out of
 * it in between.
 */
#include "engine_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "common/mpeg_audio_header.h"
#include "dshow/formats.h"
#include "win32/modules.h"
#include "win32/registry.h"

namespace audiotest {

// ---------------------------------------------------------------------------
// RecordingDelivery

HRESULT RecordingDelivery::GetBuffer(DWORD flags, OutputBuffer* buffer) {
  bufferFlags.push_back(flags);
  // Each vector has its own heap block, so the pointers handed out stay valid while buffers_
  // grows. The 0xCD fill makes bytes that were counted but not written show up, for instance where
  // a test expects silence.
  buffers_.push_back(std::make_unique<std::vector<uint8_t>>(size_t(bufferSize), uint8_t(0xCD)));
  buffer->data = buffers_.back()->data();
  buffer->size = bufferSize;
  buffer->sample = buffers_.back().get();
  ++outstanding;
  return S_OK;
}

HRESULT RecordingDelivery::Deliver(OutputBuffer* buffer, const OutputSampleInfo& info) {
  EXPECT_GE(info.length, 0);
  EXPECT_LE(info.length, buffer->size);
  Sample s;
  s.bytes.assign(buffer->data, buffer->data + info.length);
  s.hasTimes = info.hasTimes;
  s.start = info.start;
  s.stop = info.stop;
  s.syncPoint = info.syncPoint;
  if (info.newFormat) {
    s.hasFormat = true;
    s.format = *info.newFormat;
  }
  samples.push_back(std::move(s));
  return S_OK;
}

void RecordingDelivery::ReleaseBuffer(OutputBuffer* buffer) {
  // The count drops even when no entry matches, so a buffer given back twice leaves outstanding at
  // -1 instead of 0.
  --outstanding;
  for (auto it = buffers_.begin(); it != buffers_.end(); ++it)
    if (it->get() == buffer->sample) {
      buffers_.erase(it);
      break;
    }
  *buffer = OutputBuffer{};
}

HRESULT RecordingDelivery::DeliverEndOfStream() {
  downstream.push_back("eos");
  return S_OK;
}
HRESULT RecordingDelivery::DeliverBeginFlush() {
  downstream.push_back("begin flush");
  return S_OK;
}
HRESULT RecordingDelivery::DeliverEndFlush() {
  downstream.push_back("end flush");
  return S_OK;
}

void RecordingDelivery::NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2) {
  events.push_back({code, param1, param2});
}

HRESULT RecordingDelivery::ProposeOutputFormat(const WAVEFORMATEX& format) {
  // A refused proposal is recorded too, so tests count the attempts, not the successes.
  proposals.push_back(format);
  return acceptFormats ? S_OK : E_FAIL;
}

std::vector<uint8_t> RecordingDelivery::Pcm() const {
  std::vector<uint8_t> all;
  for (const Sample& s : samples) all.insert(all.end(), s.bytes.begin(), s.bytes.end());
  return all;
}

std::vector<int16_t> RecordingDelivery::Samples() const {
  const std::vector<uint8_t> bytes = Pcm();
  std::vector<int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

int RecordingDelivery::Events(long code) const {
  int n = 0;
  for (const Event& e : events) n += e.code == code;
  return n;
}

// ---------------------------------------------------------------------------
// Folders and the registry

PrivateRegistry::PrivateRegistry() : env_("ORV_REGISTRY", (dir_ / "registry").c_str()) {}

void PrivateRegistry::Set(const char* name, DWORD value) {
  RegWriteDword(name, value);
}

test::fs::path ProgramFolder() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  return test::fs::path(std::string(path, n)).parent_path();
}

ModuleFolder::ModuleFolder() {
  const test::fs::path bin = ProgramFolder();
  test::CopyPlatformLibraries(bin, dir_.path());
  test::fs::copy_file(bin / "KxAudio.dll", dir_ / "KxAudio.dll");
}

// A null format stands for 16-bit stereo PCM at 48 kHz. Restart runs after the members are built,
// so registry and folder exist when the engine is created.
EngineRig::EngineRig(const GUID& major, const GUID& subtype, const WAVEFORMATEX* format)
    : major(major), subtype(subtype), format(format ? *format : WaveFormat(WAVE_FORMAT_PCM, 2, 48000, 16)) {
  Restart();
}

void EngineRig::Restart() {
  // The old engine deletes its library copy as it goes, so it goes before the new one puts a copy
  // in the same folder.
  engine.reset();
  EXPECT_EQ(AudioEngine::Create(&delivery, folder.Path().c_str(), &engine), S_OK);
  if (!engine) return;
  // SetInputType rewrites the block of a type it accepts, so it gets a copy and the rig's format
  // survives for the next Restart.
  WAVEFORMATEX block = format;
  AM_MEDIA_TYPE type = InputType(major, subtype, &block);
  EXPECT_EQ(engine->SetInputType(&type), S_OK);
  engine->SetOutputSampleSize();
}

HRESULT EngineRig::Receive(const std::vector<uint8_t>& bytes, bool syncPoint, REFERENCE_TIME start,
                           bool discontinuity) {
  InputSample s;
  s.data = bytes.data();
  s.length = long(bytes.size());
  s.hasTime = syncPoint;
  s.start = start;
  s.syncPoint = syncPoint;
  s.discontinuity = discontinuity;
  return engine->Receive(s);
}

void EngineRig::Stream(const std::vector<uint8_t>& bytes, size_t chunk) {
  // chunk must be above 0, or the loop would not advance. The pieces carry no sync point and may
  // cut through frames.
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    const size_t n = std::min(chunk, bytes.size() - at);
    EXPECT_EQ(Receive(std::vector<uint8_t>(bytes.begin() + long(at), bytes.begin() + long(at + n))), S_OK);
  }
  EXPECT_EQ(engine->EndOfStream(), S_OK);
}

// ---------------------------------------------------------------------------
// Inputs

WAVEFORMATEX WaveFormat(WORD tag, WORD channels, DWORD rate, WORD bits) {
  WAVEFORMATEX f{};
  f.wFormatTag = tag;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = bits;
  // 0 bits, as the compressed formats here give, counts as 16: two channels at 48000 Hz get a
  // block of 4 bytes and 192000 bytes a second.
  f.nBlockAlign = WORD(channels * (bits ? bits : 16) / 8);
  f.nAvgBytesPerSec = f.nBlockAlign * rate;
  return f;
}

// The type points at the caller's block instead of copying it: the block must outlive the type,
// and a callee that writes through pbFormat changes it.
AM_MEDIA_TYPE InputType(const GUID& major, const GUID& subtype, WAVEFORMATEX* block) {
  AM_MEDIA_TYPE t{};
  t.majortype = major;
  t.subtype = subtype;
  t.bFixedSizeSamples = TRUE;
  t.bTemporalCompression = FALSE;
  t.lSampleSize = 1;
  t.formattype = block ? FORMAT_WaveFormatEx : FORMAT_None;
  t.cbFormat = block ? sizeof(WAVEFORMATEX) : 0;
  t.pbFormat = reinterpret_cast<BYTE*>(block);
  return t;
}

std::vector<uint8_t> PesPacket(uint8_t streamId, const std::vector<uint8_t>& payload, bool withPts, uint64_t pts) {
  const size_t headerData = withPts ? 5 : 0;
  // The length counts what follows its own two bytes: 2000 payload bytes with a PTS give 3 + 5 +
  // 2000 = 2008, or 0x07D8. The field has 16 bits, which limits the payload.
  const size_t length = 3 + headerData + payload.size();
  std::vector<uint8_t> p = {0, 0, 1, streamId, uint8_t(length >> 8), uint8_t(length), 0x81,
                            uint8_t(withPts ? 0x80 : 0), uint8_t(headerData)};
  if (withPts) {
    // The 33 bits go out as 3, 15 and 15, each group closed by a marker bit of 1. One second,
    // 90000, becomes 21 00 05 BF 21.
    p.push_back(uint8_t(0x21 | ((pts >> 29) & 0x0E)));
    p.push_back(uint8_t(pts >> 22));
    p.push_back(uint8_t(0x01 | ((pts >> 14) & 0xFE)));
    p.push_back(uint8_t(pts >> 7));
    p.push_back(uint8_t(0x01 | ((pts << 1) & 0xFE)));
  }
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

std::vector<uint8_t> LpcmPacket(const LpcmCodes& c, const std::vector<uint8_t>& samples) {
  // The codes share one byte: quantisation 1, sampling 1 and 6 channels give 0x40 | 0x10 | 5 =
  // 0x55. channels is stored less one, so it must be at least 1.
  std::vector<uint8_t> payload = {0xA0, 1, 0, 4, 0x04, uint8_t(c.quantisation << 6 | c.sampling << 4 | (c.channels - 1)),
                                  0x80};
  payload.insert(payload.end(), samples.begin(), samples.end());
  return PesPacket(0xBD, payload);
}

std::vector<uint8_t> InPack(const std::vector<uint8_t>& packet) {
  static const uint8_t kPack[14] = {0, 0, 1, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
  std::vector<uint8_t> p(sizeof kPack + packet.size());
  std::memcpy(p.data(), kPack, sizeof kPack);
  if (!packet.empty()) std::memcpy(p.data() + sizeof kPack, packet.data(), packet.size());
  return p;
}

namespace {

class BitWriter {
 public:
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      // Bits go in most significant first, and a byte is opened when its first bit is due: 12 bits
      // of 0xFFF leave FF F0, and a 1 after them makes the second byte F8.
      if (used_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= uint8_t(0x80 >> (used_ % 8));
      ++used_;
    }
  }
  std::vector<uint8_t>& Bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t used_ = 0;
};

}  // namespace

// A frame uses 32 header bits, 256 of allocation, 96 of scale factors and 960 of samples: 1344
// bits, or 168 of its 384 bytes. Zeros fill the rest. The same seed yields the same stream.
std::vector<uint8_t> LayerIFrames(int frames, uint32_t seed) {
  constexpr int kSubbands = 32, kCoded = 8, kChannels = 2, kAllocation = 4;  // 5-bit samples
  constexpr size_t kFrameBytes = 384;  // 384 kbit/s at 48 kHz: 96 slots of 4 bytes
  std::mt19937 random(seed);
  std::vector<uint8_t> out;
  for (int f = 0; f < frames; ++f) {
    BitWriter w;
    // ID 1, Layer I, no CRC; index 12 (384 kbit/s), 48 kHz, no padding; stereo.
    w.Put(0xFFF, 12);
    w.Put(1, 1);
    w.Put(3, 2);
    w.Put(1, 1);
    w.Put(12, 4);
    w.Put(1, 2);
    w.Put(0, 2);
    w.Put(0, 2);
    w.Put(0, 2);
    w.Put(0, 4);
    // Every subband needs its 4-bit allocation; a 0 means no scale factor and no samples follow,
    // so the later loops stop at kCoded.
    for (int sb = 0; sb < kSubbands; ++sb)
      for (int ch = 0; ch < kChannels; ++ch) w.Put(sb < kCoded ? kAllocation : 0, 4);
    for (int sb = 0; sb < kCoded; ++sb)
      for (int ch = 0; ch < kChannels; ++ch) w.Put(14 + random() % 20, 6);
    // The remainder keeps the 5-bit samples to 0 to 30, as all ones is not a valid code. Twelve
    // samples in each of 32 subbands make the frame's 384 per channel.
    for (int s = 0; s < 12; ++s)
      for (int sb = 0; sb < kCoded; ++sb)
        for (int ch = 0; ch < kChannels; ++ch) w.Put(random() % 31, kAllocation + 1);
    std::vector<uint8_t>& bytes = w.Bytes();
    bytes.resize(kFrameBytes, 0);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

std::vector<uint8_t> SilentLayerII(int frames, uint8_t rateByte, uint8_t modeByte, uint8_t idLayerByte) {
  orv::MpegAudioHeader h{};
  const uint8_t head[4] = {0xFF, idLayerByte, rateByte, modeByte};
  EXPECT_TRUE(orv::ParseMpegAudioHeader(head, &h));
  // The size comes from the header, so each frame is as long as it claims: 576 bytes for the
  // defaults, 627 for rate byte 0xA2 (44.1 kHz, padded).
  const size_t bytes = orv::MpegAudioHeaderFrameBytes(h);
  EXPECT_GT(bytes, 4u);
  std::vector<uint8_t> out;
  for (int f = 0; f < frames; ++f) {
    out.insert(out.end(), head, head + 4);
    out.resize(out.size() + bytes - 4, 0);
  }
  return out;
}

std::vector<uint8_t> Lpcm16Stereo(int frames, int16_t left, int16_t right) {
  std::vector<uint8_t> out;
  for (int i = 0; i < frames * 80; ++i)
    for (int16_t v : {left, right}) {
      out.push_back(uint8_t(uint16_t(v) >> 8));
      out.push_back(uint8_t(v));
    }
  return out;
}

std::vector<uint8_t> MakeMp2(const test::TempDir& dir, int sampleRate, int channels, const char* bitRate,
                             double seconds) {
  const std::string name = "tone" + std::to_string(sampleRate) + "x" + std::to_string(channels) + bitRate;
  const test::fs::path wav = dir / (name + ".wav"), mp2 = dir / (name + ".mp2");
  test::MakeSineWav({.frequency = 440, .sampleRate = sampleRate, .channels = channels, .seconds = seconds}, wav);
  test::Ffmpeg({"-i", wav, "-c:a", "mp2", "-b:a", bitRate, "-f", "mp2", mp2});
  return test::ReadFile(mp2);
}

}  // namespace audiotest
