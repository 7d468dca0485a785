// The host's answers to the plug-in's callback, from files written here
// and from the pattern and tone, and its scripted answers.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "hosts/hoxhost/host.h"
#include "hosts/pattern/pattern.h"
#include "peers.h"

namespace {

using hoxhost::Host;
using hoxhost::Media;
using hoxhost::Script;

// A Y4M file whose frames are given as tight 4:2:0 planes.
void WriteY4m(const std::string& path, int width, int height, const std::string& tags,
              const std::vector<std::vector<uint8_t>>& frames) {
  std::ofstream out(path, std::ios::binary);
  // The rate is fixed, so each test that reads such a file sees 29.97 frames/s; `tags` goes into
  // the header as given and carries the chroma format or the field order.
  out << "YUV4MPEG2 W" << width << " H" << height << " F30000:1001 " << tags << "\n";
  for (const auto& f : frames) {
    out << "FRAME\n";
    out.write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
  }
}

// A frame of one luma value with a different last row, neutral chroma.
std::vector<uint8_t> Frame(int width, int height, uint8_t luma, uint8_t lastRow) {
  // Chroma sides round up: 18x6 takes 108 luma bytes and two planes of 9x3, 162 bytes in all. The
  // fill of 128 stays in the chroma planes, as only luma is overwritten below.
  std::vector<uint8_t> f(size_t(width) * height + 2 * size_t((width + 1) / 2) * ((height + 1) / 2), 128);
  std::memset(f.data(), luma, size_t(width) * (height - 1));
  std::memset(f.data() + size_t(width) * (height - 1), lastRow, width);
  return f;
}

void WriteWav(const std::string& path, uint16_t channels, uint32_t rate, uint16_t bits,
              const std::vector<uint8_t>& data) {
  // Writes the low `n` bytes of a value, lowest first, whatever the byte order of the machine.
  auto le = [](std::ofstream& o, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) o.put(char((v >> (8 * i)) & 0xFF));
  };
  std::ofstream o(path, std::ios::binary);
  o.write("RIFF", 4);
  // The RIFF size leaves out its own 8-byte start: 36 further header bytes plus the data, so 400
  // bytes of samples give 436.
  le(o, uint32_t(36 + data.size()), 4);
  o.write("WAVEfmt ", 8);
  le(o, 16, 4);
  // Format 1 is plain PCM, which needs just the 16 bytes of format data announced above.
  le(o, 1, 2);
  le(o, channels, 2);
  le(o, rate, 4);
  // Bytes per second: 32000 Hz in 2 channels of 16 bits gives 128000.
  le(o, rate * channels * bits / 8, 4);
  le(o, channels * bits / 8, 2);
  le(o, bits, 2);
  o.write("data", 4);
  le(o, uint32_t(data.size()), 4);
  o.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

const BITMAPINFOHEADER& Header(const void* dib) { return *static_cast<const BITMAPINFOHEADER*>(dib); }
// The pixels follow the header directly because a 24-bit DIB without colours in use has no
// palette; the picture test checks both conditions.
const uint8_t* Pixels(const void* dib) { return static_cast<const uint8_t*>(dib) + sizeof(BITMAPINFOHEADER); }

// A width of 18 makes rows of 54 bytes padded to 56, so a wrong stride shows. Each frame's last
// row differs from the rest, so a picture stored top-down shows too.
TEST(HoxHost, Y4mPicturesAreBottomUpDibsOfTheInputsSize) {
  orv::test::TempDir dir("hoxhost");
  const int w = 18, h = 6;
  WriteY4m((dir / "in.y4m").string(), w, h, "Ib C420jpeg", {Frame(w, h, 235, 16), Frame(w, h, 126, 235)});
  Media media;
  std::string error;
  ASSERT_TRUE(media.OpenVideo((dir / "in.y4m").string(), &error)) << error;
  Host host(&media, {});
  const HoxHostInfo info = host.Info(nullptr);
  EXPECT_EQ(info.bVideo, 1u);
  EXPECT_EQ(info.dwWidth, DWORD(w));
  EXPECT_EQ(info.dwHeight, DWORD(h));
  // The rate is in thousandths of a frame per second: 30000/1001 is 29.97003, kept as 29970.
  EXPECT_EQ(info.dwFrameRate, 29970u);
  EXPECT_EQ(info.dwFrameCount, 2u);
  EXPECT_EQ(info.dwFrameType, DWORD(HOX_FRAME_BOTTOM_FIRST));
  EXPECT_EQ(info.callback, &Host::Callback);

  // The colour of one grey pixel as the host hands it over (the conversion
  // itself is shown in picture_test.cpp): here only where the rows go.
  using Bgr = std::vector<uint8_t>;
  // Sends a single pixel (one Y, one U, one V byte) through the host's converter and returns its
  // three colour bytes, so the test needs no colour values of its own.
  auto grey = [](uint8_t luma) {
    const uint8_t frame[3] = {luma, 128, 128};
    std::vector<uint8_t> dib;
    hoxhost::DibFromYuv420(hoxhost::EncoderInverse(hoxhost::EncoderWeights(0)), frame, 1, 1, &dib);
    return Bgr(dib.begin() + sizeof(BITMAPINFOHEADER), dib.begin() + sizeof(BITMAPINFOHEADER) + 3);
  };
  struct Case {
    DWORD frame;
    Bgr bottom, rest;  // the colour of the picture's last row and of the others
  };
  // The row checks below mean something only if the three greys differ.
  ASSERT_LT(grey(16)[1], grey(126)[1]);
  ASSERT_LT(grey(126)[1], grey(235)[1]);
  for (const Case& c : {Case{0, grey(16), grey(235)}, Case{1, grey(235), grey(126)}}) {
    void* dib = nullptr;
    ASSERT_EQ(Host::Callback(&host, HOX_PICTURE, c.frame, 1, &dib), 1);
    const BITMAPINFOHEADER& bh = Header(dib);
    EXPECT_EQ(bh.biSize, sizeof(BITMAPINFOHEADER));
    EXPECT_EQ(bh.biWidth, w);
    EXPECT_EQ(bh.biHeight, h);  // positive: bottom-up
    EXPECT_EQ(bh.biBitCount, 24);
    EXPECT_EQ(bh.biClrUsed, 0u);
    const size_t row = hoxhost::DibRowBytes(w);
    EXPECT_EQ(row, 56u);
    EXPECT_EQ(bh.biSizeImage, row * h);
    const uint8_t* p = Pixels(dib);
    // Covers the 54 colour bytes of a row and leaves out the 2 padding bytes.
    for (int x = 0; x < 3 * w; ++x) {
      EXPECT_EQ(p[x], c.bottom[size_t(x % 3)]) << "first row in memory, byte " << x;
      EXPECT_EQ(p[row * (h - 1) + x], c.rest[size_t(x % 3)]) << "last row in memory, byte " << x;
    }
  }
  void* dib = nullptr;
  EXPECT_EQ(Host::Callback(&host, HOX_PICTURE, 2, 1, &dib), 0) << "past the last frame";
}

TEST(HoxHost, OtherChromaFormatsAreRefused) {
  orv::test::TempDir dir("hoxhost");
  // 16x16 in 4:2:2 is 256 luma and twice 128 chroma bytes, so the frame has its full 512 bytes and
  // the chroma format is the one thing to refuse.
  WriteY4m((dir / "in.y4m").string(), 16, 16, "C422", {std::vector<uint8_t>(512, 128)});
  Media media;
  std::string error;
  EXPECT_FALSE(media.OpenVideo((dir / "in.y4m").string(), &error));
  EXPECT_NE(error.find("4:2:0"), std::string::npos) << error;
}

// Silence depends on the sample form: 0 for signed 16-bit samples, 0x80, the middle of the range,
// for unsigned 8-bit ones.
TEST(HoxHost, AudioIsTheWavsSamplesThenSilence) {
  orv::test::TempDir dir("hoxhost");
  struct Case {
    uint16_t channels, bits;
    uint8_t silence;
  };
  for (const Case c : {Case{2, 16, 0}, Case{1, 8, 0x80}}) {
    std::vector<uint8_t> data(size_t(c.channels) * c.bits / 8 * 100);
    // Steps of 7 repeat only after 256 bytes, so samples taken from a slightly wrong offset do not
    // match.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 1);
    const std::string path = (dir / "in.wav").string();
    WriteWav(path, c.channels, 32000, c.bits, data);
    Media media;
    std::string error;
    ASSERT_TRUE(media.OpenAudio(path, &error)) << error;
    Host host(&media, {});
    const HoxHostInfo info = host.Info(nullptr);
    EXPECT_EQ(info.bVideo, 0u);
    EXPECT_EQ(info.bAudio, 1u);
    EXPECT_EQ(info.dwSampleCount, 100u);
    EXPECT_EQ(info.audio.wf.nSamplesPerSec, 32000u);
    EXPECT_EQ(info.audio.wf.nChannels, c.channels);
    EXPECT_EQ(info.audio.wBitsPerSample, c.bits);
    const size_t align = info.audio.wf.nBlockAlign;
    void* pcm = nullptr;
    ASSERT_EQ(Host::Callback(&host, HOX_AUDIO, 0, 100, &pcm), 1);
    EXPECT_EQ(std::memcmp(pcm, data.data(), data.size()), 0);
    // Asks for samples 90 to 109 of 100: the first 10 come from the file, the other 10 are
    // silence, and the answer is still 1.
    ASSERT_EQ(Host::Callback(&host, HOX_AUDIO, 90, 20, &pcm), 1);
    const auto* bytes = static_cast<const uint8_t*>(pcm);
    EXPECT_EQ(std::memcmp(bytes, data.data() + 90 * align, 10 * align), 0);
    for (size_t i = 10 * align; i < 20 * align; ++i) ASSERT_EQ(bytes[i], c.silence) << i;
  }
}

TEST(HoxHost, PatternCarriesItsFrameNumberAndTheToneItsSamples) {
  Media media;
  media.UsePattern(352, 240, 4000, 29970);
  media.UseTone(4000, 29970);
  Host host(&media, {});
  // The count uses 29970 thousandths and drops the fraction of 5885885.88; the exact rate
  // 30000/1001 would give 5885880.
  EXPECT_EQ(host.Info(nullptr).dwSampleCount, 5885885u);  // 4000 frames at 29.97 Hz, 44.1 kHz
  for (DWORD frame : {0u, 1u, 5u, 1234u, 3999u}) {
    void* dib = nullptr;
    ASSERT_EQ(Host::Callback(&host, HOX_PICTURE, frame, 1, &dib), 1);
    // The blocks lie on the picture's last rows, the first rows in memory.
    const uint8_t* row = Pixels(dib) + 8 * hoxhost::DibRowBytes(352);
    // Rebuilds the number from the blocks, bit 0 leftmost: frame 5 has blocks 0 and 2 bright. Each
    // block is sampled 8 pixels in, away from its left edge.
    DWORD read = 0;
    for (int bit = 0; bit < orv::pattern::kNumberBits; ++bit)
      if (row[3 * (orv::pattern::kNumberBlockSize * bit + 8)] > 128) read |= 1u << bit;
    EXPECT_EQ(read, frame);
  }
  void* pcm = nullptr;
  // Starting at 441 shows that the offset counts sample frames; the 16-bit values then alternate
  // left and right, so s[2] is the left value of sample 442.
  ASSERT_EQ(Host::Callback(&host, HOX_AUDIO, 441, 2, &pcm), 1);
  const auto* s = static_cast<const int16_t*>(pcm);
  EXPECT_EQ(s[0], orv::media::ToneSample(441, 44100));
  EXPECT_EQ(s[1], s[0]);
  EXPECT_EQ(s[2], orv::media::ToneSample(442, 44100));
}

TEST(HoxHost, ScriptedAnswers) {
  orv::test::TempDir dir("hoxhost");
  WriteY4m((dir / "in.y4m").string(), 16, 16, "It", {Frame(16, 16, 100, 100), Frame(16, 16, 100, 100)});
  Media media;
  std::string error;
  ASSERT_TRUE(media.OpenVideo((dir / "in.y4m").string(), &error)) << error;
  media.UseTone(2, 29970);
  Script script;
  // Frame 1 and the second audio chunk are first answered with HOX_ASK_AGAIN and then given to the
  // matching AGAIN command. Frame 5 gets the stop answer from both picture commands.
  script.repeatFrames = {1};
  script.repeatChunks = {1};
  script.stopFrame = 5;
  script.stopAnswer = -1;
  script.stopProgress = 2;
  Host host(&media, script);
  void* out = nullptr;
  DWORD word = 0;
  struct Step {
    DWORD command, a, b;
    void* out;
    int answer;
  };
  // The order matters, since one host answers all the steps and the progress answers depend on
  // earlier calls: the second video progress call gets -1 and the one after it gets 1 again.
  const Step steps[] = {
      {HOX_PICTURE, 0, 1, &out, 1},         {HOX_PICTURE, 1, 1, &out, HOX_ASK_AGAIN},
      {HOX_PICTURE_AGAIN, 1, 1, &out, 1},   {HOX_PICTURE, 5, 1, &out, -1},
      {HOX_PICTURE_AGAIN, 5, 1, &out, -1},  {HOX_AUDIO, 0, 100, &out, 1},
      {HOX_AUDIO, 100, 100, &out, HOX_ASK_AGAIN}, {HOX_AUDIO_AGAIN, 100, 100, &out, 1},
      {HOX_AUDIO, 200, 100, &out, 1},       {HOX_VIDEO_PROGRESS, 5000, 0, nullptr, 1},
      {HOX_AUDIO_PROGRESS, 0, 100, nullptr, 1}, {HOX_VIDEO_PROGRESS, 7000, 0, nullptr, -1},
      {HOX_VIDEO_PROGRESS, 9000, 0, nullptr, 1}, {HOX_VIDEO_SCENE, 0, HOX_SCENE_QUERY, &out, 0},
      {HOX_AUDIO_SCENE, 0, HOX_SCENE_QUERY, &out, 0}, {HOX_ENCODE_BEGIN, 1, 1, &word, 1},
  };
  for (const Step& s : steps)
    EXPECT_EQ(Host::Callback(&host, s.command, s.a, s.b, s.out), s.answer)
        << "command " << s.command << " a " << s.a;
  // HOX_ENCODE_BEGIN put the field order into `word`; top first comes from the "It" tag of the
  // file.
  EXPECT_EQ(word, DWORD(HOX_FRAME_TOP_FIRST));
  // The host logs each call in order, refused ones included, so entry 1 is the first request for
  // frame 1.
  ASSERT_EQ(host.Calls().size(), std::size(steps));
  EXPECT_EQ(host.Calls()[1].answer, HOX_ASK_AGAIN);
}

TEST(HoxHost, OptionsBlocksAndStandardNames) {
  orv::test::TempDir dir("hoxhost");
  std::vector<BYTE> block(HOX_OPTIONS_BYTES);
  // The values run through 0 to 255 as far as the block reaches, so lost, moved or translated
  // bytes show when it is read back.
  for (size_t i = 0; i < block.size(); ++i) block[i] = BYTE(i);
  const std::string path = (dir / "options.bin").string();
  std::vector<BYTE> read;
  // Nothing has been saved yet: loading a missing file must report failure.
  EXPECT_FALSE(hoxhost::LoadOptionsBlock(path, &read));
  ASSERT_TRUE(hoxhost::SaveOptionsBlock(path, block));
  ASSERT_TRUE(hoxhost::LoadOptionsBlock(path, &read));
  EXPECT_EQ(read, block);
  // A start value that is not the expected 13 proves that the lookup wrote the code.
  DWORD code = 99;
  EXPECT_TRUE(hoxhost::FormatCodeByName("svcd-pal", &code));
  EXPECT_EQ(code, 13u);
  EXPECT_FALSE(hoxhost::FormatCodeByName("laserdisc", &code));
}

}  // namespace
