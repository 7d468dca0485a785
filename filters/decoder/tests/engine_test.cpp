// The audio decoding engine driven as the filter drives it, with a
// recording output side: frame and sample sizes, times, linear PCM, the
// registry's gain and channel choice, end of stream, format changes and
// the input that cannot be decoded.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "dshow/formats.h"
#include "engine_fixture.h"

namespace {

using namespace audiotest;
using orv::audiodec::kOutputLead;
using orv::audiodec::kOutputSampleBytes;

// 1152 samples at 48000 a second last 24 ms, which is 240000 units of 100 ns.
constexpr REFERENCE_TIME kLayerIIFrame48k = 240000;
constexpr size_t kLayerIIFrameBytes = 576;  // 192 kbit/s at 48 kHz
constexpr size_t kLayerIIPcmBytes = 4608;   // 1152 stereo samples

const WAVEFORMATEX kMpegBlock = WaveFormat(WAVE_FORMAT_MPEG, 2, 48000, 0);

// An engine for elementary MPEG audio. Its format block announces stereo at 48 kHz, so a default
// SilentLayerII stream needs no new output format.
struct MpegRig : EngineRig {
  MpegRig() : EngineRig(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1AudioPayload, &kMpegBlock) {}
};
// Linear PCM in PES packets. No block is passed, so the rig's 16-bit stereo PCM at 48 kHz stands
// in, and input of that form brings no proposal.
struct LpcmRig : EngineRig {
  LpcmRig() : EngineRig(MEDIATYPE_MPEG2_PES, MEDIASUBTYPE_DVD_LPCM_AUDIO) {}
};

TEST(AudioEngine, LayerIIAt48kHzFillsSamplesWith33Frames) {
  MpegRig rig;
  ASSERT_TRUE(rig.engine);
  // 100 frames are three full samples of 33 and one over. 33 frames take 152064 of the 153600
  // bytes; the 1536 left are too few for another 4608.
  const int frames = 100;
  ASSERT_EQ(rig.Receive(SilentLayerII(frames), true, 0), S_OK);
  EXPECT_EQ(rig.engine->FrameDuration(), kLayerIIFrame48k);
  // A 153600-byte sample holds 33 frames; while streaming, the decoding
  // stops short of two frames' input: 99 frames are out, one waits.
  ASSERT_EQ(rig.delivery.samples.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rig.delivery.samples[i].bytes.size(), 33 * kLayerIIPcmBytes);
    EXPECT_EQ(rig.delivery.samples[i].stop - rig.delivery.samples[i].start, 33 * kLayerIIFrame48k);
  }
  EXPECT_EQ(rig.engine->EndOfStream(), S_OK);
  ASSERT_EQ(rig.delivery.samples.size(), 4u);
  EXPECT_EQ(rig.delivery.samples[3].bytes.size(), kLayerIIPcmBytes) << "the last frame is not lost";
  EXPECT_EQ(rig.delivery.Pcm().size(), frames * kLayerIIPcmBytes);
  // Buffers start filled with 0xCD, so a frame that was counted but not written fails here.
  EXPECT_EQ(rig.delivery.Pcm(), std::vector<uint8_t>(frames * kLayerIIPcmBytes, 0));
  EXPECT_EQ(rig.delivery.downstream, std::vector<std::string>{"eos"});
  for (size_t i = 1; i < rig.delivery.samples.size(); ++i)
    EXPECT_EQ(rig.delivery.samples[i].start, rig.delivery.samples[i - 1].stop) << "one timeline";
  EXPECT_EQ(rig.delivery.outstanding, 0);
  EXPECT_TRUE(rig.delivery.events.empty());
}

// Each whole frame comes out once however the input is cut. Three frames less 100 bytes are 1628
// bytes: two frames, and 476 bytes that are dropped. The padded 44.1 kHz frames are 627 bytes
// long, one more than without padding, and still give 1152 samples each.
TEST(AudioEngine, EndOfStreamDecodesEveryWholeFrameOnce) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    size_t pcmBytes;
  } cases[] = {
      {"one frame", SilentLayerII(1), kLayerIIPcmBytes},
      {"two frames", SilentLayerII(2), 2 * kLayerIIPcmBytes},
      {"a cut last frame is dropped", [] {
         auto b = SilentLayerII(3);
         b.erase(b.end() - 100, b.end());
         return b;
       }(),
       2 * kLayerIIPcmBytes},
      {"44.1 kHz with padded frames", SilentLayerII(9, 0xA2), 9 * kLayerIIPcmBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MpegRig rig;
    ASSERT_TRUE(rig.engine);
    // 500 bytes are less than a frame, so no frame arrives whole in a single call.
    rig.Stream(c.bytes, 500);
    EXPECT_EQ(rig.delivery.Pcm().size(), c.pcmBytes);
    EXPECT_EQ(rig.delivery.downstream, std::vector<std::string>{"eos"});
    EXPECT_TRUE(rig.delivery.events.empty());
    // The stream was reset: nothing more comes out of a second end.
    rig.engine->EndOfStream();
    EXPECT_EQ(rig.delivery.Pcm().size(), c.pcmBytes);
  }
}

// Each case sends two stamped inputs of 4 frames. One frame is pending at the second stamp, so the
// stamp less one frame is what compares with the running time, lead left out of both. Late by a
// frame: 11200000 - 240000 = 10960000 against 10720000 is a whole frame off and starts a new base;
// one unit less does not.
TEST(AudioEngine, TimesFollowTheSyncPoints) {
  const REFERENCE_TIME t0 = 10000000, fd = kLayerIIFrame48k;
  // After a first sample of 4 frames at t0 (3 delivered, 1 frame pending)
  // the output runs on to t0 + 3 frames + lead; drift is measured from the
  // pending frame.
  struct Case {
    const char* what;
    // 4 keeps the running timeline while the stamp is early or less than a frame late; 0 takes the
    // time of each sync point.
    DWORD selfSync;
    REFERENCE_TIME second;  // sync time of the second sample of 4 frames
    REFERENCE_TIME expected;  // start of its first output sample
  } cases[] = {
      {"on time", 4, t0 + 4 * fd, t0 + 3 * fd + kOutputLead},
      {"late by less than a frame", 4, t0 + 4 * fd + fd - 1, t0 + 3 * fd + kOutputLead},
      {"early", 4, t0 + 4 * fd - 500000, t0 + 3 * fd + kOutputLead},
      {"late by a frame: a new base", 4, t0 + 5 * fd, t0 + 5 * fd - fd + kOutputLead},
      {"a jump ahead", 4, t0 + 100 * fd, t0 + 100 * fd - fd + kOutputLead},
      {"another mode takes every sync point", 0, t0 + 4 * fd + 1000, t0 + 4 * fd + 1000 - fd + kOutputLead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MpegRig rig;
    // The rig's first engine already exists, and this setting is read at creation, so Restart must
    // follow.
    rig.registry.Set("SelfSync", c.selfSync);
    rig.Restart();
    ASSERT_TRUE(rig.engine);
    ASSERT_EQ(rig.Receive(SilentLayerII(4), true, t0), S_OK);
    ASSERT_EQ(rig.delivery.samples.size(), 1u);
    // Nothing was buffered at the first sync point.
    EXPECT_EQ(rig.delivery.samples[0].start, t0 + kOutputLead);
    EXPECT_EQ(rig.delivery.samples[0].stop, t0 + 3 * fd + kOutputLead);
    ASSERT_EQ(rig.Receive(SilentLayerII(4), true, c.second), S_OK);
    ASSERT_EQ(rig.delivery.samples.size(), 2u);
    EXPECT_EQ(rig.delivery.samples[1].start, c.expected);
    // The frame held back from the first input and three of the new four make 4 frames; the last
    // is held back again.
    EXPECT_EQ(rig.delivery.samples[1].stop - rig.delivery.samples[1].start, 4 * fd);
  }
}

TEST(AudioEngine, AfterADiscontinuityTheFirstSampleStartsAtItsSyncPoint) {
  const REFERENCE_TIME t = 55000000;
  MpegRig rig;
  ASSERT_TRUE(rig.engine);
  // Five frames in, four out: the fifth waits for more input, and the discontinuity below discards
  // it.
  ASSERT_EQ(rig.Receive(SilentLayerII(5), true, 1000), S_OK);
  // A discontinuity: everything buffered goes, nothing is pending, so the
  // first frame out is the one the time belongs to.
  ASSERT_EQ(rig.Receive(SilentLayerII(5), true, t, true), S_OK);
  ASSERT_EQ(rig.delivery.samples.size(), 2u);
  EXPECT_EQ(rig.delivery.samples[1].start, t + kOutputLead);
  EXPECT_EQ(rig.delivery.samples[1].bytes.size(), 4 * kLayerIIPcmBytes) << "the partial frame went with the reset";
  ASSERT_EQ(rig.delivery.bufferFlags.size(), 2u);
  EXPECT_EQ(rig.delivery.bufferFlags[0], DWORD(AM_GBF_PREVFRAMESKIPPED)) << "a new engine starts discontinuous";
  EXPECT_EQ(rig.delivery.bufferFlags[1], DWORD(AM_GBF_PREVFRAMESKIPPED));
  // Neither a stamp nor a discontinuity: the flag is clear again, and the time runs on from the
  // last stop.
  ASSERT_EQ(rig.Receive(SilentLayerII(5)), S_OK);
  ASSERT_EQ(rig.delivery.bufferFlags.size(), 3u);
  EXPECT_EQ(rig.delivery.bufferFlags[2], 0u);
  EXPECT_EQ(rig.delivery.samples[2].start, rig.delivery.samples[1].stop);
}

TEST(AudioEngine, StampedInputPlaysOnWithoutAGapWhateverIsBufferedAtItsSyncPoints) {
  // A stream restarted at t (as after a seek back), cut into samples each
  // stamped with the time of the first frame that begins in it: the output
  // starts at t + lead and runs on without a gap or an overlap, though the
  // decoder holds back a frame or a frame and a half at every sync point.
  const REFERENCE_TIME t = 30000000, fd = kLayerIIFrame48k;
  struct Case {
    const char* what;
    DWORD selfSync;
    size_t cut;  // bytes per sample
  } cases[] = {
      {"a frame a sample, the timeline kept", 4, kLayerIIFrameBytes},
      {"a frame a sample, a new base at every sync point", 0, kLayerIIFrameBytes},
      {"two and a half frames a sample, the timeline kept", 4, 5 * kLayerIIFrameBytes / 2},
      {"two and a half frames a sample, a new base at every sync point", 0, 5 * kLayerIIFrameBytes / 2},
  };
  const int frames = 40;
  const std::vector<uint8_t> stream = SilentLayerII(frames);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MpegRig rig;
    rig.registry.Set("SelfSync", c.selfSync);
    rig.Restart();
    ASSERT_TRUE(rig.engine);
    // Playing went on further than t before the seek back.
    ASSERT_EQ(rig.Receive(SilentLayerII(3), true, t + 100 * fd), S_OK);
    const size_t first = rig.delivery.samples.size();
    for (size_t at = 0; at < stream.size(); at += c.cut) {
      // Rounds up to the first frame that begins at or after this offset. With cuts of 1440 bytes
      // the second piece starts inside frame 2, so (1440 + 575) / 576 = 3, and frame 3 begins at
      // byte 1728.
      const size_t firstFrame = (at + kLayerIIFrameBytes - 1) / kLayerIIFrameBytes;
      const std::vector<uint8_t> piece(stream.begin() + long(at), stream.begin() + long(std::min(stream.size(), at + c.cut)));
      // Only the first piece is a discontinuity. It has to clear the pending frame and the running
      // time far ahead of t, or the output would not start at t + lead.
      ASSERT_EQ(rig.Receive(piece, true, t + REFERENCE_TIME(firstFrame) * fd, at == 0), S_OK);
    }
    ASSERT_EQ(rig.engine->EndOfStream(), S_OK);
    ASSERT_LT(first, rig.delivery.samples.size());
    EXPECT_EQ(rig.delivery.samples[first].start, t + kOutputLead);
    size_t bytes = 0;
    for (size_t i = first; i < rig.delivery.samples.size(); ++i) {
      const auto& s = rig.delivery.samples[i];
      if (i > first) {
        EXPECT_EQ(s.start, rig.delivery.samples[i - 1].stop) << i;
      }
      EXPECT_EQ(s.stop - s.start, REFERENCE_TIME(s.bytes.size() / kLayerIIPcmBytes) * fd) << i;
      bytes += s.bytes.size();
    }
    EXPECT_EQ(bytes, frames * kLayerIIPcmBytes);
    // 40 frames of 24 ms after t, whichever way the base was set: what is buffered at the sync
    // points adds no error.
    EXPECT_EQ(rig.delivery.samples.back().stop, t + frames * fd + kOutputLead);
  }
}

// A frame is 80 stereo samples of 2 bytes, 320 bytes; 1/600 s is 16666.67 units, rounded to 16667.
// Sample times are whole multiples of the rounded value.
TEST(AudioEngine, LinearPcmFramesAre320BytesAnd16667Units) {
  LpcmRig rig;
  ASSERT_TRUE(rig.engine);
  const int frames = 600;  // one second
  const std::vector<uint8_t> input = Lpcm16Stereo(frames, 0x1234, -2);
  for (int i = 0; i < 20; ++i) {
    const size_t part = input.size() / 20;
    ASSERT_EQ(rig.Receive(LpcmPacket({0, 0, 2}, std::vector<uint8_t>(input.begin() + long(i * part),
                                                                       input.begin() + long((i + 1) * part))),
                          i == 0, 0),
              S_OK);
  }
  // The end releases the last frame held back. Each packet holds 9600 bytes, or 30 frames, so the
  // samples hold 29 frames, then 19 times 30, then 1: 600 frames in 21 samples.
  rig.engine->EndOfStream();
  EXPECT_EQ(rig.engine->FrameDuration(), 16667);
  const std::vector<uint8_t> pcm = rig.delivery.Pcm();
  ASSERT_EQ(pcm.size(), size_t(frames) * 320);
  // i ^ 1 swaps neighbours: 0x1234 arrives as 12 34 and must leave as 34 12, since DVD linear PCM
  // is big-endian and the output little-endian.
  for (size_t i = 0; i < pcm.size(); ++i) ASSERT_EQ(pcm[i], input[i ^ 1]) << "byte-swapped, at " << i;
  // Every sample holds whole frames of 320 bytes and 16667 units.
  ASSERT_EQ(rig.delivery.samples.size(), 21u);
  for (const auto& s : rig.delivery.samples) {
    ASSERT_EQ(s.bytes.size() % 320, 0u);
    EXPECT_EQ(s.stop - s.start, REFERENCE_TIME(s.bytes.size() / 320) * 16667);
  }
  EXPECT_EQ(rig.delivery.samples[0].bytes.size(), 29u * 320) << "two frames' input wait for the next packet";
  EXPECT_TRUE(rig.delivery.proposals.empty()) << "stereo 48 kHz is the type the input gave";
}

TEST(AudioEngine, LinearPcmFormsGiveTheirBytes) {
  struct Case {
    LpcmCodes codes;
    // An input frame is 1/600 s: 80 samples a channel at 48 kHz, 160 at 96 kHz. Six channels of 20
    // bits at 96 kHz take 160 * 6 * 2.5 = 2400 bytes. The output stays 16-bit at 48 kHz with one
    // or two channels, hence 160 bytes a channel.
    uint32_t inputFrameBytes, outputChannels;
  } cases[] = {
      {{0, 0, 2}, 320, 2},  {{1, 0, 2}, 400, 2},   {{2, 0, 2}, 480, 2},  {{0, 1, 2}, 640, 2},
      {{2, 1, 2}, 960, 2},  {{0, 0, 6}, 960, 2},   {{1, 1, 6}, 2400, 2}, {{2, 0, 6}, 1440, 2},
      {{0, 0, 1}, 160, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "codes " << c.codes.quantisation << c.codes.sampling << c.codes.channels);
    LpcmRig rig;
    ASSERT_TRUE(rig.engine);
    const int frames = 10;
    std::vector<uint8_t> input(size_t(c.inputFrameBytes) * frames);
    // Neighbouring bytes differ, so an unswapped pair shows: the input starts 7, 38 and the output
    // must start 38, 7.
    for (size_t i = 0; i < input.size(); ++i) input[i] = uint8_t(i * 31 + 7);
    ASSERT_EQ(rig.Receive(InPack(LpcmPacket(c.codes, input)), true, 0), S_OK);
    rig.engine->EndOfStream();
    EXPECT_EQ(rig.delivery.Pcm().size(), size_t(frames) * 160 * c.outputChannels);
    EXPECT_EQ(WORD(rig.engine->OutputFormat().nChannels), c.outputChannels);
    EXPECT_EQ(DWORD(rig.engine->OutputFormat().nSamplesPerSec), 48000u);
    // The first output bytes are the first sample's upper 16 bits, swapped.
    const std::vector<uint8_t> pcm = rig.delivery.Pcm();
    ASSERT_GE(pcm.size(), 2u);
    EXPECT_EQ(pcm[0], input[1]);
    EXPECT_EQ(pcm[1], input[0]);
    // The rig announced stereo, so mono output needs a proposal, and the first sample after it
    // carries the new format.
    if (c.outputChannels == 1) {
      ASSERT_EQ(rig.delivery.proposals.size(), 1u) << "mono needs a new output type";
      ASSERT_TRUE(rig.delivery.samples[0].hasFormat);
      EXPECT_EQ(WORD(rig.delivery.samples[0].format.nChannels), 1u);
      EXPECT_EQ(WORD(rig.delivery.samples[0].format.nBlockAlign), 2u);
    }
  }
}

int16_t At(const std::vector<uint8_t>& pcm, size_t i) {
  int16_t v;
  std::memcpy(&v, pcm.data() + 2 * i, 2);
  return v;
}

// Gain is in percent, held to 0 to 300, and results saturate: 20000 * 3 = 60000 becomes 32767.
// Halves round away from zero, so -7 at 50 is -3.5 and gives -4. Channel 1 or 2 puts the left or
// the right value on both sides.
TEST(AudioEngine, GainAndChannelComeFromTheRegistryForEveryFrame) {
  struct Case {
    const char* what;
    LONG gain;
    DWORD channel;
    int16_t left, right;  // out of 20000, -7
  } cases[] = {
      {"defaults", 100, 0, 20000, -7},
      {"gain 0", 0, 0, 0, 0},
      {"gain 50", 50, 0, 10000, -4},
      {"gain 300 saturates", 300, 0, 32767, -21},
      {"gain 500 acts as 300", 500, 0, 32767, -21},
      {"a negative gain acts as 0", -40, 1, 0, 0},
      {"left to both", 100, 1, 20000, 20000},
      {"right to both", 100, 2, -7, -7},
      {"right to both at 50", 50, 2, -4, -4},
      {"a choice above 2 acts as 0", 100, 3, 20000, -7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LpcmRig rig;
    ASSERT_TRUE(rig.engine);
    // A gain of -40 is stored as a large unsigned number; the case passes if it is read back as
    // signed, as otherwise it would count as above 300. No Restart is needed, because both values
    // are read for every frame.
    rig.registry.Set("Gain", DWORD(c.gain));
    rig.registry.Set("AudioOutputCh", c.channel);
    ASSERT_EQ(rig.Receive(LpcmPacket({0, 0, 2}, Lpcm16Stereo(4, 20000, -7)), true, 0), S_OK);
    rig.engine->EndOfStream();
    const std::vector<uint8_t> pcm = rig.delivery.Pcm();
    ASSERT_EQ(pcm.size(), 4u * 320);
    for (size_t i = 0; i < pcm.size() / 4; ++i) {
      ASSERT_EQ(At(pcm, 2 * i), c.left) << i;
      ASSERT_EQ(At(pcm, 2 * i + 1), c.right) << i;
    }
  }

  // A change in the registry acts on the next frame decoded.
  LpcmRig rig;
  ASSERT_TRUE(rig.engine);
  // Three frames in, two decoded at gain 100; the third waits and meets the gain set next, so the
  // first value stays 1000 and the last doubles.
  ASSERT_EQ(rig.Receive(LpcmPacket({0, 0, 2}, Lpcm16Stereo(3, 1000, 1000)), true, 0), S_OK);
  rig.registry.Set("Gain", 200);
  ASSERT_EQ(rig.Receive(LpcmPacket({0, 0, 2}, Lpcm16Stereo(3, 1000, 1000))), S_OK);
  rig.engine->EndOfStream();
  const std::vector<uint8_t> pcm = rig.delivery.Pcm();
  ASSERT_EQ(pcm.size(), 6u * 320);
  EXPECT_EQ(At(pcm, 0), 1000);
  EXPECT_EQ(At(pcm, pcm.size() / 2 - 1), 2000);
}

// A channel choice copies one value of each stereo pair over the other. In mono the neighbours are
// successive samples, so it would destroy every second one.
TEST(AudioEngine, MonoStreamsIgnoreTheChannelChoice) {
  struct Case {
    const char* what;
    bool lpcm;
  } cases[] = {{"mono linear PCM", true}, {"single-channel Layer II", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<EngineRig> rig;
    std::vector<uint8_t> input;
    if (c.lpcm) {
      rig = std::make_unique<LpcmRig>();
      std::vector<uint8_t> samples;
      // High byte i and low byte 3i differ from one sample to the next, so a value copied over its
      // neighbour shows. The 320 samples are 4 frames.
      for (int i = 0; i < 80 * 4; ++i) samples.insert(samples.end(), {uint8_t(i), uint8_t(i * 3)});
      input = LpcmPacket({0, 0, 1}, samples);
    } else {
      rig = std::make_unique<MpegRig>();
      input = SilentLayerII(4, 0x94, 0xC0);  // 160 kbit/s, 48 kHz, single channel
    }
    ASSERT_TRUE(rig->engine);
    rig->registry.Set("AudioOutputCh", 1);
    ASSERT_EQ(rig->Receive(input, true, 0), S_OK);
    rig->engine->EndOfStream();
    EXPECT_EQ(WORD(rig->engine->OutputFormat().nChannels), 1u);
    const std::vector<uint8_t> pcm = rig->delivery.Pcm();
    // Per frame, 80 or 1152 samples of 2 bytes. The Layer II input is silence, so its values would
    // not show a copied channel; the size and the channel count are checked.
    ASSERT_EQ(pcm.size(), 4u * (c.lpcm ? 160 : 2304));
    if (c.lpcm)
      for (int i = 0; i < 80 * 4; ++i) {
        ASSERT_EQ(pcm[2 * i], uint8_t(i * 3)) << "no pair was touched at " << i;
        ASSERT_EQ(pcm[2 * i + 1], uint8_t(i));
      }
  }
}

// Damaged PES lengths and a foreign substream. A packet that cannot be used is reported by an
// event with E_INVALIDARG and gives no PCM, while Receive still returns S_OK.
TEST(AudioEngine, PesLengthsBeyondTheirPacketAreDropped) {
  const std::vector<uint8_t> frames = SilentLayerII(3);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int events;
    size_t pcmBytes;  // after the end of the stream
  } cases[] = {
      {"a whole packet", PesPacket(0xC0, frames), 0, 3 * kLayerIIPcmBytes},
      {"a length past the sample: the sample's bytes are taken", [&] {
         auto p = PesPacket(0xC0, frames);
         // 65520, far above the true 3 + 1728 = 1731.
         p[4] = 0xFF, p[5] = 0xF0;
         return p;
       }(),
       0, 3 * kLayerIIPcmBytes},
      {"a length shorter than the header", [&] {
         auto p = PesPacket(0xC0, frames, true, 0);
         // The header needs 3 bytes and 5 of PTS, 8 in all; 5 does not reach its end.
         p[4] = 0, p[5] = 5;
         return p;
       }(),
       1, 0},
      {"linear PCM shorter than its headers", [&] {
         auto p = LpcmPacket({0, 0, 2}, Lpcm16Stereo(2, 1, 1));
         // 3 bytes of PES header and 7 of linear PCM header make 10; 7 stops inside the second.
         p[4] = 0, p[5] = 7;
         return p;
       }(),
       1, 0},
      {"AC-3", PesPacket(0xBD, {0x80, 1, 0, 1, 0x0B, 0x77, 0, 0}), 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineRig rig(MEDIATYPE_MPEG2_PES, MEDIASUBTYPE_MPEG2_AUDIO, &kMpegBlock);
    ASSERT_TRUE(rig.engine);
    EXPECT_EQ(rig.Receive(c.bytes, true, 0), S_OK);
    rig.engine->EndOfStream();
    EXPECT_EQ(rig.delivery.Events(EC_STREAM_ERROR_STILLPLAYING), c.events);
    for (const auto& e : rig.delivery.events) EXPECT_EQ(e.param1, LONG_PTR(E_INVALIDARG));
    EXPECT_EQ(rig.delivery.Pcm().size(), c.pcmBytes);
  }
}

TEST(AudioEngine, AStreamWithoutADecodableFormatIsReportedOnceAndDiscarded) {
  struct Case {
    const char* what;
    uint8_t idLayer, rate;
  } cases[] = {
      {"Layer III", 0xFB, 0x94},
      {"free format", 0xFD, 0x04},
      {"reserved rate", 0xFD, 0x9C},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MpegRig rig;
    ASSERT_TRUE(rig.engine);
    std::vector<uint8_t> bad;
    // 16000 bytes with the same header pattern every 8 bytes, so the search meets a candidate
    // again and again without one it can decode.
    for (int i = 0; i < 2000; ++i) bad.insert(bad.end(), {0xFF, c.idLayer, c.rate, 0x00, 0x11, 0x22, 0x33, 0x44});
    // 800000 bytes in all: the error must not repeat from one input to the next.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(rig.Receive(bad, i == 0, 0), S_OK);
    EXPECT_EQ(rig.delivery.Events(EC_STREAM_ERROR_STILLPLAYING), 1) << "once per stream";
    EXPECT_TRUE(rig.delivery.samples.empty());
    // What follows decodes at once: nothing of the rejected input was kept.
    ASSERT_EQ(rig.Receive(SilentLayerII(10)), S_OK);
    EXPECT_EQ(rig.delivery.Pcm().size(), 9 * kLayerIIPcmBytes);
    // A new stream reports again.
    rig.engine->EndOfStream();
    // The end of the stream re-arms the report; five rejected inputs then add one event.
    for (int i = 0; i < 5; ++i) rig.Receive(bad);
    EXPECT_EQ(rig.delivery.Events(EC_STREAM_ERROR_STILLPLAYING), 2);
  }
}

// The 48 kHz frames still in the output buffer must leave before the first mono frame, since a
// sample has one format. A 24 kHz mono frame is 384 bytes of input and 1152 * 2 = 2304 of PCM.
TEST(AudioEngine, AFormatChangeReachesDownstreamOnTheNextSample) {
  MpegRig rig;
  ASSERT_TRUE(rig.engine);
  std::vector<uint8_t> input = SilentLayerII(10);
  const std::vector<uint8_t> mono24k = SilentLayerII(10, 0x84, 0xC0, 0xF5);  // ID 0: 64 kbit/s, 24 kHz, mono
  input.insert(input.end(), mono24k.begin(), mono24k.end());
  rig.Stream(input, 4000);
  ASSERT_EQ(rig.delivery.proposals.size(), 1u);
  EXPECT_EQ(DWORD(rig.delivery.proposals[0].nSamplesPerSec), 24000u);
  EXPECT_EQ(WORD(rig.delivery.proposals[0].nChannels), 1u);
  size_t withFormat = 0, before = 0;
  for (const auto& s : rig.delivery.samples) {
    if (s.hasFormat) {
      ++withFormat;
      EXPECT_EQ(DWORD(s.format.nSamplesPerSec), 24000u);
      EXPECT_EQ(DWORD(s.format.nAvgBytesPerSec), 48000u);
      EXPECT_EQ(s.bytes.size() % 2304, 0u) << "the sample holds only 24 kHz mono frames";
    } else if (withFormat == 0) {
      before += s.bytes.size();
    }
  }
  EXPECT_EQ(withFormat, 1u);
  EXPECT_EQ(before, 10 * kLayerIIPcmBytes) << "every 48 kHz frame went out in the old form";
  EXPECT_EQ(rig.delivery.Pcm().size(), 10 * kLayerIIPcmBytes + 10 * 2304);
  EXPECT_TRUE(rig.delivery.events.empty());

  // Downstream refusing the new form: the stream error, and no sample of it.
  MpegRig refused;
  ASSERT_TRUE(refused.engine);
  // The recorder now answers proposals with E_FAIL. The ten frames of the old form must still
  // arrive.
  refused.delivery.acceptFormats = false;
  refused.Stream(input, 4000);
  EXPECT_EQ(refused.delivery.Events(EC_STREAM_ERROR_STILLPLAYING), 1);
  EXPECT_EQ(refused.delivery.Pcm().size(), 10 * kLayerIIPcmBytes);
  for (const auto& s : refused.delivery.samples) EXPECT_FALSE(s.hasFormat);
}

// A type attached to an input sample describes the input: it is not passed
// downstream as the output's type. The format is taken from the stream
// again, and only a new PCM form reaches downstream.
TEST(AudioEngine, AnAttachedInputTypeIsNotPassedDownstream) {
  MpegRig rig;
  ASSERT_TRUE(rig.engine);
  ASSERT_EQ(rig.Receive(SilentLayerII(10), true, 0), S_OK);
  // It contradicts the stream, mono at 44.1 kHz against stereo at 48 kHz, so passing it on would
  // show up as a proposal or as a format on a sample.
  WAVEFORMATEX mpeg = WaveFormat(WAVE_FORMAT_MPEG, 1, 44100, 0);
  const AM_MEDIA_TYPE attached = InputType(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1AudioPayload, &mpeg);
  const std::vector<uint8_t> more = SilentLayerII(10);
  InputSample s;
  s.data = more.data();
  s.length = long(more.size());
  s.mediaType = &attached;
  ASSERT_EQ(rig.engine->Receive(s), S_OK);
  rig.engine->EndOfStream();
  EXPECT_TRUE(rig.delivery.proposals.empty());
  for (const auto& sample : rig.delivery.samples) {
    EXPECT_FALSE(sample.hasFormat);
    EXPECT_FALSE(sample.bytes.empty()) << "no empty sample";
  }
  // All 20 frames, including the one held back when the attached type arrived.
  EXPECT_EQ(rig.delivery.Pcm().size(), 20 * kLayerIIPcmBytes);
}

// A frame the library cannot decode is replaced by the last good frame;
// before the first good frame that is silence. Decoding goes on at the
// next header.
TEST(AudioEngine, AFailedFrameIsConcealedByTheLastGoodOne) {
  // The scripted library decodes a frame to its fifth byte's value, and
  // fails on 0xEE. The last good frame is the decoded one before gain: the
  // concealed frame gets the gain once, like any other. Output buffers of
  // one or two frames put the good frame and the failed one in different
  // buffers.
  const uint8_t script[] = {0xEE, 7, 0xEE, 0xEE, 9, 11, 0xEE};
  struct Case {
    const char* what;
    // With 1 frame a buffer, the good frame's buffer has already been given back when the next
    // frame fails, so the replacement cannot come from the output.
    long bufferFrames;
    // Half gain turns 7, 9 and 11 into 3.5, 4.5 and 5.5, rounded to 4, 5 and 6. A copy kept after
    // gain would be halved twice and give 2 for the 7.
    DWORD gain;
    // One value per script byte. The first failure has no good frame before it and gives 0; the
    // two in a row both give 7, so the good frame must outlast one concealment.
    int16_t expected[std::size(script)];
  } cases[] = {
      {"one buffer", 33, 100, {0, 7, 7, 7, 9, 11, 11}},
      {"two frames a buffer", 2, 100, {0, 7, 7, 7, 9, 11, 11}},
      {"a frame a buffer", 1, 100, {0, 7, 7, 7, 9, 11, 11}},
      {"two frames a buffer at half gain", 2, 50, {0, 4, 4, 4, 5, 6, 6}},
  };
  std::vector<uint8_t> input;
  for (uint8_t value : script) {
    std::vector<uint8_t> frame = SilentLayerII(1);
    frame[4] = value;
    input.insert(input.end(), frame.begin(), frame.end());
  }
  // The stream ends with a whole frame after the last failed one.
  const std::vector<uint8_t> last = SilentLayerII(1);
  input.insert(input.end(), last.begin(), last.end());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MpegRig rig;
    ASSERT_TRUE(rig.engine);
    // The engine runs from a copy made at creation, so the library is replaced first and the
    // Restart below then loads it.
    test::fs::copy_file(ProgramFolder() / "OrvTestScriptedKxAudio.dll", rig.folder.Dir() / "KxAudio.dll",
                        test::fs::copy_options::overwrite_existing);
    rig.registry.Set("Gain", c.gain);
    rig.delivery.bufferSize = c.bufferFrames * long(kLayerIIPcmBytes);
    rig.Restart();
    ASSERT_TRUE(rig.engine);
    rig.Stream(input, input.size());
    const std::vector<int16_t> pcm = rig.delivery.Samples();
    ASSERT_EQ(pcm.size(), (std::size(script) + 1) * 2304);
    for (size_t f = 0; f < std::size(script); ++f)
      for (size_t i = 0; i < 2304; ++i) ASSERT_EQ(pcm[f * 2304 + i], c.expected[f]) << "frame " << f << " sample " << i;
    EXPECT_TRUE(rig.delivery.events.empty());
  }
}

// A frame needs 4608 bytes and the buffer offers 4000, so nothing can be delivered. The five calls
// must still return, with one error between them and no buffer kept.
TEST(AudioEngine, OutputBuffersSmallerThanAFrameDoNotStall) {
  MpegRig rig;
  ASSERT_TRUE(rig.engine);
  rig.delivery.bufferSize = 4000;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rig.Receive(SilentLayerII(8), i == 0, 0), S_OK);
  EXPECT_TRUE(rig.delivery.samples.empty());
  EXPECT_EQ(rig.delivery.Events(EC_STREAM_ERROR_STILLPLAYING), 1);
  EXPECT_EQ(rig.delivery.outstanding, 0);
}

// An accepted type has its format block rewritten in place to 16-bit PCM, the provisional output
// format. MPEG audio keeps the block's channels and rate; linear PCM starts as 48 kHz stereo
// whatever the block says.
TEST(AudioEngine, InputTypesAndTheProvisionalOutputFormat) {
  MpegRig rig;
  ASSERT_TRUE(rig.engine);
  struct Case {
    const char* what;
    GUID major, subtype;
    BOOL fixed, temporal;
    HRESULT expected;
  } cases[] = {
      {"payload", MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1AudioPayload, TRUE, FALSE, S_OK},
      {"packet", MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1Packet, TRUE, FALSE, S_OK},
      {"MPEG-2 audio", MEDIATYPE_Audio, MEDIASUBTYPE_MPEG2_AUDIO, TRUE, FALSE, S_OK},
      {"PES MPEG-2 audio", MEDIATYPE_MPEG2_PES, MEDIASUBTYPE_MPEG2_AUDIO, TRUE, FALSE, S_OK},
      {"PES linear PCM", MEDIATYPE_MPEG2_PES, MEDIASUBTYPE_DVD_LPCM_AUDIO, TRUE, FALSE, S_OK},
      {"a stream", MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1Audio, TRUE, FALSE, VFW_E_INVALIDMEDIATYPE},
      {"variable-size samples", MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1AudioPayload, FALSE, FALSE, E_FAIL},
      {"temporal compression", MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1AudioPayload, TRUE, TRUE, E_FAIL},
      {"linear PCM outside PES", MEDIATYPE_Audio, MEDIASUBTYPE_DVD_LPCM_AUDIO, TRUE, FALSE, HRESULT(0x80040201L)},
      {"AC-3", MEDIATYPE_MPEG2_PES, MEDIASUBTYPE_DOLBY_AC3, TRUE, FALSE, HRESULT(0x80040201L)},
      {"PCM", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, TRUE, FALSE, HRESULT(0x80040201L)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WAVEFORMATEX block = WaveFormat(WAVE_FORMAT_MPEG, 1, 44100, 0);
    AM_MEDIA_TYPE t = InputType(c.major, c.subtype, &block);
    t.bFixedSizeSamples = c.fixed;
    t.bTemporalCompression = c.temporal;
    EXPECT_EQ(rig.engine->SetInputType(&t), c.expected);
    if (c.expected != S_OK) {
      EXPECT_EQ(WORD(block.wFormatTag), WAVE_FORMAT_MPEG) << "a refused type is left alone";
      continue;
    }
    EXPECT_EQ(WORD(block.wFormatTag), WAVE_FORMAT_PCM);
    EXPECT_EQ(WORD(block.wBitsPerSample), 16u);
    const bool lpcm = IsEqualGUID(c.subtype, MEDIASUBTYPE_DVD_LPCM_AUDIO);
    EXPECT_EQ(WORD(block.nChannels), lpcm ? 2u : 1u);
    EXPECT_EQ(DWORD(block.nSamplesPerSec), lpcm ? 48000u : 44100u);
    const WAVEFORMATEX output = rig.engine->OutputFormat();
    // Compares the whole structure, so the derived byte counts must agree too.
    EXPECT_EQ(std::memcmp(&block, &output, sizeof block), 0);
  }
  // A block shorter than a WAVEFORMATEX is neither read nor written.
  uint8_t shortBlock[10];
  // The 0x77 fill makes a write to the ten bytes show.
  std::memset(shortBlock, 0x77, sizeof shortBlock);
  AM_MEDIA_TYPE t = InputType(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG2_AUDIO, nullptr);
  t.pbFormat = shortBlock;
  t.cbFormat = sizeof shortBlock;
  EXPECT_EQ(rig.engine->SetInputType(&t), S_OK);
  for (uint8_t b : shortBlock) EXPECT_EQ(b, 0x77);
}

TEST(AudioEngine, SettingsRateAndReload) {
  MpegRig rig;
  ASSERT_TRUE(rig.engine);
  EXPECT_EQ(rig.engine->OutputSampleSize(), kOutputSampleBytes);
  MpegAudioDecSettings s = rig.engine->Settings();
  EXPECT_EQ(s.dwStreamKind, uint32_t(kAudioStreamMpeg));
  EXPECT_EQ(s.RFMODE, 0u);
  EXPECT_EQ(s.KARAOKE, 1u);
  EXPECT_EQ(s.dwKaraokeCapable, 0u);
  EXPECT_EQ(s.dwAc3Available, 0u);
  // Settings shows these values after ReloadSettings. A KARAOKE of 9 is out of range and falls to
  // 0, not to the top value or to the 1 seen without a registry entry.
  rig.registry.Set("RFMODE", 1);
  rig.registry.Set("KARAOKE", 9);
  rig.engine->ReloadSettings();
  s = rig.engine->Settings();
  EXPECT_EQ(s.RFMODE, 1u);
  EXPECT_EQ(s.KARAOKE, 0u) << "above 4 becomes 0";
  // A rate of 10000 sends nothing downstream here; 5000 brings one flush, begun and ended in that
  // order. The second argument comes back as RateStart.
  rig.engine->SetRate(10000, 5);
  EXPECT_TRUE(rig.delivery.downstream.empty());
  rig.engine->SetRate(5000, 7);
  EXPECT_EQ(rig.delivery.downstream, (std::vector<std::string>{"begin flush", "end flush"}));
  EXPECT_EQ(rig.engine->Rate(), 5000);
  EXPECT_EQ(rig.engine->RateStart(), 7);
}

// Corrupted and random input of every kind runs through without a fault
// (the sanitizer builds check the reads) and leaves no buffer lent.
TEST(AudioEngine, CorruptedAndRandomInputRunsClean) {
  std::mt19937 random(20261218);
  const std::vector<uint8_t> mpeg = SilentLayerII(40);
  const std::vector<uint8_t> lpcm = LpcmPacket({1, 1, 6}, std::vector<uint8_t>(2400 * 2, 0x42));
  const GUID majors[] = {MEDIATYPE_Audio, MEDIATYPE_MPEG2_PES};
  // Both input paths get the same mix, so PES packets also arrive as elementary audio, and bare
  // frames where PES is expected.
  for (const GUID& major : majors) {
    EngineRig rig(major, MEDIASUBTYPE_MPEG2_AUDIO, &kMpegBlock);
    ASSERT_TRUE(rig.engine);
    for (int round = 0; round < 300; ++round) {
      std::vector<uint8_t> bytes;
      switch (round % 4) {
        case 0: bytes = PesPacket(0xC0, mpeg); break;
        case 1: bytes = InPack(lpcm); break;
        case 2: bytes = mpeg; break;
        default: bytes.resize(random() % 3000); break;
      }
      // About one byte in 50 is replaced, headers and lengths included. The fourth kind of input
      // is all zeros until this point.
      for (auto& b : bytes)
        if (random() % 50 == 0) b = uint8_t(random());
      // The + 1 allows the full length and avoids a remainder by 0 when bytes is empty.
      if (random() % 3 == 0) bytes.resize(random() % (bytes.size() + 1));
      rig.Receive(bytes, random() % 2, REFERENCE_TIME(random()), random() % 10 == 0);
      // Ends the stream nine times in the midst of the damage, so decoding also starts afresh with
      // bad input following.
      if (round % 37 == 0) rig.engine->EndOfStream();
    }
    rig.engine->EndOfStream();
    EXPECT_EQ(rig.delivery.outstanding, 0);
    for (const auto& s : rig.delivery.samples) EXPECT_LE(s.bytes.size(), size_t(kOutputSampleBytes));
  }
}

}  // namespace
