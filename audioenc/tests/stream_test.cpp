// The streaming entry points of every build, driven through LoadLibrary as
// the front ends drive them: lifecycle, defaults and checks, the conversion
// path chosen at Begin, the worker's chunking and flush, and the header
// parser.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "stream_util.h"
#include "test_util.h"

using namespace audiotest;

namespace {

// Runs each test once per build. The library is loaded by the fixture's constructor, so no test
// inherits an open encoder, and realTime() tells the builds apart by the RT prefix of the file
// name, for the cases where their answers differ.
class Stream : public testing::TestWithParam<const char*> {
 protected:
  StreamLibrary lib{GetParam()};
  bool realTime() const { return std::strncmp(GetParam(), "RT", 2) == 0; }
};

// Walks one handle through its states and makes each call once where it does not belong. The
// answers are 8 for a call in the wrong state, 9 for a missing pointer and 3 for a handle that is
// not open.
TEST_P(Stream, OneEncoderPerProcessAndTheStateChecks) {
  HANDLE h = lib.Open();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(lib.Open(), nullptr);
  PCMWAVEFORMAT in = Pcm(2, 44100, 16), out{};
  unsigned char block[64] = {};
  AudioEncodeParamSet set{&in, &out, reinterpret_cast<MPAudioParam*>(block)};
  LONG result = -1;
  AudioEncodeJob job{nullptr, &result};
  uint8_t buf[16];
  AudioEncodeChunk chunk{buf, 4, buf, 16};
  // The chunk itself is complete, so the 8 can come only from the state: nothing has begun yet.
  EXPECT_EQ(lib.Encode(h, &chunk), 8);
  EXPECT_EQ(lib.Flush(h, &chunk), 8);
  EXPECT_EQ(lib.End(h, 0), 8);
  EXPECT_EQ(lib.GetDefaultParam(h, nullptr), 9);
  EXPECT_EQ(lib.Begin(h, &set, nullptr), 9);
  // A job without a result word is refused like a missing job, and the encoder stays idle, as the
  // successful Begin further down shows.
  AudioEncodeJob noWord{nullptr, nullptr};
  EXPECT_EQ(lib.Begin(h, &set, &noWord), 9);
  EXPECT_EQ(lib.GetDefaultParam(reinterpret_cast<HANDLE>(0x1234), &set), 3);
  // Without SetParam, Begin makes the defaults of the input format.
  ASSERT_EQ(lib.Begin(h, &set, &job), 0);
  // The event was null in the job passed in; Begin fills it.
  EXPECT_NE(job.doneEvent, nullptr);
  EXPECT_EQ(lib.Begin(h, &set, &job), 8);
  EXPECT_EQ(lib.SetParam(h, &set), 8);
  EXPECT_EQ(lib.Close(h), 8);
  EXPECT_EQ(lib.Status(h), 0);
  // Now that the encoder runs, the same kind of call gets past the state check and the null
  // pointer is what counts.
  AudioEncodeChunk noDst{buf, 4, nullptr, 16};
  EXPECT_EQ(lib.Encode(h, &noDst), 9);
  AudioEncodeChunk noSrc{nullptr, 4, buf, 16};
  EXPECT_EQ(lib.Encode(h, &noSrc), 9);
  EXPECT_EQ(lib.End(h, 0), 0);
  EXPECT_EQ(lib.Close(h), 0);
  // A closed handle is answered like a made-up one, with 3 and not with the state error 8.
  EXPECT_EQ(lib.Close(h), 3);
  // Close gives up the process's one encoder slot, so Open works again.
  HANDLE again = lib.Open();
  EXPECT_NE(again, nullptr);
  EXPECT_EQ(lib.Close(again), 0);
}

TEST_P(Stream, DefaultsFollowTheInputFormat) {
  struct Case {
    WORD channels;
    DWORD rate;
    WORD bits;
    DWORD outRate, avg;
    LONG bitRateIndex, mode, sf, result;
  };
  // Output rates are whole multiples where the input is lower: 8000 becomes 32000 and 12000
  // becomes 48000, both times four. Mono gets 16000 bytes/s, which is 128 kbit/s at index 8, and
  // stereo 24000, which is 192 kbit/s at index 10. The last two rows are refused with 6, yet the
  // other fields are still filled in and checked.
  const Case cases[] = {
      {1, 22050, 8, 44100, 16000, 8, 3, 0, 0}, {2, 44100, 16, 44100, 24000, 10, 0, 0, 0},
      {1, 8000, 16, 32000, 16000, 8, 3, 2, 0}, {2, 12000, 8, 48000, 24000, 10, 0, 1, 0},
      {2, 7000, 16, 6, 24000, 10, 0, 2, 6},    {1, 48000, 12, 48000, 16000, 8, 3, 1, 6},
  };
  HANDLE h = lib.Open();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << "ch " << c.rate << " Hz " << c.bits << " bit");
    PCMWAVEFORMAT in = Pcm(c.channels, c.rate, c.bits), out{};
    unsigned char block[64] = {};
    auto* p = reinterpret_cast<MPAudioParam*>(block);
    AudioEncodeParamSet set{&in, &out, p};
    EXPECT_EQ(lib.GetDefaultParam(h, &set), c.result);
    EXPECT_EQ(out.wf.wFormatTag, 1);
    EXPECT_EQ(out.wf.nChannels, c.channels);
    EXPECT_EQ(out.wf.nSamplesPerSec, c.outRate);
    EXPECT_EQ(out.wf.nAvgBytesPerSec, c.avg);
    // The output format describes 16-bit samples even for 8-bit input, hence two bytes per
    // channel.
    EXPECT_EQ(out.wf.nBlockAlign, 2 * c.channels);
    EXPECT_EQ(out.wBitsPerSample, 16);
    EXPECT_EQ(p->layer, 2);
    EXPECT_EQ(p->id, 1);
    EXPECT_EQ(p->bitRateIndex, c.bitRateIndex);
    EXPECT_EQ(p->mode, c.mode);
    EXPECT_EQ(p->samplingFrequency, c.sf);
    EXPECT_EQ(p->padding, 1);
    EXPECT_EQ(p->errorProtection, 0);
  }
  // The mode must match the output channels.
  PCMWAVEFORMAT in = Pcm(2, 44100, 16), out{};
  unsigned char block[64] = {};
  AudioEncodeParamSet set{&in, &out, reinterpret_cast<MPAudioParam*>(block)};
  ASSERT_EQ(lib.GetDefaultParam(h, &set), 0);
  // From here one field at a time is spoiled and then restored, so that each answer has a single
  // cause: 7 for a mode that disagrees with the channels, 6 for a value out of range.
  set.param->mode = 3;
  EXPECT_EQ(lib.SetParam(h, &set), 7);
  EXPECT_EQ(lib.Query(h, &set), 7);
  set.param->mode = 0;
  out.wf.nChannels = 1;
  EXPECT_EQ(lib.SetParam(h, &set), 7);
  out.wf.nChannels = 2;
  out.wBitsPerSample = 8;
  EXPECT_EQ(lib.SetParam(h, &set), 6);
  out.wBitsPerSample = 16;
  set.param->bitRateIndex = 15;
  EXPECT_EQ(lib.SetParam(h, &set), 6);
  set.param->bitRateIndex = 9;
  // Index 9 and emphasis 1 differ from the defaults, so the comparison below shows that GetParam
  // returns what was set and not a fresh set of defaults.
  set.param->emphasis = 1;
  ASSERT_EQ(lib.SetParam(h, &set), 0);
  unsigned char back[64] = {};
  PCMWAVEFORMAT inBack{}, outBack{};
  AudioEncodeParamSet get{&inBack, &outBack, reinterpret_cast<MPAudioParam*>(back)};
  ASSERT_EQ(lib.GetParam(h, &get), 0);
  EXPECT_EQ(0, std::memcmp(back, block, 64));
  EXPECT_EQ(inBack.wf.nSamplesPerSec, 44100u);
  EXPECT_EQ(outBack.wf.nChannels, 2);
  EXPECT_EQ(lib.Close(h), 0);
}

// Which input rates each sampling-frequency index can code: SetParam and
// Query refuse (6) what Begin cannot convert, Begin refuses it too when it
// is given such an input, and the output format reads the coded rate after
// Begin.
TEST_P(Stream, SetParamAndBeginAgreeOnTheConversionPath) {
  struct Case {
    DWORD rate;
    LONG sf;
    LONG offline, realTime;  // the result of SetParam and of Begin
    DWORD codedRate;
  };
  // An input rate is accepted if it equals the coded rate or goes into it two or four times: 11025
  // reaches 44100, but 8000 does not. Between 32000, 44100 and 48000 each build converts towards
  // 44100, while the other four pairs work in the offline build alone. codedRate is read only
  // where the pair is accepted.
  const Case cases[] = {
      {8000, 2, 0, 0, 32000},    {8000, 0, 6, 6, 0},       {8000, 1, 6, 6, 0},       {16000, 2, 0, 0, 32000},
      {16000, 0, 6, 6, 0},       {11025, 0, 0, 0, 44100},  {22050, 0, 0, 0, 44100},  {22050, 1, 6, 6, 0},
      {11025, 2, 6, 6, 0},       {12000, 1, 0, 0, 48000},  {24000, 1, 0, 0, 48000},  {24000, 2, 6, 6, 0},
      {12000, 0, 6, 6, 0},       {44100, 0, 0, 0, 44100},  {44100, 1, 0, 6, 48000},  {44100, 2, 0, 6, 32000},
      {32000, 2, 0, 0, 32000},   {32000, 0, 0, 0, 44100},  {32000, 1, 0, 6, 48000},  {48000, 1, 0, 0, 48000},
      {48000, 0, 0, 0, 44100},   {48000, 2, 0, 6, 32000},
  };
  auto rateOf = [](LONG sf) -> DWORD { return sf == 0 ? 44100 : sf == 1 ? 48000 : 32000; };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz with index " << c.sf);
    StreamSession s(lib, Pcm(2, c.rate, 16), [&](MPAudioParam& p, PCMWAVEFORMAT& out) {
      p.samplingFrequency = c.sf;
      out.wf.nSamplesPerSec = rateOf(c.sf);
    });
    const LONG want = realTime() ? c.realTime : c.offline;
    EXPECT_EQ(s.setResult, want);
    AudioEncodeParamSet set{&s.in, &s.out, s.param()};
    EXPECT_EQ(lib.Query(s.h, &set), want);
    if (want == 0) {
      EXPECT_EQ(s.beginResult, 0);
      EXPECT_EQ(s.out.wf.nSamplesPerSec, c.codedRate);
      continue;
    }
    // Parameters set for the index's own rate; Begin given this input
    // refuses it, and begins with the input the parameters were set for.
    PCMWAVEFORMAT fitting = Pcm(2, rateOf(c.sf), 16);
    AudioEncodeParamSet fit{&fitting, &s.out, s.param()};
    ASSERT_EQ(lib.SetParam(s.h, &fit), 0);
    // The refused Begin must leave the encoder idle; if it did not, the Begin after it would
    // answer 8 instead of 0.
    EXPECT_EQ(lib.Begin(s.h, &set, &s.job), 6);
    EXPECT_EQ(lib.Begin(s.h, &fit, &s.job), 0);
  }
}

TEST_P(Stream, HeaderInfo) {
  // 0xFD holds layer II and the bit that means no CRC word, 0x90 holds bit rate index 9 and
  // sampling index 0, and 0xC4 holds mode 3 and the original bit.
  const BYTE example[] = {0xFF, 0xFD, 0x90, 0xC4};
  AudioHeaderInfo info{};
  ASSERT_EQ(lib.HeaderInfo(example, 4, &info), 0);
  const AudioHeaderInfo want{2, 9, 0, 3, 0, 0, 0, 0, 0, 1, 0};
  EXPECT_EQ(0, std::memcmp(&info, &want, sizeof info));
  const BYTE all[] = {0xFF, 0xFA, 0xFF, 0xFF};  // layer 3, CRC, every field at its top
  ASSERT_EQ(lib.HeaderInfo(all, 4, &info), 0);
  // The parser reports fields as they stand, even bit rate index 15 and sampling index 3, which
  // name no usable rate. The CRC flag is inverted: a cleared header bit reads as 1.
  const AudioHeaderInfo allWant{3, 15, 3, 3, 3, 1, 1, 1, 1, 1, 3};
  EXPECT_EQ(0, std::memcmp(&info, &allWant, sizeof info));
  struct Case {
    BYTE b0, b1;
    LONG length, result;
  };
  // In order: layer bits 00, a cleared ID bit, a broken sync word, a length below four bytes, and
  // layer I, which is accepted.
  const Case cases[] = {{0xFF, 0xF9, 4, 6}, {0xFF, 0xF5, 4, 6}, {0xFE, 0xFD, 4, 6}, {0xFF, 0xFD, 3, 8}, {0xFF, 0xFF, 4, 0}};
  for (const auto& c : cases) {
    const BYTE h[] = {c.b0, c.b1, 0x90, 0xC4};
    EXPECT_EQ(lib.HeaderInfo(h, c.length, &info), c.result) << std::hex << int(c.b1);
  }
  EXPECT_EQ(lib.HeaderInfo(nullptr, 4, &info), 9);
  EXPECT_EQ(lib.HeaderInfo(example, 4, nullptr), 9);
}

size_t Frames(const std::vector<uint8_t>& s) { return ParseFrames(s).size(); }

TEST_P(Stream, EightBitMonoAt48kHzKeepsItsTailForTheFlush) {
  StreamSession s(lib, Pcm(1, 48000, 8));
  ASSERT_EQ(s.beginResult, 0);
  // One frame takes 1152 bytes of 8-bit mono. 1920 bytes therefore make one frame and leave 768,
  // too few for a second until the flush codes them.
  std::vector<uint8_t> pcm(1920);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(128 + 60 * std::sin(i * 0.05));
  std::vector<uint8_t> stream;
  ASSERT_EQ(s.Run(pcm.data(), 1920, &stream), 0);
  EXPECT_EQ(Frames(stream), 1u);
  ASSERT_EQ(s.Run(nullptr, 0, &stream, 20000, true), 0);
  EXPECT_EQ(Frames(stream), 2u);
  // The residual is empty after the flush: a second flush makes nothing.
  ASSERT_EQ(s.Run(nullptr, 0, &stream, 20000, true), 0);
  EXPECT_EQ(s.lastProduced, 0u);
  EXPECT_EQ(Frames(stream), 2u);
}

TEST_P(Stream, ChunksOf1000BytesBuildUpTheResidual) {
  StreamSession s(lib, Pcm(2, 44100, 16));
  ASSERT_EQ(s.beginResult, 0);
  std::vector<uint8_t> pcm(1000, 0);
  std::vector<uint8_t> stream;
  // A stereo 16-bit frame takes 1152 * 4 = 4608 bytes. Four chunks make 4000 and give nothing; the
  // fifth makes 5000, gives one frame and leaves 392.
  for (int k = 0; k < 4; ++k) {
    ASSERT_EQ(s.Run(pcm.data(), 1000, &stream), 0);
    EXPECT_EQ(s.lastProduced, 0u) << k;
  }
  ASSERT_EQ(s.Run(pcm.data(), 1000, &stream), 0);
  EXPECT_EQ(Frames(stream), 1u);
  EXPECT_EQ(stream.size(), s.lastProduced);
  // 392 bytes wait: four more chunks reach 4392, the fifth passes 4608.
  for (int k = 0; k < 4; ++k) ASSERT_EQ(s.Run(pcm.data(), 1000, &stream), 0);
  EXPECT_EQ(Frames(stream), 1u);
  ASSERT_EQ(s.Run(pcm.data(), 1000, &stream), 0);
  EXPECT_EQ(Frames(stream), 2u);
}

TEST_P(Stream, UpSampledInputCodesAFramePerStep) {
  struct Case {
    WORD channels;
    DWORD rate;
    WORD bits;
    LONG sf;
    DWORD step;
  };
  // step is the input bytes behind one coded frame of 1152 samples per channel. 11025 Hz is raised
  // four times, so 288 mono samples of two bytes make 576; 24000 Hz is raised twice, so 576 stereo
  // frames of four bytes make 2304.
  const Case cases[] = {{1, 11025, 16, 0, 576}, {2, 22050, 8, 0, 1152}, {1, 8000, 8, 2, 288}, {2, 24000, 16, 1, 2304}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate);
    StreamSession s(lib, Pcm(c.channels, c.rate, c.bits), [&](MPAudioParam& p, PCMWAVEFORMAT&) { p.samplingFrequency = c.sf; });
    ASSERT_EQ(s.beginResult, 0);
    // 8-bit PCM is unsigned, so silence is 0x80 and not 0.
    std::vector<uint8_t> pcm(3 * c.step, c.bits == 8 ? 0x80 : 0);
    std::vector<uint8_t> stream;
    // One byte short of a step gives no frame, and the single byte that follows completes it. The
    // last job holds two steps and must code both at once.
    ASSERT_EQ(s.Run(pcm.data(), c.step - 1, &stream), 0);
    EXPECT_EQ(Frames(stream), 0u);
    ASSERT_EQ(s.Run(pcm.data(), 1, &stream), 0);
    EXPECT_EQ(Frames(stream), 1u);
    ASSERT_EQ(s.Run(pcm.data(), 2 * c.step, &stream), 0);
    EXPECT_EQ(Frames(stream), 3u);
  }
}

// A job whose output room is below the least per frame codes nothing and
// answers 22; all of its input waits and is coded by the next job.
TEST_P(Stream, OutputBelowTheMinimumKeepsTheInput) {
  StreamSession s(lib, Pcm(2, 44100, 16));
  ASSERT_EQ(s.beginResult, 0);
  std::vector<uint8_t> pcm(3 * 4608, 0);
  std::vector<uint8_t> stream;
  // Three frames of input go in here. The later jobs pass a length of 0 and so work on what was
  // kept.
  EXPECT_EQ(s.Run(pcm.data(), static_cast<DWORD>(pcm.size()), &stream, 600), 22);
  EXPECT_EQ(s.lastProduced, 0u);
  // 192 kbit/s: 1.2 frames' worth is 752 bytes, above the largest frame.
  EXPECT_EQ(s.Run(pcm.data(), 0, &stream, 751), 22);
  // Room for one frame: it is coded and counted, the second frame is refused.
  EXPECT_EQ(s.Run(pcm.data(), 0, &stream, 752), 22);
  // A result of 22 does not mean that nothing came out. The frame takes about 627 of the 752
  // bytes, and the rest is below the minimum for another.
  EXPECT_EQ(Frames(stream), 1u);
  EXPECT_EQ(s.lastProduced, stream.size());
  // With ample room the two waiting frames follow. Three whole frames went in, so the flush below
  // finds no remainder.
  ASSERT_EQ(s.Run(pcm.data(), 0, &stream), 0);
  EXPECT_EQ(Frames(stream), 3u);
  ASSERT_EQ(s.Run(nullptr, 0, &stream, 20000, true), 0);
  EXPECT_EQ(s.lastProduced, 0u);
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Builds, Stream, testing::Values("Qz2Audio.dll", "RTQz2Audio.dll", "RTQz3Audio.dll"),
                         [](const testing::TestParamInfo<const char*>& i) {
                           std::string n = i.param;
                           // Test names may not contain a dot, so the name is cut before the
                           // extension.
                           return n.substr(0, n.find('.'));
                         });

namespace {

// The real-time builds' frame interface: a silent frame is its header and
// zero fill, and both real-time files code the same stream.
TEST(RealTimeFrames, SilentFrameIsTheHeaderAndZeroFill) {
  struct Case {
    LONG bitRateIndex, sf, mode, crc;
  };
  // The CRC word is off in all four cases. With it on, the two bytes after the header would hold
  // the checksum, and the check for zeros from offset 4 could not stand.
  const Case cases[] = {{8, 0, 3, 0}, {10, 0, 0, 0}, {10, 1, 1, 0}, {12, 2, 2, 0}};
  for (const char* file : {"RTQz2Audio.dll", "RTQz3Audio.dll"}) {
    Library lib(file);
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << file << " index " << c.bitRateIndex << " mode " << c.mode);
      MPAudioParam p = Param(c.bitRateIndex, c.sf, c.mode, c.crc, 3);
      const int channels = c.mode == 3 ? 1 : 2;
      std::vector<int16_t> silence(channels * 1152 * 3, 0);
      auto stream = EncodeAll(lib, p, silence, channels);
      auto frames = ParseFrames(stream);
      ASSERT_EQ(frames.size(), 3u);
      for (size_t f = 0; f < frames.size(); ++f) {
        // A frame reaches to the next header, or to the end of the stream for the last one, so the
        // fill and any padding byte are checked too.
        size_t end = f + 1 < frames.size() ? frames[f + 1].offset : stream.size();
        for (size_t i = frames[f].offset + 4; i < end; ++i) ASSERT_EQ(stream[i], 0) << "frame " << f << " byte " << i;
      }
    }
  }
}

TEST(RealTimeFrames, BothFilesCodeTheSameStreamAndDifferFromTheOfflineBuild) {
  auto pcm = Sine(44100, 2, 0.5, {440.0, 1250.0});
  MPAudioParam p = Param(10, 0, 0, 1);
  Library rt2("RTQz2Audio.dll");
  auto a = EncodeAll(rt2, p, pcm, 2);
  Library rt3("RTQz3Audio.dll");
  auto b = EncodeAll(rt3, p, pcm, 2);
  Library offline("Qz2Audio.dll");
  auto c = EncodeAll(offline, p, pcm, 2);
  EXPECT_EQ(a, b);
  // Equal sizes follow from the same bit rate and padding, so the size alone could not tell the
  // builds apart; the difference has to lie in the coded bits.
  EXPECT_EQ(a.size(), c.size());
  EXPECT_NE(a, c);
}

}  // namespace

namespace {

// The offline build carries all six run tables, the real-time builds only
// the two towards 44.1 kHz.
TEST(RunTables, EachBuildCarriesItsOwn) {
  // The order matters: the two tables towards 44.1 kHz come first, and the check below relies on i
  // < 2 to pick them.
  const char* const all[] = {"DACHANGE32", "DACHANGE48", "A41TO48CONV", "A32TO48CONV", "A41TO32CONV", "A48TO32CONV"};
  for (const char* file : {"Qz2Audio.dll", "RTQz2Audio.dll", "RTQz3Audio.dll"}) {
    Library lib(file);
    const bool rt = std::strncmp(file, "RT", 2) == 0;
    for (int i = 0; i < 6; ++i) {
      // The lookup goes straight to the module's resources, without an encoder. The tables absent
      // from the real-time files belong to the same four pairs those builds refuse in SetParam.
      const bool present = FindResourceA(lib.module, all[i], "BIN") != nullptr;
      EXPECT_EQ(present, !rt || i < 2) << file << " " << all[i];
    }
  }
}

}  // namespace
