// KxAudio.dll through LoadLibrary and GetProcAddress by ordinal, as
// KxDecode binds it: header words, the frame walk, libmpg123's samples
// against the mpg123 program, and stream records used alternately.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "outside/kxaudio/kxaudio.h"
#include "peers.h"
#include "win32/modules.h"

namespace {

namespace test = orv::test;

struct KxAudioApi {
  KxAudioApi() {
    module = LoadLibraryA("KxAudio.dll");
    if (!module) return;
    begin = Bind<PFN_KxAudioRun>(KXAUDIO_ORDINAL_BEGIN_RUN);
    end = Bind<PFN_KxAudioRun>(KXAUDIO_ORDINAL_END_RUN);
    parse = Bind<PFN_KxAudioStreamCall>(KXAUDIO_ORDINAL_PARSE_HEADER);
    decode = Bind<PFN_KxAudioStreamCall>(KXAUDIO_ORDINAL_DECODE_FRAME);
    find = Bind<PFN_KxAudioStreamCall>(KXAUDIO_ORDINAL_FIND_HEADER);
    setFormat = Bind<PFN_KxAudioSetFormat>(KXAUDIO_ORDINAL_SET_FORMAT);
  }
  ~KxAudioApi() {
    if (module) FreeLibrary(module);
  }
  template <class F>
  F Bind(int ordinal) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal))));
  }
  bool Bound() const { return begin && end && parse && decode && find && setFormat; }

  HMODULE module = nullptr;
  PFN_KxAudioRun begin = nullptr, end = nullptr;
  PFN_KxAudioStreamCall parse = nullptr, decode = nullptr, find = nullptr;
  PFN_KxAudioSetFormat setFormat = nullptr;
};

// A coded buffer with its stream record, as KxDecode keeps one per slot.
struct Coded {
  explicit Coded(std::vector<uint8_t> data) : bytes(std::move(data)) {
    record.coded = bytes.data();
    record.pcm = pcm.data();
    record.writeOffset = record.bufferSize = uint32_t(bytes.size());
    record.header = &header;
  }
  std::vector<uint8_t> bytes;
  std::array<int16_t, 1152 * 2> pcm{};
  KxAudioHeader header{};
  KxAudioStream record{};
};

std::array<uint8_t, 4> HeaderBytes(const KxAudioHeader& h, uint32_t protection = 1) {
  return {0xFF, uint8_t(0xF0 | h.id << 3 | h.layerBits << 1 | protection),
          uint8_t(h.bitRateIndex << 4 | h.samplingIndex << 2 | h.padding << 1 | h.privateBit),
          uint8_t(h.mode << 6 | h.modeExtension << 4 | h.copyright << 3 | h.original << 2 | h.emphasis)};
}

uint32_t FrameBytes(const KxAudioHeader& h) {
  static const uint32_t kLayerI[] = {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448};
  static const uint32_t kLayerII[] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
  static const uint32_t kRates[] = {44100, 48000, 32000};
  const uint32_t rate = kRates[h.samplingIndex];
  if (h.layerBits == 3) return 4 * (12 * kLayerI[h.bitRateIndex] * 1000 / rate + h.padding);
  return 144 * kLayerII[h.bitRateIndex] * 1000 / rate + h.padding;
}

// Frames of silence: every allocation 0, the rest of the frame zero.
void AppendSilentFrame(std::vector<uint8_t>* out, const KxAudioHeader& h) {
  const auto head = HeaderBytes(h);
  out->insert(out->end(), head.begin(), head.end());
  out->resize(out->size() + FrameBytes(h) - head.size(), 0);
}

TEST(KxAudio, EveryOrdinalIsThere) {
  KxAudioApi api;
  ASSERT_NE(api.module, nullptr);
  EXPECT_TRUE(api.Bound());
}

// Each layer at each sampling rate and mode, behind bytes that are no
// header: the search lands on the header and the parse gives its words.
TEST(KxAudio, HeaderWordsForLayersIAndIIAtEveryRateAndMode) {
  KxAudioApi api;
  ASSERT_TRUE(api.Bound());
  int n = 0;
  for (uint32_t layerBits : {3u, 2u})
    for (uint32_t sampling = 0; sampling < 3; ++sampling)
      for (uint32_t mode = 0; mode < 4; ++mode, ++n) {
        const KxAudioHeader h{layerBits, 1, 1 + uint32_t(n) % 14, sampling, uint32_t(n) & 1, uint32_t(n >> 1) & 1,
                              mode, uint32_t(n) % 4, uint32_t(n >> 2) & 1, uint32_t(n >> 3) & 1, uint32_t(n) % 3};
        std::vector<uint8_t> data = {0x00, 0xFF, 0xE2, 0x47};
        AppendSilentFrame(&data, h);
        AppendSilentFrame(&data, h);
        Coded c(data);
        ASSERT_EQ(api.find(&c.record), KXAUDIO_FOUND) << n;
        EXPECT_EQ(c.record.readOffset, 4u) << n;
        ASSERT_EQ(api.parse(&c.record), 0) << n;
        EXPECT_EQ(std::memcmp(&c.header, &h, sizeof h), 0) << n;
      }
}

struct RefusedCase {
  const char* what;
  KxAudioHeader header;
};

// Headers that are not Layer I or II audio of ID 1 are passed over; the
// search keeps only a tail that could still begin a header.
TEST(KxAudio, RefusedHeadersAreNotFound) {
  KxAudioApi api;
  ASSERT_TRUE(api.Bound());
  const RefusedCase cases[] = {
      {"free format", {2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"bit-rate index 15", {2, 1, 15, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"reserved sampling", {2, 1, 8, 3, 0, 0, 0, 0, 0, 0, 0}},
      {"Layer III", {1, 1, 9, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"layer bits 00", {0, 1, 9, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"ID 0", {2, 0, 8, 1, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const RefusedCase& c : cases) {
    std::vector<uint8_t> data(700, 0);
    for (int at : {0, 300, 600}) {
      const auto head = HeaderBytes(c.header);
      std::copy(head.begin(), head.end(), data.begin() + at);
    }
    Coded coded(data);
    EXPECT_EQ(api.find(&coded.record), KXAUDIO_NOT_FOUND) << c.what;
    EXPECT_EQ(coded.record.readOffset, 700u) << c.what;
    coded.record.readOffset = 300;
    EXPECT_EQ(api.parse(&coded.record), 1) << c.what;
    EXPECT_EQ(api.decode(&coded.record), KXAUDIO_NO_FRAME) << c.what;
    EXPECT_EQ(coded.record.readOffset, 300u) << c.what;
  }
  // A sync byte and the start of a Layer II header at the end stay.
  Coded tail({0x00, 0x12, 0x34, 0x56, 0xFF, 0xFD});
  EXPECT_EQ(api.find(&tail.record), KXAUDIO_NOT_FOUND);
  EXPECT_EQ(tail.record.readOffset, 4u);
  Coded other({0x00, 0x12, 0x34, 0x56, 0xFF, 0xF3});  // Layer III: cannot begin one
  EXPECT_EQ(api.find(&other.record), KXAUDIO_NOT_FOUND);
  EXPECT_EQ(other.record.readOffset, 6u);
}

// A header whose next header is buffered must be followed by one of the
// same layer and sampling rate.
TEST(KxAudio, TheNextHeaderConfirmsAHeader) {
  KxAudioApi api;
  ASSERT_TRUE(api.Bound());
  const KxAudioHeader h{2, 1, 10, 0, 0, 0, 0, 0, 0, 0, 0};
  KxAudioHeader otherRate = h;
  otherRate.samplingIndex = 1;
  std::vector<uint8_t> data;
  AppendSilentFrame(&data, h);          // followed by another sampling rate: refused
  AppendSilentFrame(&data, otherRate);  // followed by nothing buffered: taken
  Coded c(data);
  ASSERT_EQ(api.find(&c.record), KXAUDIO_FOUND);
  EXPECT_EQ(c.record.readOffset, FrameBytes(h));
}

// A Layer I stream of silent frames, padded as a 44.1 kHz encoder pads
// them, is walked frame by frame: each frame found, parsed and decoded to
// 384 silent samples a channel, the read offset moving by the frame.
TEST(KxAudio, LayerIPaddedSilenceWalksFrameByFrame) {
  KxAudioApi api;
  ASSERT_TRUE(api.Bound());
  std::vector<uint8_t> data;
  std::vector<uint32_t> starts;
  for (int i = 0; i < 24; ++i) {
    const KxAudioHeader h{3, 1, 2, 0, uint32_t(i % 3 == 1), 0, 0, 0, 0, 0, 0};
    starts.push_back(uint32_t(data.size()));
    AppendSilentFrame(&data, h);
  }
  Coded c(data);
  api.begin();
  const KxAudioPcmFormat stereo{1, 16, kKxAudioTwoChannels};
  for (size_t i = 0; i < starts.size(); ++i) {
    ASSERT_EQ(api.find(&c.record), KXAUDIO_FOUND) << i;
    ASSERT_EQ(c.record.readOffset, starts[i]) << i;
    ASSERT_EQ(api.parse(&c.record), 0) << i;
    EXPECT_EQ(c.header.layerBits, 3u);
    EXPECT_EQ(c.header.padding, uint32_t(i % 3 == 1));
    if (i == 0) {
      EXPECT_EQ(api.setFormat(&stereo), 0);
    }
    c.pcm.fill(0x5555);
    ASSERT_EQ(api.decode(&c.record), KXAUDIO_DECODED) << i;
    const uint32_t end = i + 1 < starts.size() ? starts[i + 1] : uint32_t(data.size());
    EXPECT_EQ(c.record.readOffset, end) << i;
    for (int s = 0; s < 384 * 2; ++s) ASSERT_EQ(c.pcm[s], 0) << i << " " << s;
    EXPECT_EQ(c.pcm[384 * 2], 0x5555);  // nothing past the frame's samples
  }
  EXPECT_EQ(api.find(&c.record), KXAUDIO_NOT_FOUND);
  EXPECT_EQ(api.decode(&c.record), KXAUDIO_INCOMPLETE_FRAME);
  api.end();
}

// A Layer II file made by ffmpeg.
std::vector<uint8_t> MakeMp2(const test::TempDir& dir, const char* name, int frequency, int channels, const char* rate) {
  const test::fs::path wav = dir / (std::string(name) + ".wav"), mp2 = dir / (std::string(name) + ".mp2");
  test::MakeSineWav({.frequency = frequency, .sampleRate = 48000, .channels = channels, .seconds = 1.0}, wav);
  test::Ffmpeg({"-i", wav, "-c:a", "mp2", "-b:a", rate, mp2});
  return test::ReadFile(mp2);
}

// Frame starts found by walking the frames through the library.
std::vector<uint32_t> FrameStarts(const KxAudioApi& api, const std::vector<uint8_t>& data) {
  Coded c(data);
  std::vector<uint32_t> starts;
  while (api.find(&c.record) == KXAUDIO_FOUND) {
    starts.push_back(c.record.readOffset);
    if (api.decode(&c.record) != KXAUDIO_DECODED) break;
  }
  return starts;
}

// Frame by frame, restarted at some frames, the samples equal the mpg123
// program's decode of the whole file from the second frame after each
// restart (the first frame after one lacks the filter bank's memory).
TEST(KxAudio, FrameByFramePcmEqualsMpg123AfterEachRestart) {
  KxAudioApi api;
  ASSERT_TRUE(api.Bound());
  test::TempDir dir;
  const std::vector<uint8_t> data = MakeMp2(dir, "tone", 440, 2, "192k");
  test::RunCommandOk({test::RequirePeer("mpg123").string(), "-q", "-w", (dir / "ref.wav").string(),
                      (dir / "tone.mp2").string()});
  const test::Pcm16 ref = test::ReadWav(dir / "ref.wav");
  ASSERT_EQ(ref.channels, 2);
  const std::vector<uint32_t> starts = FrameStarts(api, data);
  ASSERT_EQ(ref.samples.size(), starts.size() * 1152 * 2);

  const std::vector<size_t> restarts = {0, 5, 17, 30};
  Coded c(data);
  size_t compared = 0;
  for (size_t i = 0; i < starts.size(); ++i) {
    const bool restart = std::find(restarts.begin(), restarts.end(), i) != restarts.end();
    if (restart) {
      api.end();
      api.begin();
      c.record.readOffset = starts[i];
    }
    ASSERT_EQ(api.decode(&c.record), KXAUDIO_DECODED) << i;
    if (restart && i > 0) continue;
    ASSERT_EQ(std::memcmp(c.pcm.data(), &ref.samples[i * 1152 * 2], 1152 * 2 * sizeof(int16_t)), 0) << "frame " << i;
    ++compared;
  }
  EXPECT_EQ(compared, starts.size() - 3);
}

// A frame that is not whole answers 1, one without a valid header 2, and
// neither moves the read offset.
TEST(KxAudio, IncompleteAndCorruptFramesDoNotMove) {
  KxAudioApi api;
  ASSERT_TRUE(api.Bound());
  test::TempDir dir;
  const std::vector<uint8_t> data = MakeMp2(dir, "tone", 440, 2, "128k");
  const std::vector<uint32_t> starts = FrameStarts(api, data);
  ASSERT_GT(starts.size(), 3u);
  Coded c(data);
  c.record.readOffset = starts[1];
  c.record.writeOffset = starts[2] - 1;
  EXPECT_EQ(api.decode(&c.record), KXAUDIO_INCOMPLETE_FRAME);
  EXPECT_EQ(c.record.readOffset, starts[1]);
  c.record.writeOffset = starts[1] + 2;
  EXPECT_EQ(api.decode(&c.record), KXAUDIO_INCOMPLETE_FRAME);
  EXPECT_EQ(c.record.readOffset, starts[1]);
  c.record.writeOffset = uint32_t(data.size());
  c.bytes[starts[1] + 2] |= 0xF0;  // bit-rate index 15
  EXPECT_EQ(api.decode(&c.record), KXAUDIO_NO_FRAME);
  EXPECT_EQ(c.record.readOffset, starts[1]);
  c.bytes[starts[1] + 2] = data[starts[1] + 2];
  EXPECT_EQ(api.decode(&c.record), KXAUDIO_DECODED);
  EXPECT_EQ(c.record.readOffset, starts[2]);
  // Offsets that do not describe the buffer are no frame.
  c.record.readOffset = c.record.writeOffset + 1;
  EXPECT_EQ(api.decode(&c.record), KXAUDIO_NO_FRAME);
}

// Every frame's PCM of a stream decoded from its start with a fresh run.
std::vector<int16_t> DecodeAll(const KxAudioApi& api, Coded* c, const KxAudioPcmFormat* format) {
  std::vector<int16_t> pcm;
  EXPECT_EQ(api.find(&c->record), KXAUDIO_FOUND);
  EXPECT_EQ(api.parse(&c->record), 0);
  if (format) api.setFormat(format);
  while (api.decode(&c->record) == KXAUDIO_DECODED) {
    const size_t n = 1152 * (format && format->channelCode == kKxAudioOneChannel ? 1 : 2);
    pcm.insert(pcm.end(), c->pcm.begin(), c->pcm.begin() + n);
  }
  return pcm;
}

// Two stream records read alternately give the same PCM as each alone,
// each in its own output format: a stereo tone as coded, a mono tone
// widened to two channels.
TEST(KxAudio, RecordsReadAlternatelyDecodeAsEachAlone) {
  KxAudioApi api;
  ASSERT_TRUE(api.Bound());
  test::TempDir dir;
  const std::vector<uint8_t> a = MakeMp2(dir, "a", 440, 2, "192k");
  const std::vector<uint8_t> b = MakeMp2(dir, "b", 1000, 1, "96k");
  const KxAudioPcmFormat stereo{1, 16, kKxAudioTwoChannels};

  Coded aloneA(a), aloneB(b);
  api.begin();
  const std::vector<int16_t> pcmA = DecodeAll(api, &aloneA, nullptr);
  api.end();
  api.begin();
  const std::vector<int16_t> pcmB = DecodeAll(api, &aloneB, &stereo);
  api.end();
  ASSERT_FALSE(pcmA.empty());
  ASSERT_FALSE(pcmB.empty());
  for (size_t i = 0; i + 1 < pcmB.size(); i += 2) ASSERT_EQ(pcmB[i], pcmB[i + 1]) << i;

  Coded ca(a), cb(b);
  api.begin();
  ASSERT_EQ(api.find(&ca.record), KXAUDIO_FOUND);
  api.begin();
  ASSERT_EQ(api.find(&cb.record), KXAUDIO_FOUND);
  ASSERT_EQ(api.parse(&cb.record), 0);
  api.setFormat(&stereo);
  std::vector<int16_t> alternateA, alternateB;
  for (bool more = true; more;) {
    more = false;
    for (auto [c, out] : {std::pair{&ca, &alternateA}, std::pair{&cb, &alternateB}})
      if (api.decode(&c->record) == KXAUDIO_DECODED) {
        out->insert(out->end(), c->pcm.begin(), c->pcm.begin() + 1152 * 2);
        more = true;
      }
  }
  api.end();
  EXPECT_EQ(alternateA, pcmA);
  EXPECT_EQ(alternateB, pcmB);
}

// ---------------------------------------------------------------------------
// The entries the audio decoder filter binds by name.

struct NamedApi {
  NamedApi() {
    module = LoadLibraryA("KxAudio.dll");
    if (!module) return;
    open = Bind<PFN_AudioCall>("AudioOpen");
    close = Bind<PFN_AudioCall>("AudioClose");
    getFormat = Bind<PFN_AudioContextCall>("AudioGetFormat");
    setPcmFormat = Bind<PFN_AudioSetPCMFormat>("AudioSetPCMFormat");
    search = Bind<PFN_AudioContextCall>("AudioSearchStartCode");
    decode = Bind<PFN_AudioContextCall>("AudioDecode");
    decodeStop = Bind<PFN_AudioCall>("AudioDecodeStop");
  }
  ~NamedApi() {
    if (module) FreeLibrary(module);
  }
  template <class F>
  F Bind(const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }
  bool Bound() const { return open && close && getFormat && setPcmFormat && search && decode && decodeStop; }

  HMODULE module = nullptr;
  PFN_AudioCall open = nullptr, close = nullptr, decodeStop = nullptr;
  PFN_AudioContextCall getFormat = nullptr, search = nullptr, decode = nullptr;
  PFN_AudioSetPCMFormat setPcmFormat = nullptr;
};

// The filter's context over coded bytes, as the engine keeps it.
struct Context {
  explicit Context(std::vector<uint8_t> data) : bytes(std::move(data)) {
    context.base = bytes.data();
    context.output = pcm.data();
    context.endOffset = context.bufferSize = uint32_t(bytes.size());
    context.decoding = 1;
    context.format = &format;
  }
  std::vector<uint8_t> bytes;
  std::array<int16_t, 1152 * 2> pcm{};
  KxAudioFormat format{};
  KxAudioContext context{};
};

TEST(KxAudioByName, TheSevenNamesAreTheOrdinals8To14) {
  NamedApi named;
  ASSERT_NE(named.module, nullptr);
  ASSERT_TRUE(named.Bound());
  const std::pair<const char*, int> names[] = {{"AudioOpen", 8},          {"AudioClose", 9},
                                               {"AudioGetFormat", 10},    {"AudioSetPCMFormat", 11},
                                               {"AudioSearchStartCode", 12}, {"AudioDecode", 13},
                                               {"AudioDecodeStop", 14}};
  for (const auto& [name, ordinal] : names)
    EXPECT_EQ(GetProcAddress(named.module, name), GetProcAddress(named.module, MAKEINTRESOURCEA(ordinal))) << name;
  EXPECT_EQ(named.open(), 0);
  EXPECT_EQ(named.decodeStop(), 0);
  EXPECT_EQ(named.close(), 0);
}

// Headers of ID 0 (lower sampling frequencies) are read by name and passed
// over by KxDecode's search.
TEST(KxAudioByName, LowerSamplingFrequencyHeadersAreRead) {
  NamedApi named;
  KxAudioApi api;
  ASSERT_TRUE(named.Bound());
  ASSERT_TRUE(api.Bound());
  struct Case {
    uint8_t b1, b2, b3;
    uint32_t frameBytes;
    KxAudioFormat words;
  } cases[] = {
      {0xF5, 0x84, 0xC0, 384, {2, 0, 8, 1, 0, 0, 3, 0, 0, 0, 0}},   // Layer II, 64 kbit/s, 24 kHz, mono
      {0xF5, 0xE2, 0x00, 1045, {2, 0, 14, 0, 1, 0, 0, 0, 0, 0, 0}},  // 160 kbit/s, 22.05 kHz, padded
      {0xF7, 0x18, 0x40, 96, {3, 0, 1, 2, 0, 0, 1, 0, 0, 0, 0}},     // Layer I, 32 kbit/s, 16 kHz
      {0xFD, 0xA4, 0x00, 576, {2, 1, 10, 1, 0, 0, 0, 0, 0, 0, 0}},   // ID 1 as before
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.b1) << " " << int(c.b2));
    std::vector<uint8_t> data = {0x12, 0x34, 0x56};
    for (int f = 0; f < 2; ++f) {
      data.insert(data.end(), {0xFF, c.b1, c.b2, c.b3});
      data.resize(data.size() + c.frameBytes - 4, 0);
    }
    Context ctx(data);
    ASSERT_EQ(named.search(&ctx.context), 0);
    EXPECT_EQ(ctx.context.readOffset, 3u);
    ASSERT_EQ(named.getFormat(&ctx.context), 0);
    EXPECT_EQ(std::memcmp(&ctx.format, &c.words, sizeof c.words), 0);
    Coded old(data);
    EXPECT_EQ(api.find(&old.record) == KXAUDIO_FOUND, c.words.id == 1);
  }
}

// The PCM form is the loaded copy's, for every context; the frame before a
// change of form is still found.
TEST(KxAudioByName, ThePcmFormIsTheModulesAndAFormChangeKeepsItsFrames) {
  NamedApi named;
  ASSERT_TRUE(named.Bound());
  test::TempDir dir;
  const std::vector<uint8_t> stereo = MakeMp2(dir, "tone", 440, 2, "192k");
  const KxAudioPcmRequest refused[] = {{2, 16, 1}, {1, 8, 1}, {1, 16, 3}};
  for (const auto& r : refused) EXPECT_EQ(named.setPcmFormat(&r), 1);
  EXPECT_EQ(named.setPcmFormat(nullptr), 1);

  const KxAudioPcmRequest mono{1, 16, kKxAudioOneChannel}, both{1, 16, kKxAudioTwoChannels};
  ASSERT_EQ(named.setPcmFormat(&mono), 0);
  Context a(stereo), b(stereo);
  for (Context* c : {&a, &b}) {
    ASSERT_EQ(named.search(&c->context), 0);
    c->pcm.fill(0x5555);
    ASSERT_EQ(named.decode(&c->context), 0);
    EXPECT_NE(c->pcm[1151], 0x5555) << "1152 mono samples";
    EXPECT_EQ(c->pcm[1152], 0x5555) << "and no more";
  }
  ASSERT_EQ(named.setPcmFormat(&both), 0);
  a.pcm.fill(0x5555);
  ASSERT_EQ(named.decode(&a.context), 0);
  EXPECT_NE(a.pcm[2303], 0x5555) << "stereo again";

  // 48 kHz frames followed by 24 kHz ones: every frame is found.
  std::vector<uint8_t> mixed;
  for (int f = 0; f < 3; ++f) {
    mixed.insert(mixed.end(), {0xFF, 0xFD, 0xA4, 0x00});
    mixed.resize(mixed.size() + 572, 0);
  }
  for (int f = 0; f < 3; ++f) {
    mixed.insert(mixed.end(), {0xFF, 0xF5, 0x84, 0x00});
    mixed.resize(mixed.size() + 380, 0);
  }
  Context m(mixed);
  std::vector<uint32_t> starts;
  while (named.search(&m.context) == 0) {
    starts.push_back(m.context.readOffset);
    if (named.decode(&m.context) != 0) break;
  }
  EXPECT_EQ(starts, (std::vector<uint32_t>{0, 576, 1152, 1728, 2112, 2496}));
}

}  // namespace
