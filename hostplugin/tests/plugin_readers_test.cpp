// The plug-in's readers and its playing and display calls over the
// scriptable playback module (fake_hoxmpeg.h), placed as HoxMPEG.dll beside
// a copy of the plug-in: the last-picture and silence bridges, the limit of
// open readers, and calls handed on unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "hostplugin/tests/fake_hoxmpeg.h"
#include "hostplugin/tests/plugin_folder.h"
#include "peers.h"

namespace {

namespace fs = std::filesystem;

// A copy of the plug-in whose playback module is the scriptable one.
class FakeModulePlugin {
 public:
  // The build's own playback module is taken out and the scriptable one put in its place before
  // the plug-in loads, so there is no moment at which the plug-in could pick up the real one. A
  // failed step does not stop the constructor; it ends up in loaded_, which a test has to assert
  // before it uses the function pointers.
  FakeModulePlugin() {
    folder_.Remove("HoxMPEG.dll");
    // Without an overwrite option copy_file throws when the target exists, so the Remove above has
    // to come first.
    fs::copy_file(hox_test::BuildFolder() / "HoxTestMPEG.dll", folder_.path() / "HoxMPEG.dll");
    std::string error;
    loaded_ = folder_.LoadPlugin(&plugin, &error);
    EXPECT_TRUE(loaded_) << error;
    // The set calls steer the plug-in only if they act on the same loaded instance it uses. That
    // is why this handle is opened by the path in the folder and not by that of HoxTestMPEG.dll in
    // the build folder.
    fake_ = LoadLibraryA((folder_.path() / "HoxMPEG.dll").c_str());
    // Takes the member by reference and derives the function type from it, so one lambda fills
    // pointers of five different signatures.
    auto bind = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(
          reinterpret_cast<void*>(GetProcAddress(fake_, name)));
      // A missing export counts as a failed load; otherwise a test would go on and call a null
      // pointer.
      if (!fn) loaded_ = false;
    };
    bind(setVideo, kFakeHoxSetVideo);
    bind(setAudio, kFakeHoxSetAudio);
    bind(setAnswer, kFakeHoxSetAnswer);
    bind(lastCall, kFakeHoxLastCall);
    bind(readCount, kFakeHoxReadCount);
  }
  // The plug-in is unloaded by hand because it is declared before folder_ and would otherwise be
  // destroyed after it. The body runs before any member goes, so both library handles are given up
  // while the folder still exists.
  ~FakeModulePlugin() {
    plugin.Unload();
    if (fake_) FreeLibrary(fake_);
  }
  bool loaded() const { return loaded_; }

  hoxhost::Plugin plugin;
  FakeHoxSetVideoFn setVideo = nullptr;
  FakeHoxSetAudioFn setAudio = nullptr;
  FakeHoxSetAnswerFn setAnswer = nullptr;
  FakeHoxLastCallFn lastCall = nullptr;
  FakeHoxReadCountFn readCount = nullptr;

 private:
  hox_test::PluginFolder folder_;
  HMODULE fake_ = nullptr;
  bool loaded_ = false;
};

// The frame number a picture of the fake carries in its first pixel bytes.
int32_t FrameOf(const void* picture) {
  // The pixels follow the header directly, with no colour table between them. Copying the four
  // bytes out avoids reading an int32_t through a BYTE pointer, whatever the picture's alignment.
  int32_t frame;
  std::memcpy(&frame, static_cast<const BYTE*>(picture) + sizeof(BITMAPINFOHEADER), sizeof frame);
  return frame;
}

// Follows one reader through three states: the end not yet read, the end read and copied, and a
// module that decodes nothing more. The steps build on each other, since what a late frame gets
// depends on the reads made before it on the same reader.
TEST(PluginVideoReader, AFramePastTheLastPictureGetsItsCopyOnceTheEndWasRead) {
  FakeModulePlugin f;
  ASSERT_TRUE(f.loaded());
  f.setVideo(64, 48, 32, 950, 1);  // 951 gets picture 950 with the end answer, later frames nothing
  BITMAPINFOHEADER header = {};
  HoxVideoReader* reader = f.plugin.readVideoBegin("clip.mpg", &header, 0);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(header.biWidth, 64);
  void* picture = nullptr;

  // Before the end was read, a frame past it gets the highest frame read.
  ASSERT_EQ(f.plugin.readVideo(reader, 10, &picture, 0), 1u);
  // The module has nothing for 1000, so the reader falls back on frame 10, its highest good read
  // so far, and still answers 1.
  ASSERT_EQ(f.plugin.readVideo(reader, 1000, &picture, 0), 1u);
  EXPECT_EQ(FrameOf(picture), 10);

  ASSERT_EQ(f.plugin.readVideo(reader, 951, &picture, 0), 1u);  // the module's end answer becomes 1
  EXPECT_EQ(FrameOf(picture), 950);
  // Kept to tell the module's buffer from the reader's copy by address in the checks that follow.
  void* moduleBuffer = picture;
  ASSERT_EQ(f.plugin.readVideo(reader, 1000, &picture, 0), 1u);
  EXPECT_EQ(FrameOf(picture), 950);
  EXPECT_NE(picture, moduleBuffer) << "the end picture is the reader's own copy";

  // The copy outlives the module's buffer, which the next picture overwrites.
  ASSERT_EQ(f.plugin.readVideo(reader, 5, &picture, 0), 1u);
  EXPECT_EQ(FrameOf(picture), 5);
  EXPECT_EQ(picture, moduleBuffer) << "pictures the module serves are handed on without a copy";
  ASSERT_EQ(f.plugin.readVideo(reader, 4000, &picture, 0), 1u);
  EXPECT_EQ(FrameOf(picture), 950);
  const BYTE* pixels = static_cast<const BYTE*>(picture) + sizeof(BITMAPINFOHEADER);
  // The picture takes 64 * 48 * 4 = 12288 bytes, so this is byte 12287, the last one. It holds the
  // low byte of the frame number: 950 - 3 * 256 = 182.
  EXPECT_EQ(pixels[64 * 48 * 4 - 1], BYTE(950)) << "the whole picture is copied";

  // Once nothing decodes any more, frame 0 is not bridged, nor a frame at
  // or below the copy's.
  f.setVideo(64, 48, 32, -1, 0);
  // Cleared so that the check after the refused call also shows that a refusal leaves the caller's
  // pointer alone.
  picture = nullptr;
  EXPECT_EQ(f.plugin.readVideo(reader, 0, &picture, 0), 0u);
  EXPECT_EQ(picture, nullptr);
  EXPECT_EQ(f.plugin.readVideo(reader, 1000, &picture, 0), 1u);
  EXPECT_EQ(FrameOf(picture), 950);
  picture = nullptr;
  // The copy was made by the request for 951, so 951 counts as its own frame although it shows
  // picture 950. With the module silent, 951 is refused while 1000, which lies past it, was still
  // served.
  EXPECT_EQ(f.plugin.readVideo(reader, 951, &picture, 0), 0u);
  EXPECT_EQ(f.plugin.readVideo(reader, 500, &picture, 0), 0u);
  EXPECT_EQ(picture, nullptr);
  EXPECT_EQ(f.plugin.readVideoEnd(reader), 0u);
}

// A copy buffer sized from the begin header, or from an assumed size, would be too small here. The
// picture needs 1024 * 768 * 4 = 3145728 bytes, against 720 * 576 * 4 = 1658880 for the assumed
// size at 32 bits.
TEST(PluginVideoReader, TheCopyHoldsALastPictureLargerThanTheBeginHeaderSaid) {
  FakeModulePlugin f;
  ASSERT_TRUE(f.loaded());
  f.setVideo(0, 0, 0, 5, 1);  // the module tells no size at the begin call
  BITMAPINFOHEADER header = {};
  HoxVideoReader* reader = f.plugin.readVideoBegin("clip.mpg", &header, 0);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(header.biWidth, 0) << "the host gets the header as the module gave it";
  f.setVideo(1024, 768, 32, 5, 1);  // more than the 720 x 576 the reader assumed
  void* picture = nullptr;
  // Frame 6 is one past the last picture, 5, so it brings the end answer and with it the copy.
  // Frame 7 gets nothing from the module and must come from that copy.
  ASSERT_EQ(f.plugin.readVideo(reader, 6, &picture, 0), 1u);
  ASSERT_EQ(f.plugin.readVideo(reader, 7, &picture, 0), 1u);
  BITMAPINFOHEADER copied;
  std::memcpy(&copied, picture, sizeof copied);
  EXPECT_EQ(copied.biWidth, 1024);
  const BYTE* pixels = static_cast<const BYTE*>(picture) + sizeof(BITMAPINFOHEADER);
  EXPECT_EQ(FrameOf(picture), 5);
  EXPECT_EQ(pixels[1024 * 768 * 4 - 1], BYTE(5)) << "the last row is in the copy";
  f.plugin.readVideoEnd(reader);
}

TEST(PluginVideoReader, NothingDecodableAnswersNothing) {
  FakeModulePlugin f;
  ASSERT_TRUE(f.loaded());
  f.setVideo(64, 48, 32, -1, 0);
  HoxVideoReader* reader = f.plugin.readVideoBegin("undecodable.mpg", nullptr, 0);
  ASSERT_NE(reader, nullptr);
  void* picture = nullptr;
  // The late frames fail as well as frame 0: with no good read on this reader there is no earlier
  // picture to repeat.
  for (DWORD frame : {0u, 1u, 7u, 1000u}) EXPECT_EQ(f.plugin.readVideo(reader, frame, &picture, 0), 0u) << frame;
  EXPECT_EQ(picture, nullptr);
  f.plugin.readVideoEnd(reader);
  // A null reader, such as a refused begin returns, is answered with 0 by the read and the end
  // call alike.
  EXPECT_EQ(f.plugin.readVideo(nullptr, 0, &picture, 0), 0u);
  EXPECT_EQ(f.plugin.readVideoEnd(nullptr), 0u);
}

// Requests in order on one audio reader, and what each gets.
struct AudioRead {
  // Both are counted in samples across all channels, not in bytes: 44100 of them in 16-bit stereo
  // are 44100 * 2 * 2 = 176400 bytes.
  DWORD first, count;
  DWORD answer;
  int fill;  // the byte every returned byte holds; -1: no data
};
// The reads of a case share one reader and run in the order listed, so an earlier entry can decide
// what a later one gets.
struct AudioCase {
  const char* name;
  int channels, rate, bits;
  uint32_t samples, endSamples;  // the module's audio, and how far past it the module still serves zeros
  std::vector<AudioRead> reads;
};

// The limit is ten times the sample rate, whatever the format: 441000 samples at 44100 and 220500
// at 22050, with one more refused. In the third case the good read at 40000 makes 30000 too early
// to bridge, though 300000 samples are well under the limit of 480000; the same count from 48000
// is served.
const AudioCase kAudioCases[] = {
    {"stereo 16-bit, the module serving nothing past the end", 2, 44100, 16, 44100, 0,
     {{0, 1000, 1, kFakeHoxAudioByte},
      {44100, 44100, 1, 0},    // 176 400 bytes of silence
      {44100, 441000, 1, 0},   // ten seconds: the whole silence buffer
      {44100, 441001, 0, -1},  // more than ten seconds
      {0, 441001, 0, -1}}},    // sample 0 is never bridged
    {"stereo 16-bit, the module's own zeros at the end", 2, 44100, 16, 44100, 44100,
     {{44100, 44100, 1, 0}, {88200, 44100, 1, 0}, {88200, 441001, 0, -1}}},
    {"a request before the latest good read is not bridged", 2, 48000, 16, 48000, 0,
     {{40000, 1000, 1, kFakeHoxAudioByte}, {30000, 300000, 0, -1}, {48000, 300000, 1, 0}}},
    {"8-bit mono silence is 128", 1, 22050, 8, 22050, 0,
     {{22050, 22050, 1, 128}, {22050, 220500, 1, 128}, {22050, 220501, 0, -1}}},
};

TEST(PluginAudioReader, SilencePastTheEndUpToTenSeconds) {
  FakeModulePlugin f;
  ASSERT_TRUE(f.loaded());
  for (const AudioCase& c : kAudioCases) {
    SCOPED_TRACE(c.name);
    // The script has to be set before the begin call, which reports the format from it.
    f.setAudio(c.channels, c.rate, c.bits, c.samples, c.endSamples);
    WAVEFORMATEX format = {};
    HoxAudioReader* reader = f.plugin.readAudioBegin("clip.mpg", &format, 0);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(format.nSamplesPerSec, DWORD(c.rate));
    // Two channels of 16 bits give 4 bytes, one channel of 8 bits gives 1.
    const size_t frameBytes = size_t(c.channels) * c.bits / 8;
    for (const AudioRead& r : c.reads) {
      SCOPED_TRACE(testing::Message() << r.first << " + " << r.count);
      void* pcm = nullptr;
      ASSERT_EQ(f.plugin.readAudio(reader, r.first, r.count, &pcm, 0), r.answer);
      // A refused request has no data to look at.
      if (r.fill < 0) continue;
      ASSERT_NE(pcm, nullptr);
      const BYTE* bytes = static_cast<const BYTE*>(pcm);
      const size_t n = r.count * frameBytes;
      // Mismatches are counted and checked once, because ten seconds of 16-bit stereo are 1764000
      // bytes and a check per byte could flood the log.
      size_t wrong = 0;
      for (size_t i = 0; i < n; ++i) wrong += bytes[i] != BYTE(r.fill);
      EXPECT_EQ(wrong, 0u) << "of " << n << " bytes";
    }
    EXPECT_EQ(f.plugin.readAudioEnd(reader), 0u);
  }
}

// Fills one kind to its limit, ends one reader and refills its place. The picture readers stay
// open while the audio readers are counted, so a count shared by both kinds would fail at the
// first audio begin.
TEST(PluginReaders, TenOfAKindAreOpenAtATime) {
  FakeModulePlugin f;
  ASSERT_TRUE(f.loaded());
  // Readers are passed as void* so that one loop can serve both kinds; the end function casts back
  // to the type its own begin returned.
  struct Kind {
    const char* name;
    std::function<void*()> begin;
    std::function<void(void*)> end;
  };
  const Kind kinds[] = {
      {"pictures", [&] { return static_cast<void*>(f.plugin.readVideoBegin("clip.mpg", nullptr, 0)); },
       [&](void* r) { f.plugin.readVideoEnd(static_cast<HoxVideoReader*>(r)); }},
      {"audio", [&] { return static_cast<void*>(f.plugin.readAudioBegin("clip.mpg", nullptr, 0)); },
       [&](void* r) { f.plugin.readAudioEnd(static_cast<HoxAudioReader*>(r)); }},
  };
  std::vector<std::pair<const Kind*, void*>> open;
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    std::vector<void*> readers;
    for (DWORD i = 0; i < HOX_READERS_OF_A_KIND; ++i) {
      readers.push_back(k.begin());
      ASSERT_NE(readers.back(), nullptr) << i;
    }
    EXPECT_EQ(k.begin(), nullptr) << "the eleventh";
    // A reader from the middle is ended, so a place must become free wherever it lies and not just
    // at the end of the row.
    k.end(readers[3]);
    readers[3] = k.begin();
    EXPECT_NE(readers[3], nullptr) << "after one end";
    // The place given back was a single one, so the limit holds again at once.
    EXPECT_EQ(k.begin(), nullptr);
    for (void* r : readers) open.push_back({&k, r});
  }
  // The other kind's count is its own: ten of each were open together.
  for (auto& [kind, reader] : open) kind->end(reader);
}

TEST(PluginForwards, EachCallReachesTheModuleUnchangedAndAnswersItsResult) {
  FakeModulePlugin f;
  ASSERT_TRUE(f.loaded());
  hoxhost::Plugin& p = f.plugin;
  // The player and the windows are made-up values that stand for no object. They serve to be
  // recognised in the recorded call and must not be dereferenced on the way.
  HoxPlayer* player = reinterpret_cast<HoxPlayer*>(uintptr_t(0x5a5a1000));
  HWND parent = reinterpret_cast<HWND>(uintptr_t(0x2000)), notify = reinterpret_cast<HWND>(uintptr_t(0x3000));
  HoxPlayerStatus status = {8, 1, {}, 1, 0};
  DWORD statusWord = 0;
  int a = 0, b = 0, c = 0;
  const char* file = "clip.mpg";
  // The function-style cast takes pointers and integers alike, so arguments and answers can be
  // compared as plain words.
  auto word = [](auto v) { return uintptr_t(v); };
  struct Case {
    const char* module;
    std::function<uintptr_t()> call;  // the plug-in's answer
    std::vector<uintptr_t> words;
  };
  // The display calls get distinct addresses, and DisplayFromFile gets them in the reverse order
  // of Display, so swapped or mixed-up arguments show.
  const std::vector<Case> cases = {
      {"HOXMPEG_PlayBegin", [&] { return word(p.playBegin(file, parent, notify)); },
       {word(file), word(parent), word(notify)}},
      {"HOXMPEG_Play", [&] { return word(p.play(player, 300)); }, {word(player), 300}},
      {"HOXMPEG_PlayStop", [&] { return word(p.playStop(player)); }, {word(player)}},
      {"HOXMPEG_PlayGoto", [&] { return word(p.playGoto(player, 1000000)); }, {word(player), 1000000}},
      {"HOXMPEG_PlayGetCurrentPos", [&] { return word(p.playGetCurrentPos(player)); }, {word(player)}},
      {"HOXMPEG_PlaySetWindowSize", [&] { return word(p.playSetWindowSize(player, 640, 360)); },
       {word(player), 640, 360}},
      {"HOXMPEG_PlaySetStatus", [&] { return word(p.playSetStatus(player, &status)); }, {word(player), word(&status)}},
      {"HOXMPEG_PlayGetStatus", [&] { return word(p.playGetStatus(player, &statusWord)); },
       {word(player), word(&statusWord)}},
      {"HOXMPEG_PlayUpdate", [&] { return word(p.playUpdate(player)); }, {word(player)}},
      {"HOXMPEG_PlayEnd", [&] { p.playEnd(player); return uintptr_t(0); }, {word(player)}},
      {"HOXMPEG_DisplayBegin", [&] { return word(p.displayBegin(&a)); }, {word(&a)}},
      {"HOXMPEG_Display", [&] { return word(p.display(&a, &b, &c)); }, {word(&a), word(&b), word(&c)}},
      {"HOXMPEG_DisplayFromFile", [&] { return word(p.displayFromFile(&c, &b, &a)); }, {word(&c), word(&b), word(&a)}},
      {"HOXMPEG_DisplayEnd", [&] { p.displayEnd(&b); return uintptr_t(0); }, {word(&b)}},
  };
  // Two answers, so that no constant answer passes.
  for (uintptr_t answer : {uintptr_t(0), uintptr_t(0x7654)}) {
    f.setAnswer(answer);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.module << " answering " << answer);
      // The call has to come before lastCall, which reports the latest call the module received.
      const uintptr_t got = c.call();
      char name[64] = {};
      uintptr_t words[3] = {};
      ASSERT_TRUE(f.lastCall(name, sizeof name, words));
      EXPECT_STREQ(name, c.module);
      for (size_t i = 0; i < c.words.size(); ++i) EXPECT_EQ(words[i], c.words[i]) << "word " << i;
      // These two calls return nothing; their lambdas yield a fixed 0 that says nothing about the
      // module's answer.
      const bool noResult = std::strcmp(c.module, "HOXMPEG_PlayEnd") == 0 ||
                            std::strcmp(c.module, "HOXMPEG_DisplayEnd") == 0;
      if (!noResult) EXPECT_EQ(got, answer);
    }
  }
  EXPECT_EQ(f.readCount(), 0) << "no reading call on the way";
}

// The dynamic symbols of a library, undefined or defined ones.
std::set<std::string> Symbols(const fs::path& library, bool undefined) {
  // In nm's posix format the name stands first on the line and ends at a space, so cutting there
  // leaves the bare symbol.
  const orv::test::RunResult r = orv::test::RunCommandOk(
      {"nm", "-D", undefined ? "--undefined-only" : "--defined-only", "--format=posix", library.string()});
  std::set<std::string> names;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) names.insert(line.substr(0, line.find(' ')));
  return names;
}

// What the plug-in takes from the playback module is found as the names it leaves undefined and
// the real module defines. Other undefined names, such as those of the C library, drop out because
// the module does not define them.
TEST(PluginReaders, TheFakeModuleExportsWhatThePluginTakesFromTheRealOne) {
  const fs::path bin = hox_test::BuildFolder();
  const std::set<std::string> module = Symbols(bin / "HoxMPEG.dll", false);
  const std::set<std::string> fake = Symbols(bin / "HoxTestMPEG.dll", false);
  int imported = 0;
  for (const std::string& name : Symbols(bin / "hoxwin32.dll", true)) {
    if (!module.count(name)) continue;
    ++imported;
    EXPECT_TRUE(fake.count(name)) << name << " is not exported by the tests' playback module";
  }
  // Without a lower bound the loop would pass on an empty intersection, having compared nothing.
  EXPECT_GE(imported, 6) << "the six reading calls at least";
}

}  // namespace
