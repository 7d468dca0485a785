// Descriptions of files ffmpeg writes, through the plug-in of build/bin
// beside the real front end, checked against ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hostplugin/hostapi.h"
#include "peers.h"
#include "scoped_env.h"
#include "win32/win32.h"

namespace {

namespace fs = std::filesystem;
using orv::test::Ffmpeg;

// Has ffmpeg write short MPEG files, lets the plug-in describe them, and holds its records against
// ffprobe's figures, the file sizes and worked numbers. The suite's set-up makes the fixtures,
// loads the plug-in and binds the two description calls into static members that the tests share.
// Tests read the kept fixtures through Path and put altered or divided copies under Work, so the
// kept files stay as made. Describe fetches the long record and checks the answer 1 on the way;
// the short form and the options are then compared with that record or with fixed figures.
typedef DWORD(HOXAPI* InfoExFn)(const char*, HoxMpegFileInfo*);
typedef DWORD(HOXAPI* FileInfoFn)(const char*, HoxFileInfo*);

// Passed to ffmpeg as text. Pictures and tone get the same limit, which the check of the sample
// count against the video's length relies on.
constexpr const char* kSeconds = "2";

// The video source of a fixture and the options that shape its stream.
// Noise keeps every picture larger than a packet, so that each one carries
// its own time stamp.
struct Fixture {
  const char* name;
  const char* size;     // testsrc size
  const char* rate;     // testsrc rate
  // Appended directly to the noise filter, so a value that is not empty must begin with a comma,
  // as ",setsar=8/9" does.
  const char* filters;  // after the noise
  // Placed after the inputs and right before the output name, so ffmpeg applies them to the
  // output.
  std::vector<std::string> options;
  // False for the elementary streams, which hold the video and nothing else.
  bool audio;
};

// The flag t changes the noise from picture to picture; still noise would be predicted from the
// picture before and leave the later ones small.
const char kNoise[] = "noise=alls=40:allf=t";

// Equal -b:v, -minrate and -maxrate ask for a constant rate; vbr2.mpg instead has a peak of 9800k
// far above its mean of 2500k. The offset in wrap.mpg lies just below 2^33 ticks of the 90 kHz
// clock, about 95443.7 s. Tests find a fixture by its name, so a renamed entry must be renamed in
// their tables too.
const Fixture kFixtures[] = {
    {"plain1.mpg", "320x240", "25", "",
     {"-c:v", "mpeg1video", "-b:v", "1000k", "-minrate", "1000k", "-maxrate", "1000k", "-bufsize", "320k", "-c:a",
      "mp2", "-b:a", "128k", "-f", "mpeg"},
     true},
    {"plain2.mpg", "320x240", "30000/1001", "",
     {"-c:v", "mpeg2video", "-b:v", "2000k", "-minrate", "2000k", "-maxrate", "2000k", "-bufsize", "1000k", "-c:a",
      "mp2", "-b:a", "192k", "-f", "vob"},
     true},
    {"vbr2.mpg", "352x288", "25", "",
     {"-c:v", "mpeg2video", "-b:v", "2500k", "-maxrate", "9800k", "-bufsize", "1835k", "-c:a", "mp2", "-b:a",
      "192k", "-f", "vob"},
     true},
    {"vcd_ntsc.mpg", "352x240", "30000/1001", ",setsar=8/9", {"-target", "ntsc-vcd"}, true},
    {"vcd_pal.mpg", "352x288", "25", ",setsar=16/15", {"-target", "pal-vcd"}, true},
    {"svcd_ntsc.mpg", "480x480", "30000/1001", "", {"-target", "ntsc-svcd", "-aspect", "4:3", "-muxrate", "2788800"}, true},
    {"svcd_pal.mpg", "480x576", "25", "", {"-target", "pal-svcd", "-aspect", "4:3", "-muxrate", "2788800"}, true},
    {"dvd_ntsc.vob", "720x480", "30000/1001", "",
     {"-c:v", "mpeg2video", "-b:v", "6000k", "-maxrate", "8000k", "-bufsize", "1835k", "-g", "15", "-aspect", "4:3",
      "-c:a", "mp2", "-b:a", "224k", "-ar", "48000", "-f", "dvd"},
     true},
    {"dvd_pal.vob", "720x576", "25", "",
     {"-c:v", "mpeg2video", "-b:v", "6000k", "-maxrate", "8000k", "-bufsize", "1835k", "-g", "15", "-aspect", "4:3",
      "-c:a", "mp2", "-b:a", "224k", "-ar", "48000", "-f", "dvd"},
     true},
    {"interlaced.mpg", "720x576", "25", "",
     {"-c:v", "mpeg2video", "-b:v", "5000k", "-minrate", "5000k", "-maxrate", "5000k", "-bufsize", "1835k", "-flags",
      "+ilme+ildct", "-top", "1", "-c:a", "mp2", "-b:a", "192k", "-f", "vob"},
     true},
    // The 33-bit clock passes 0 half a second into the file.
    {"wrap.mpg", "352x288", "25", "",
     {"-c:v", "mpeg2video", "-b:v", "2000k", "-minrate", "2000k", "-maxrate", "2000k", "-bufsize", "1000k", "-c:a",
      "mp2", "-b:a", "192k", "-output_ts_offset", "95443.2", "-f", "vob"},
     true},
    {"video1.m1v", "320x240", "25", "",
     {"-c:v", "mpeg1video", "-b:v", "1000k", "-minrate", "1000k", "-maxrate", "1000k", "-bufsize", "320k", "-f",
      "mpeg1video"},
     false},
    {"video2.m2v", "352x240", "30000/1001", "",
     {"-c:v", "mpeg2video", "-b:v", "2000k", "-minrate", "2000k", "-maxrate", "2000k", "-bufsize", "1000k", "-f",
      "mpeg2video"},
     false},
};

// ffmpeg applies options to the next file named after them, so the order here matters: the inputs
// first, then the options of the output, then its name.
void MakeFixture(const fs::path& out, const Fixture& f) {
  orv::test::Args args = {"-f", "lavfi", "-i", std::string("testsrc=size=") + f.size + ":rate=" + f.rate};
  if (f.audio) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100"});
  // Both generated sources are endless; this limit on the output is what makes ffmpeg finish.
  args.insert(args.end(), {"-t", kSeconds, "-vf", std::string(kNoise) + f.filters});
  // The sine source is mono, so stereo has to be asked for.
  if (f.audio) args.insert(args.end(), {"-ac", "2"});
  args.insert(args.end(), f.options.begin(), f.options.end());
  args.push_back(out.string());
  Ffmpeg(args);
}

// Audio alone, at 48 kHz.
void MakeAudio(const fs::path& file, const char* codec) {
  // The bit rate and sampling rate here are the 192000 and 48000 that the elementary audio test
  // expects.
  Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", kSeconds, "-ac", "2", "-c:a", codec,
          "-b:a", "192k", file.string()});
}

// googletest builds a new object for each test, so whatever is to outlive one test is static here.
class FilesWithThePlugin : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<orv::test::TempDir>("hoxinfo");
    // Set before the plug-in is loaded, so that its load and its later calls both run with the
    // path inside the temporary folder.
    registry_ = std::make_unique<orv::test::ScopedEnv>("ORV_REGISTRY", (*dir_ / "registry").c_str());
    // The fixtures are made once into the build's folder and kept for the
    // other tests of the suite, each of which runs as a process of its own.
    char self[MAX_PATH] = {};
    // With a null module this gives the path of the test program itself, so the folder is the same
    // whatever the working directory is.
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    fixtures_ = fs::path(self).parent_path() / "hoxinfo_fixtures";
    fs::create_directories(fixtures_);
    // Capturing by reference holds because Keep runs the callable before it returns.
    for (const Fixture& f : kFixtures) Keep(f.name, [&](const fs::path& out) { MakeFixture(out, f); });
    Keep("audio.mp2", [](const fs::path& out) { MakeAudio(out, "mp2"); });
    Keep("audio.mp3", [](const fs::path& out) { MakeAudio(out, "libmp3lame"); });
    plugin_ = LoadLibraryA("hoxwin32.dll");
    // A failed load leaves the function pointers null, and SetUp then reports it in each test.
    if (!plugin_) return;
    // GetProcAddress returns a generic function pointer, hence the cast; for an absent export it
    // is null, which SetUp catches.
    infoEx_ = reinterpret_cast<InfoExFn>(
        reinterpret_cast<void*>(GetProcAddress(plugin_, "HOXDRIVER_GetMPEGFileInfoEx")));
    fileInfo_ =
        reinterpret_cast<FileInfoFn>(reinterpret_cast<void*>(GetProcAddress(plugin_, "HOXDRIVER_GetFileInfo")));
  }
  // The plug-in is unloaded first, while the registry variable and the folder it points into still
  // exist. The variable goes next and the folder last.
  static void TearDownTestSuite() {
    if (plugin_) FreeLibrary(plugin_);
    plugin_ = nullptr;
    registry_.reset();
    dir_.reset();
  }
  // A fatal failure here makes googletest skip the test's body, so the tests call through the
  // pointers without checking them again.
  void SetUp() override { ASSERT_TRUE(plugin_ && infoEx_ && fileInfo_); }

  // Makes a fixture unless it is kept already (made under its own name in
  // the temporary folder, then moved in whole).
  template <typename Make>
  static void Keep(const char* name, Make make) {
    // The name alone decides: after a change to a fixture's recipe the kept file must be deleted,
    // or the old one goes on being used.
    if (fs::exists(fixtures_ / name)) return;
    // Keeps the real extension, from which ffmpeg picks the container where no format is given, as
    // for audio.mp2 and audio.mp3.
    const fs::path made = *dir_ / name;
    make(made);
    // The temporary folder may lie on another file system, where a rename fails, so the file is
    // first copied beside its final place. The rename within one folder then makes it appear
    // complete, and the exists check above cannot meet a half-written fixture. Overwriting deals
    // with a .part file left by an interrupted run.
    const fs::path part = fixtures_ / (std::string(name) + ".part");
    fs::copy_file(made, part, fs::copy_options::overwrite_existing);
    fs::rename(part, fixtures_ / name);
  }
  // A kept fixture, and a file of the test's own.
  static fs::path Path(const char* name) { return fixtures_ / name; }
  static fs::path Work(const char* name) { return dir_->path() / name; }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
  // call the test goes on with whatever the record holds, zeros if nothing was written.
  static HoxMpegFileInfo Describe(const fs::path& file) {
    HoxMpegFileInfo info = {};
    EXPECT_EQ(infoEx_(file.c_str(), &info), 1u) << file;
    return info;
  }

  // Held by pointer so that the folder exists from set-up to tear-down and not from program start.
  static std::unique_ptr<orv::test::TempDir> dir_;
  static fs::path fixtures_;
  static std::unique_ptr<orv::test::ScopedEnv> registry_;
  static HMODULE plugin_;
  static InfoExFn infoEx_;
  static FileInfoFn fileInfo_;
};

std::unique_ptr<orv::test::TempDir> FilesWithThePlugin::dir_;
fs::path FilesWithThePlugin::fixtures_;
std::unique_ptr<orv::test::ScopedEnv> FilesWithThePlugin::registry_;
HMODULE FilesWithThePlugin::plugin_ = nullptr;
InfoExFn FilesWithThePlugin::infoEx_ = nullptr;
FileInfoFn FilesWithThePlugin::fileInfo_ = nullptr;

// The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t SizeOf(const HoxMpegFileInfo& i) { return uint64_t(i.dwSizeHigh) << 32 | i.dwSizeLow; }

// Turns ffprobe's fraction into thousandths of a hertz: "30000/1001" is 29.97003 and gives 29970,
// "25/1" gives 25000. The slash is required; a plain "25" would be divided by itself and give
// 1000.
DWORD RateOf(const std::string& fraction) {
  const size_t slash = fraction.find('/');
  const double value = std::stod(fraction.substr(0, slash)) / std::stod(fraction.substr(slash + 1));
  return DWORD(std::lround(value * 1000));
}

// The format code, type and average come from the table; the size, dimensions, rate and counts are
// taken from the file itself, so a fixture may be remade without new numbers here. The 4900000 of
// vbr2.mpg is half its peak of 9800000.
TEST_F(FilesWithThePlugin, RecordsMatchFfprobe) {
  struct Case {
    const char* name;
    DWORD format;
    DWORD mpegType;
    DWORD average;  // 0: the header rate, of a constant-rate file
  };
  const Case cases[] = {
      {"plain1.mpg", HOX_FORMAT_MPEG1, HOX_MPEG1, 0},
      {"plain2.mpg", HOX_FORMAT_MPEG2, HOX_MPEG2, 0},
      {"vbr2.mpg", HOX_FORMAT_MPEG2, HOX_MPEG2, 4900000},
      {"vcd_ntsc.mpg", HOX_FORMAT_VIDEO_CD_NTSC, HOX_MPEG1, 0},
      {"vcd_pal.mpg", HOX_FORMAT_VIDEO_CD_PAL, HOX_MPEG1, 0},
      {"svcd_ntsc.mpg", HOX_FORMAT_SVCD_NTSC, HOX_MPEG2, 0},
      {"svcd_pal.mpg", HOX_FORMAT_SVCD_PAL, HOX_MPEG2, 0},
      {"dvd_ntsc.vob", HOX_FORMAT_DVD_NTSC, HOX_MPEG2, 0},
      {"dvd_pal.vob", HOX_FORMAT_DVD_PAL, HOX_MPEG2, 0},
      {"interlaced.mpg", HOX_FORMAT_MPEG2, HOX_MPEG2, 0},
      {"wrap.mpg", HOX_FORMAT_MPEG2, HOX_MPEG2, 0},
      {"video1.m1v", HOX_FORMAT_MPEG1, HOX_MPEG1, 0},
      {"video2.m2v", HOX_FORMAT_MPEG2, HOX_MPEG2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = Path(c.name);
    const orv::test::ProbeInfo probe = orv::test::Probe(file);
    const orv::test::StreamInfo& v = probe.Video();
    const HoxMpegFileInfo i = Describe(file);
    EXPECT_EQ(i.dwFormatCode, c.format) << "mux rate " << i.dwMuxRate << ", aspect " << i.dwAspectRatio;
    EXPECT_EQ(i.dwMpegType, c.mpegType);
    EXPECT_EQ(i.dwWidth, DWORD(v.width));
    EXPECT_EQ(i.dwHeight, DWORD(v.height));
    EXPECT_EQ(i.dwFrameRate, RateOf(v.frameRate));
    EXPECT_EQ(i.dwFrameCount, DWORD(v.frames));
    EXPECT_EQ(SizeOf(i), fs::file_size(file));
    // Checked only for being present, as ffprobe's figure is not compared.
    EXPECT_GT(i.dwTotalBitRate, 0u);
    EXPECT_EQ(i.bVariableBitRate, c.average ? 1u : 0u);
    EXPECT_EQ(i.dwAverageBitRate, c.average ? c.average : i.dwVideoBitRate);
    // ffprobe calls a program stream "mpeg"; an elementary video stream has another format name
    // and no mux rate.
    const bool program = probe.formatName == "mpeg";
    EXPECT_EQ(i.dwMuxRate > 0, program);
    // The sample count follows from the video's length: 50 frames at 25000 make 2 s, so 88200
    // samples at 44100 Hz. Writing 1000.0 keeps the division in floating point, without which the
    // fraction of a 29.97 Hz length would be lost.
    if (program) {
      const orv::test::StreamInfo& a = probe.Audio();
      EXPECT_EQ(i.dwSamplingRate, DWORD(a.sampleRate));
      EXPECT_EQ(i.dwChannels, DWORD(a.channels));
      EXPECT_EQ(i.dwAudioLayer, 2u);
      // The audio lasts as long as the video.
      EXPECT_EQ(i.dwSampleCount, DWORD(std::trunc(i.dwFrameCount * 1000.0 / i.dwFrameRate * i.dwSamplingRate + 0.5)));
    } else {
      EXPECT_EQ(i.dwSamplingRate, 0u);
      EXPECT_EQ(i.dwSampleCount, 0u);
    }
  }
}

TEST_F(FilesWithThePlugin, ElementaryAudioKeepsTheFrontEndsCountsAndLayerThreeIsRefused) {
  const fs::path mp2 = Path("audio.mp2");
  // ffprobe supplies the duration for the sample count. Two seconds are 96000 samples, or 83.3
  // frames of 1152, so an exact match cannot be expected and one frame of difference is allowed.
  const orv::test::StreamInfo a = orv::test::Probe(mp2).Audio();
  const HoxMpegFileInfo i = Describe(mp2);
  EXPECT_EQ(i.dwFrameRate, 0u);
  EXPECT_EQ(i.dwFrameCount, 0u);
  EXPECT_EQ(i.dwTotalBitRate, 0u);
  EXPECT_EQ(i.dwSamplingRate, 48000u);
  EXPECT_EQ(i.dwAudioBitRate, 192000u);
  EXPECT_EQ(i.dwAudioLayer, 2u);
  EXPECT_EQ(i.dwMuxRate, 0u);
  EXPECT_EQ(SizeOf(i), fs::file_size(mp2));
  // Whole audio frames of 1152 samples.
  EXPECT_NEAR(double(i.dwSampleCount), a.duration * 48000, 1152.0);
  // Both forms must answer 0 for Layer III audio, and the long one also for a name that no fixture
  // has.
  HoxMpegFileInfo refused = {};
  EXPECT_EQ(infoEx_(Path("audio.mp3").c_str(), &refused), 0u);
  HoxFileInfo shortRefused = {};
  EXPECT_EQ(fileInfo_(Path("audio.mp3").c_str(), &shortRefused), 0u);
  EXPECT_EQ(infoEx_(Path("missing.mpg").c_str(), &refused), 0u);
}

// A set divided at pack boundaries into three parts.
TEST_F(FilesWithThePlugin, DividedSetSumsItsPartsAndCountsOverThem) {
  const fs::path whole = Path("dvd_pal.vob");
  const std::vector<uint8_t> bytes = orv::test::ReadFile(whole);
  constexpr size_t kPack = 2048;
  const size_t packs = bytes.size() / kPack;
  // Dividing before multiplying by the pack size keeps both cuts on pack boundaries. For 1000
  // packs they fall after 333 and 666 packs, and the third part takes the remaining 334.
  const size_t cut1 = packs / 3 * kPack, cut2 = packs * 2 / 3 * kPack;
  // The first part has the plain name; the later ones carry a three-digit number before the
  // extension, and the plug-in has to find them from the first name.
  const fs::path names[] = {Work("set.vob"), Work("set.001.vob"), Work("set.002.vob")};
  orv::test::WriteFile(names[0], {bytes.data(), cut1});
  orv::test::WriteFile(names[1], {bytes.data() + cut1, cut2 - cut1});
  orv::test::WriteFile(names[2], {bytes.data() + cut2, bytes.size() - cut2});

  const HoxMpegFileInfo set = Describe(names[0]);
  EXPECT_EQ(SizeOf(set), bytes.size());
  EXPECT_EQ(set.dwFrameCount, DWORD(orv::test::Probe(whole).Video().frames));
  // Asked for by its own name, the last part must not have the earlier ones added to it.
  const HoxMpegFileInfo part = Describe(names[2]);
  EXPECT_EQ(SizeOf(part), bytes.size() - cut2);
  EXPECT_LT(part.dwFrameCount, set.dwFrameCount);
}

TEST_F(FilesWithThePlugin, ElementaryStreamWhoseLastTimeCodeSaysThreeHoursIsCappedBelowTwo) {
  std::vector<uint8_t> bytes = orv::test::ReadFile(Path("video2.m2v"));
  const uint8_t gop[] = {0, 0, 1, 0xB8};
  // Searches for the last group header's start code, as it is the last time code that gives the
  // stream its length.
  const auto last = std::find_end(bytes.begin(), bytes.end(), std::begin(gop), std::end(gop));
  // Without a match the iterator is the end of the vector, and the write below would go past it.
  ASSERT_NE(last, bytes.end());
  // drop_frame_flag, then the hours in the next five bits.
  uint8_t& hours = *(last + 4);
  // The mask 0x83 keeps the drop flag in bit 7 and the top two minute bits in bits 0 and 1. The
  // hours fill bits 2 to 6, so 3 becomes 0x0C.
  hours = uint8_t((hours & 0x83) | 3 << 2);
  const fs::path file = Work("three_hours.m2v");
  orv::test::WriteFile(file, bytes);
  // 7200 x 29.97 is 215784. Uncapped, three hours of time code at 30 pictures a second would give
  // about 324000.
  EXPECT_EQ(Describe(file).dwFrameCount, 215783u) << "7200 s at 29.97 Hz, less one";
}

TEST_F(FilesWithThePlugin, ShortFormFollowsTheRecord) {
  struct Case {
    const char* name;
    // Compared as a whole word, so an extra flag fails the test as much as an absent one.
    DWORD flags;
  };
  const Case cases[] = {
      {"plain2.mpg", 0},
      {"vbr2.mpg", HOX_FILE_VARIABLE_RATE},
      {"interlaced.mpg", HOX_FILE_TOP_FIRST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HoxMpegFileInfo i = Describe(Path(c.name));
    HoxFileInfo s;
    // A fill other than zero tells a word the call left alone from one it set to 0.
    std::memset(&s, 0xEE, sizeof s);
    ASSERT_EQ(fileInfo_(Path(c.name).c_str(), &s), 1u);
    // Both records begin with the same eight words, 32 bytes.
    EXPECT_EQ(0, std::memcmp(&s, &i, 8 * sizeof(DWORD))) << "words 0 to 7";
    // The short form gives this rate in thousands: 192000 becomes 192.
    EXPECT_EQ(s.dwAudioBitRate, i.dwAudioBitRate / 1000);
    EXPECT_EQ(s.dwFrameCount, i.dwFrameCount);
    EXPECT_EQ(s.dwSampleCount, i.dwSampleCount);
    EXPECT_EQ(s.dwFormatCode, i.dwFormatCode);
    EXPECT_EQ(s.dwUnused12[0], 0xEEEEEEEEu) << "not written";
    EXPECT_EQ(s.dwFlags, c.flags);
  }
}

TEST_F(FilesWithThePlugin, AnUnchangedFileAnswersFromTheCacheAndAGrownOneIsMeasuredAgain) {
  const fs::path file = Work("grow.mpg");
  // Works on a copy because the file is rewritten below.
  fs::copy_file(Path("plain1.mpg"), file);
  const HoxMpegFileInfo first = Describe(file);
  const HoxMpegFileInfo again = Describe(file);
  EXPECT_EQ(0, std::memcmp(&first, &again, sizeof first));
  // A copy of the pack stream's last pack: one pack more, the same frames.
  std::vector<uint8_t> bytes = orv::test::ReadFile(file);
  bytes.insert(bytes.end() - 4, bytes.end() - 2048 - 4, bytes.end() - 4);
  orv::test::WriteFile(file, bytes);
  // The name is the same but the size is not, so the stored description must no longer match.
  const HoxMpegFileInfo grown = Describe(file);
  EXPECT_EQ(SizeOf(grown), bytes.size());
}

TEST_F(FilesWithThePlugin, OptionsOfAFileFollowItsDescription) {
  typedef DWORD(HOXAPI * GetOptionsFn)(HoxOptions**, const char*);
  typedef DWORD(HOXAPI * FreeOptionsFn)(HoxOptions*);
  // Bound here because SetUp checks only the two description calls.
  auto getOptions =
      reinterpret_cast<GetOptionsFn>(reinterpret_cast<void*>(GetProcAddress(plugin_, "HOXDRIVER_GetOptions")));
  auto freeOptions =
      reinterpret_cast<FreeOptionsFn>(reinterpret_cast<void*>(GetProcAddress(plugin_, "HOXDRIVER_FreeOptions")));
  ASSERT_TRUE(getOptions && freeOptions);
  HoxOptions* o = nullptr;
  ASSERT_EQ(getOptions(&o, Path("vbr2.mpg").c_str()), 1u);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->dwFrameRate, 25000u);
  EXPECT_EQ(o->dwMpegType, DWORD(HOX_MPEG2));
  // The options hold the rate in thousands, so the average of 4900000 reads 4900.
  EXPECT_EQ(o->dwVideoBitRate, 4900u) << "the average of a variable-rate file";
  EXPECT_EQ(o->dwSamplingRate, 44100u);
  // The plug-in handed out the options, so its own function takes them back, while it is still
  // loaded.
  freeOptions(o);
}

}  // namespace
