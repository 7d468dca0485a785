// The Keepcut host's timeline: its file, the scene answers, pictures and
// samples from sources (fake readers here), titles and silence, and the
// record of what the plug-in asked for.
#include "hosts/hoxhost/timeline.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace hoxhost;

// Video and audio scenes each count from 0 on their own, whatever order the text lists them in.
// Three video scenes of 160, 30 and 150 frames therefore start at 0, 160 and 190, and the second
// audio scene starts at sample 44100.
TEST(Timeline, ScenesFollowEachOtherPerKind) {
  Timeline t;
  std::string error;
  ASSERT_TRUE(t.Parse("# a comment\n"
                      "video a.mpg 40 200\n"
                      "audio a.mpg 0 44100\n"
                      "\n"
                      "video - 0 30\n"
                      "audio - 0 1000\r\n"
                      "video b.mpg 300 450\n",
                      &error))
      << error;
  ASSERT_EQ(t.Scenes().size(), 5u);
  EXPECT_EQ(t.FrameCount(), 160u + 30 + 150);
  EXPECT_EQ(t.SampleCount(), 45100u);
  // The positions sit on the edges of scenes, such as frames 159 and 160, to catch a scene that is
  // one too long or too short.
  struct Probe {
    bool video;
    DWORD position;
    const char* source;  // null: no scene
    DWORD first, start;
  } probes[] = {
      {true, 0, "a.mpg", 40, 0},    {true, 159, "a.mpg", 40, 0}, {true, 160, "", 0, 160},
      {true, 190, "b.mpg", 300, 190}, {true, 339, "b.mpg", 300, 190}, {true, 340, nullptr, 0, 0},
      {false, 44099, "a.mpg", 0, 0}, {false, 44100, "", 0, 44100},   {false, 45100, nullptr, 0, 0},
  };
  for (const Probe& p : probes) {
    const TimelineScene* s = t.SceneAt(p.video, p.position);
    if (!p.source) {
      EXPECT_EQ(s, nullptr) << p.position;
      continue;
    }
    ASSERT_NE(s, nullptr) << p.position;
    EXPECT_EQ(s->source, p.source) << p.position;
    EXPECT_EQ(s->first, p.first) << p.position;
    EXPECT_EQ(s->position, p.start) << p.position;
  }
  ASSERT_NE(t.FirstSource(false), nullptr);
  EXPECT_EQ(t.FirstSource(false)->source, "a.mpg");
}

TEST(Timeline, RefusesMalformedLines) {
  // The last two differ: 4294967296 alone exceeds 32 bits, while in the pair each end fits and
  // only the sum of the lengths, 4294967297, does not.
  const char* bad[] = {
      "",                      // no scene
      "picture a.mpg 0 10\n",  // unknown kind
      "video a.mpg 10\n",      // no end
      "video a.mpg 10 10\n",   // empty
      "video a.mpg 20 10\n",   // backwards
      "video a.mpg -1 10\n",
      "video a.mpg 0 10 extra\n",
      "video a.mpg 0 4294967296\n",
      "video a.mpg 0 4294967295\nvideo b.mpg 0 2\n",  // longer than 32 bits
  };
  for (const char* text : bad) {
    Timeline t;
    std::string error;
    EXPECT_FALSE(t.Parse(text, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

// Add takes an exclusive end, and Text prints the last member, so Add(10, 12) alone would read
// 10-11. Ranges that touch become one: 0 to 3 and 3 to 5 print as 0-4.
TEST(Timeline, AskedRangesMergeWhereTheyTouch) {
  RangeSet r;
  EXPECT_EQ(r.Text(), "none");
  r.Add(10, 12);
  r.Add(0, 3);
  r.Add(3, 5);    // touches 0-2
  r.Add(11, 20);  // overlaps 10-11
  r.Add(7, 7);    // empty
  r.Add(30, 31);
  EXPECT_EQ(r.Text(), "0-4 10-19 30-30");
  EXPECT_EQ(r.Count(), 5u + 10 + 1);
  // One range can swallow several: it starts inside 0-4, covers 10-19 and ends level with 30-30,
  // so a single range remains.
  r.Add(4, 31);
  EXPECT_EQ(r.Text(), "0-30");
}

// A 32-bit bottom-up DIB whose pixel (x, row) holds B = x, G = row, R =
// the frame's low byte, A = 0xEE.
std::vector<uint8_t> Dib32(int width, int height, DWORD frame) {
  BITMAPINFOHEADER h = {};
  h.biSize = sizeof h;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = 32;
  h.biCompression = BI_RGB;
  // Four bytes a pixel keep each row a multiple of four, so no padding is needed here, unlike in
  // the 24-bit result.
  h.biSizeImage = DWORD(width * height * 4);
  std::vector<uint8_t> dib(sizeof h + h.biSizeImage);
  std::memcpy(dib.data(), &h, sizeof h);
  for (int row = 0; row < height; ++row)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = dib.data() + sizeof h + (size_t(row) * width + x) * 4;
      p[0] = uint8_t(x), p[1] = uint8_t(row), p[2] = uint8_t(frame), p[3] = 0xEE;
    }
  return dib;
}

// Fake readers of the plug-in: pictures as above, samples numbered by
// their position in the source (both channels). They have exactly the
// types of the plug-in's exports, as the host's calls must (clang's
// function sanitizer stops a call through a pointer of another type).
struct FakeReaders {
  // The readers are plain function pointers with no context argument, so what they record lives in
  // statics. These outlast a test, and the fixture clears the two that the tests check.
  static inline std::vector<std::string> opened;
  static inline std::vector<uint8_t> picture;
  static inline std::vector<int16_t> pcm;
  static inline int ends = 0;
  static HoxVideoReader* HOXAPI VideoBegin(const char* name, BITMAPINFOHEADER*, DWORD) {
    opened.push_back(name);
    // A made-up handle: the host only tests it for null and passes it back, and no fake reader
    // looks through it.
    return reinterpret_cast<HoxVideoReader*>(1);
  }
  static DWORD HOXAPI Video(HoxVideoReader*, DWORD frame, void** out, DWORD) {
    // The picture stays valid until the next call overwrites it, so the host has to copy what it
    // wants to keep.
    picture = Dib32(6, 2, frame);
    *out = picture.data();
    return 1;
  }
  static HoxAudioReader* HOXAPI AudioBegin(const char* name, WAVEFORMATEX* f, DWORD) {
    opened.push_back(name);
    *f = {};
    f->nChannels = 2;
    // The host compares this block size with that of Stereo16 and refuses the source when they
    // differ.
    f->nBlockAlign = 4;
    f->wBitsPerSample = 16;
    return reinterpret_cast<HoxAudioReader*>(2);
  }
  static DWORD HOXAPI Audio(HoxAudioReader*, DWORD first, DWORD count, void** out, DWORD) {
    pcm.assign(size_t(count) * 2, 0);
    // Source sample 190 reads 1190. The added 1000 keeps the first samples from looking like
    // silence.
    for (DWORD i = 0; i < count; ++i) pcm[2 * i] = pcm[2 * i + 1] = int16_t(1000 + first + i);
    *out = pcm.data();
    return 1;
  }
  template <typename Reader>
  static DWORD HOXAPI End(Reader*) {
    ++ends;
    return 0;
  }
  static SourceReaders Bound() {
    SourceReaders r;
    r.videoBegin = VideoBegin;
    r.video = Video;
    r.videoEnd = End<HoxVideoReader>;
    r.audioBegin = AudioBegin;
    r.audio = Audio;
    r.audioEnd = End<HoxAudioReader>;
    return r;
  }
};

PCMWAVEFORMAT Stereo16() {
  PCMWAVEFORMAT f = {};
  f.wf.wFormatTag = WAVE_FORMAT_PCM;
  f.wf.nChannels = 2;
  f.wf.nSamplesPerSec = 44100;
  f.wf.nBlockAlign = 4;
  f.wf.nAvgBytesPerSec = 44100 * 4;
  f.wBitsPerSample = 16;
  return f;
}

// Video scenes lie at frames 0-9, 10-14 (a title) and 15-16, and audio scenes at samples 0-99 and
// 100-149 (silence). Each host keeps a pointer to timeline_, which as a fixture member outlives
// the hosts made in the test bodies.
class TimelineHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeReaders::opened.clear();
    FakeReaders::ends = 0;
    std::string error;
    ASSERT_TRUE(timeline_.Parse("video a.mpg 40 50\nvideo - 0 5\nvideo a.mpg 60 62\n"
                                "audio a.mpg 100 200\naudio - 0 50\n",
                                &error));
  }
  Timeline timeline_;
};

// A scene asked about in its middle starts at the asked place and keeps its end: frame 12 is two
// frames into the title at 10, so the answer runs from 2 to 5.
TEST_F(TimelineHostTest, ScenesAnswerFromTheAskedPositionToTheirEnd) {
  TimelineHost host(&timeline_, FakeReaders::Bound(), 6, 2, 29970, Stereo16(), Script{});
  struct Ask {
    DWORD command, position;
    int answer;
    const char* name;  // null: no file
    DWORD start, end;
  } asks[] = {
      {HOX_VIDEO_SCENE, 0, 1, "a.mpg", 40, 50},  {HOX_VIDEO_SCENE, 10, 1, nullptr, 0, 5},
      {HOX_VIDEO_SCENE, 12, 1, nullptr, 2, 5},   {HOX_VIDEO_SCENE, 15, 1, "a.mpg", 60, 62},
      {HOX_VIDEO_SCENE, 17, 0, nullptr, 0, 0},   {HOX_AUDIO_SCENE, 0, 1, "a.mpg", 100, 200},
      {HOX_AUDIO_SCENE, 100, 1, nullptr, 0, 50}, {HOX_AUDIO_SCENE, 150, 0, nullptr, 0, 0},
  };
  for (const Ask& k : asks) {
    HoxScene* scene = nullptr;
    ASSERT_EQ(host.Answer(k.command, k.position, HOX_SCENE_QUERY, &scene), k.answer) << k.position;
    if (k.answer != 1) continue;
    // The scene belongs to the host and the next scene question overwrites it, so it is checked
    // before asking again.
    ASSERT_NE(scene, nullptr);
    if (k.name) EXPECT_STREQ(scene->fileName, k.name) << k.position;
    else EXPECT_EQ(scene->fileName, nullptr) << k.position;
    EXPECT_EQ(scene->start, k.start) << k.position;
    EXPECT_EQ(scene->end, k.end) << k.position;
  }
}

TEST_F(TimelineHostTest, PicturesComeFromTheSourceOrTheTitlesOwnPattern) {
  TimelineHost host(&timeline_, FakeReaders::Bound(), 6, 2, 29970, Stereo16(), Script{});
  // Frame 16 is frame 61 of the source, as 24 bits: B = x, G = row, R = 61.
  void* picture = nullptr;
  ASSERT_EQ(host.Answer(HOX_PICTURE, 16, 1, &picture), 1);
  BITMAPINFOHEADER h;
  std::memcpy(&h, picture, sizeof h);
  EXPECT_EQ(h.biBitCount, 24);
  EXPECT_EQ(h.biHeight, 2);
  const uint8_t* px = static_cast<uint8_t*>(picture) + sizeof h;
  // Six pixels take 18 bytes, rounded up to 20. The last pixel of the second row is read, so a
  // wrong stride or pixel step would show.
  const size_t stride = (6 * 3 + 3) & ~3;
  EXPECT_EQ(px[stride + 3 * 5 + 0], 5);
  EXPECT_EQ(px[stride + 3 * 5 + 1], 1);
  EXPECT_EQ(px[stride + 3 * 5 + 2], 61);

  // Frame 12 is the title's frame 2.
  ASSERT_EQ(host.Answer(HOX_PICTURE, 12, 1, &picture), 1);
  // The pattern is set up for 5 frames here and for all 17 in the host, so the match also shows
  // that frame 2 does not depend on the count.
  Media pattern;
  pattern.UsePattern(6, 2, 5, 29970);
  std::vector<uint8_t> expected;
  ASSERT_TRUE(pattern.Picture(2, &expected));
  EXPECT_EQ(std::memcmp(picture, expected.data(), expected.size()), 0);

  // One reader per source, ended with the host.
  host.Answer(HOX_PICTURE, 0, 1, &picture);
  EXPECT_EQ(FakeReaders::opened, std::vector<std::string>{"a.mpg"});
  EXPECT_EQ(host.FramesAsked().Text(), "0-0 12-12 16-16");
}

TEST_F(TimelineHostTest, SamplesComeFromTheSourceThenSilence) {
  {
    // The inner block ends the host before the counter is read, since readers are ended in its
    // destructor.
    TimelineHost host(&timeline_, FakeReaders::Bound(), 6, 2, 29970, Stereo16(), Script{});
    // Samples 90 to 129: source samples 190 to 199, then 30 of silence.
    void* pcm = nullptr;
    ASSERT_EQ(host.Answer(HOX_AUDIO, 90, 40, &pcm), 1);
    const int16_t* s = static_cast<int16_t*>(pcm);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(s[2 * i + 1], 1000 + 190 + i) << i;
    for (int i = 10; i < 40; ++i) EXPECT_EQ(s[2 * i], 0) << i;
    // Past the timeline: silence too.
    ASSERT_EQ(host.Answer(HOX_AUDIO, 140, 20, &pcm), 1);
    // The record holds what was asked, not what exists, so it runs on past the timeline's end at
    // 150.
    EXPECT_EQ(host.SamplesAsked().Text(), "90-129 140-159");
  }
  EXPECT_EQ(FakeReaders::ends, 1);
}

TEST_F(TimelineHostTest, ScriptedStopsAnswerPictureQuestions) {
  Script script;
  script.stopFrame = 3;
  script.stopAnswer = -1;
  script.repeatFrames = {4};
  TimelineHost host(&timeline_, FakeReaders::Bound(), 6, 2, 29970, Stereo16(), script);
  void* picture = nullptr;
  EXPECT_EQ(host.Answer(HOX_PICTURE, 3, 1, &picture), -1);
  // Only HOX_PICTURE is put off, so asking for the same frame with HOX_PICTURE_AGAIN gets the
  // picture.
  EXPECT_EQ(host.Answer(HOX_PICTURE, 4, 1, &picture), HOX_ASK_AGAIN);
  EXPECT_EQ(host.Answer(HOX_PICTURE_AGAIN, 4, 1, &picture), 1);
}

TEST(Timeline, OnlyPackedRgbPicturesConvert) {
  std::vector<uint8_t> dib = Dib32(3, 1, 7);
  // Three pixels need 9 bytes, padded to 12.
  EXPECT_EQ(Dib24FromDib(dib.data()).size(), sizeof(BITMAPINFOHEADER) + 12);
  BITMAPINFOHEADER h;
  std::memcpy(&h, dib.data(), sizeof h);
  h.biBitCount = 16;
  std::memcpy(dib.data(), &h, sizeof h);
  EXPECT_TRUE(Dib24FromDib(dib.data()).empty());
}

}  // namespace
