// The audio decoding engine without a filter: a recording output side, a
// module folder and a registry of the test's own, and the inputs the tests
// feed (PES and linear PCM packets, Layer I frames, ffmpeg's Layer II).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filters/decoder/audio/engine.h"
#include "peers.h"
#include "scoped_env.h"

namespace audiotest {

namespace test = orv::test;
using orv::audiodec::AudioDelivery;
using orv::audiodec::AudioEngine;
using orv::audiodec::InputSample;
using orv::audiodec::OutputBuffer;
using orv::audiodec::OutputSampleInfo;

// Records everything the engine hands its output side.
class RecordingDelivery : public AudioDelivery {
 public:
  struct Sample {
    std::vector<uint8_t> bytes;
    bool hasTimes = false;
    REFERENCE_TIME start = 0, stop = 0;
    bool syncPoint = false;
    bool hasFormat = false;
    WAVEFORMATEX format{};
  };

  HRESULT GetBuffer(DWORD flags, OutputBuffer* buffer) override;
  HRESULT Deliver(OutputBuffer* buffer, const OutputSampleInfo& info) override;
  void ReleaseBuffer(OutputBuffer* buffer) override;
  HRESULT DeliverEndOfStream() override;
  HRESULT DeliverBeginFlush() override;
  HRESULT DeliverEndFlush() override;
  void NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2) override;
  HRESULT ProposeOutputFormat(const WAVEFORMATEX& format) override;

  // Every delivered byte in order.
  std::vector<uint8_t> Pcm() const;
  std::vector<int16_t> Samples() const;
  int Events(long code) const;

  // Settings.
  long bufferSize = orv::audiodec::kOutputSampleBytes;
  bool acceptFormats = true;

  // Records.
  std::vector<Sample> samples;
  std::vector<DWORD> bufferFlags;  // of every GetBuffer
  std::vector<WAVEFORMATEX> proposals;
  struct Event {
    long code;
    LONG_PTR param1, param2;
  };
  std::vector<Event> events;
  std::vector<std::string> downstream;  // "eos", "begin flush", "end flush" in order
  int outstanding = 0;                  // buffers lent and not given back

 private:
  std::vector<std::unique_ptr<std::vector<uint8_t>>> buffers_;
};

// A registry file of the test's own (ORV_REGISTRY).
class PrivateRegistry {
 public:
  PrivateRegistry();
  void Set(const char* name, DWORD value);

 private:
  test::TempDir dir_{"orvaudioreg"};
  test::ScopedEnv env_;
};

// A module folder of the test's own holding KxAudio.dll (and the platform
// libraries beside it), so that each test's library copies are its own.
class ModuleFolder {
 public:
  ModuleFolder();
  // With the separator, as the engine takes it.
  std::string Path() const { return dir_.path().string() + "/"; }
  const test::fs::path& Dir() const { return dir_.path(); }

 private:
  test::TempDir dir_{"orvaudiomod"};
};

// The folder of the running test program (build/bin).
test::fs::path ProgramFolder();

// An engine over a delivery in a module folder of its own, the input type
// already taken.
struct EngineRig {
  explicit EngineRig(const GUID& major, const GUID& subtype, const WAVEFORMATEX* format = nullptr);
  // A new engine in place of the old (after settings read at creation changed).
  void Restart();
  HRESULT Receive(const std::vector<uint8_t>& bytes, bool syncPoint = false, REFERENCE_TIME start = 0,
                  bool discontinuity = false);
  // Hands the bytes over in chunks of `chunk` bytes, then ends the stream.
  void Stream(const std::vector<uint8_t>& bytes, size_t chunk);

  GUID major, subtype;
  WAVEFORMATEX format;
  PrivateRegistry registry;
  ModuleFolder folder;
  RecordingDelivery delivery;
  std::unique_ptr<AudioEngine> engine;
};

// A WAVEFORMATEX as an upstream filter writes it.
WAVEFORMATEX WaveFormat(WORD tag, WORD channels, DWORD rate, WORD bits);
// A proposed input type over a format block (null: no block).
AM_MEDIA_TYPE InputType(const GUID& major, const GUID& subtype, WAVEFORMATEX* block);

// An MPEG-2 PES packet: stream id, an optional PTS, the payload.
std::vector<uint8_t> PesPacket(uint8_t streamId, const std::vector<uint8_t>& payload, bool withPts = false,
                               uint64_t pts = 0);
// A DVD linear PCM packet in private stream 1 (substream 0xA0).
struct LpcmCodes {
  uint32_t quantisation;  // 0 16-bit, 1 20-bit, 2 24-bit
  uint32_t sampling;      // 0 48 kHz, 1 96 kHz
  uint32_t channels;
};
std::vector<uint8_t> LpcmPacket(const LpcmCodes& codes, const std::vector<uint8_t>& samples);
// A pack header (MPEG-2, no stuffing) before the bytes.
std::vector<uint8_t> InPack(const std::vector<uint8_t>& packet);

// Layer II frames of silence (every allocation 0): 48 kHz, 192 kbit/s,
// stereo (576 bytes each), or as the header bytes 2 and 3 say.
std::vector<uint8_t> SilentLayerII(int frames, uint8_t rateByte = 0xA4, uint8_t modeByte = 0x00,
                                   uint8_t idLayerByte = 0xFD);
// Big-endian 16-bit stereo linear PCM of the given sample values, repeated
// to fill `frames` frames of 1/600 s.
std::vector<uint8_t> Lpcm16Stereo(int frames, int16_t left, int16_t right);

// Layer I frames at 48 kHz, 384 kbit/s, stereo, carrying random subband
// samples in the lowest 8 subbands (a stream both decoders read).
std::vector<uint8_t> LayerIFrames(int frames, uint32_t seed);
// ffmpeg's Layer II of a tone.
std::vector<uint8_t> MakeMp2(const test::TempDir& dir, int sampleRate, int channels, const char* bitRate,
                             double seconds = 1.0);

}  // namespace audiotest
