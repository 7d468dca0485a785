// The engine's decode against ffmpeg's decode of the same streams: as long,
// and an SNR above 60 dB; elementary streams and PES packets.
#include <gtest/gtest.h>

#include "dshow/formats.h"
#include "engine_fixture.h"

namespace {

using namespace audiotest;

constexpr double kSnrFloorDb = 60;

struct Reference {
  std::vector<int16_t> samples;
  int channels = 0, rate = 0;
};

Reference FfmpegDecode(const test::TempDir& dir, const std::vector<uint8_t>& stream, const char* name) {
  const test::fs::path in = dir / (std::string(name) + ".mpa"), out = dir / (std::string(name) + ".wav");
  test::WriteFile(in, stream);
  test::DecodeToWav(in, out, {.inputFormat = "mp3"});
  const test::Pcm16 pcm = test::ReadWav(out);
  return {pcm.samples, pcm.channels, pcm.sampleRate};
}

// The stream in PES packets of about 2 KiB, each with its time.
std::vector<std::vector<uint8_t>> Packets(const std::vector<uint8_t>& stream) {
  std::vector<std::vector<uint8_t>> out;
  // Cuts fall every 2000 bytes whatever the frames, so a frame can span two packets. The PTS rises
  // by 20000 a packet and need not match the audio, since this test compares PCM and no times.
  for (size_t at = 0; at < stream.size(); at += 2000)
    out.push_back(PesPacket(0xC0, std::vector<uint8_t>(stream.begin() + long(at),
                                                       stream.begin() + long(std::min(stream.size(), at + 2000))),
                            true, at * 10));
  return out;
}

// Each stream is decoded once by ffmpeg and twice by the engine, as bare frames and in PES
// packets; both results are held against the one reference.
TEST(AudioEngineInterop, DecodesAsFfmpegDoes) {
  test::TempDir dir("orvaudiointerop");
  struct Case {
    const char* what;
    std::vector<uint8_t> stream;
    int channels, rate;
    // One frame's PCM: 1152 samples in 2 channels of 2 bytes is 4608, mono 2304, and Layer I's 384
    // samples in stereo 1536.
    long pcmFrameBytes;
  } cases[] = {
      {"Layer II 48 kHz stereo 192 kbit/s", MakeMp2(dir, 48000, 2, "192k", 2.0), 2, 48000, 4608},
      {"Layer II 44.1 kHz mono", MakeMp2(dir, 44100, 1, "96k", 2.0), 1, 44100, 2304},
      {"Layer II MPEG-2 24 kHz", MakeMp2(dir, 24000, 2, "64k", 2.0), 2, 24000, 4608},
      {"Layer I 48 kHz stereo", LayerIFrames(200, 7), 2, 48000, 1536},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Reference ref = FfmpegDecode(dir, c.stream, ("ref" + std::to_string(n++)).c_str());
    ASSERT_EQ(ref.channels, c.channels);
    ASSERT_EQ(ref.rate, c.rate);
    for (bool pes : {false, true}) {
      SCOPED_TRACE(pes ? "in PES packets" : "elementary");
      const WAVEFORMATEX block = WaveFormat(WAVE_FORMAT_MPEG, WORD(c.channels), DWORD(c.rate), 0);
      EngineRig rig(pes ? MEDIATYPE_MPEG2_PES : MEDIATYPE_Audio, MEDIASUBTYPE_MPEG2_AUDIO, &block);
      ASSERT_TRUE(rig.engine);
      if (pes) {
        // A PES packet goes over whole, one per Receive, so the stream is ended by hand here;
        // Stream does that itself.
        for (const auto& p : Packets(c.stream)) ASSERT_EQ(rig.Receive(p), S_OK);
        rig.engine->EndOfStream();
      } else {
        rig.Stream(c.stream, 3000);
      }
      EXPECT_TRUE(rig.delivery.events.empty());
      EXPECT_EQ(WORD(rig.engine->OutputFormat().nChannels), c.channels);
      EXPECT_EQ(DWORD(rig.engine->OutputFormat().nSamplesPerSec), DWORD(c.rate));
      const std::vector<int16_t> ours = rig.delivery.Samples();
      // Equal length here and a lag of 0 below show together that no frame was lost, added or
      // shifted.
      EXPECT_EQ(ours.size(), ref.samples.size()) << "the same length";
      EXPECT_EQ(ours.size() * 2 % size_t(c.pcmFrameBytes), 0u);
      const test::SnrResult snr = test::PcmSnr(ref.samples, ours, c.channels, 1200);
      EXPECT_GT(snr.snrDb, kSnrFloorDb);
      EXPECT_EQ(snr.lag, 0);
    }
  }
}

}  // namespace
