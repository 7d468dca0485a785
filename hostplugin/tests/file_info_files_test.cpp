// Descriptions of files ffmpeg writes, through the plug-in of build/bin
// beside the real front end, checked against ffprobe.
#include <gtest/gtest.h>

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

typedef DWORD(HOXAPI* InfoExFn)(const char*, HoxMpegFileInfo*);
typedef DWORD(HOXAPI* FileInfoFn)(const char*, HoxFileInfo*);

constexpr const char* kSeconds = "2";

// The video source of a fixture and the options that shape its stream.
// Noise keeps every picture larger than a packet, so that each one carries
// its own time stamp.
struct Fixture {
  const char* name;
  const char* size;     // testsrc size
  const char* rate;     // testsrc rate
  const char* filters;  // after the noise
  std::vector<std::string> options;
  bool audio;
};

const char kNoise[] = "noise=alls=40:allf=t";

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
    {"video1.m1v", "320x240", "25", "",
     {"-c:v", "mpeg1video", "-b:v", "1000k", "-minrate", "1000k", "-maxrate", "1000k", "-bufsize", "320k", "-f",
      "mpeg1video"},
     false},
    {"video2.m2v", "352x240", "30000/1001", "",
     {"-c:v", "mpeg2video", "-b:v", "2000k", "-minrate", "2000k", "-maxrate", "2000k", "-bufsize", "1000k", "-f",
      "mpeg2video"},
     false},
};

void MakeFixture(const fs::path& dir, const Fixture& f) {
  orv::test::Args args = {"-f", "lavfi", "-i", std::string("testsrc=size=") + f.size + ":rate=" + f.rate};
  if (f.audio) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100"});
  args.insert(args.end(), {"-t", kSeconds, "-vf", std::string(kNoise) + f.filters});
  if (f.audio) args.insert(args.end(), {"-ac", "2"});
  args.insert(args.end(), f.options.begin(), f.options.end());
  args.push_back((dir / f.name).string());
  Ffmpeg(args);
}

class FilesWithThePlugin : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<orv::test::TempDir>("hoxinfo");
    registry_ = std::make_unique<orv::test::ScopedEnv>("ORV_REGISTRY", (*dir_ / "registry").c_str());
    for (const Fixture& f : kFixtures) MakeFixture(dir_->path(), f);
    plugin_ = LoadLibraryA("hoxwin32.dll");
    if (!plugin_) return;
    infoEx_ = reinterpret_cast<InfoExFn>(
        reinterpret_cast<void*>(GetProcAddress(plugin_, "HOXDRIVER_GetMPEGFileInfoEx")));
    fileInfo_ =
        reinterpret_cast<FileInfoFn>(reinterpret_cast<void*>(GetProcAddress(plugin_, "HOXDRIVER_GetFileInfo")));
  }
  static void TearDownTestSuite() {
    if (plugin_) FreeLibrary(plugin_);
    plugin_ = nullptr;
    registry_.reset();
    dir_.reset();
  }
  void SetUp() override { ASSERT_TRUE(plugin_ && infoEx_ && fileInfo_); }

  static fs::path Path(const char* name) { return dir_->path() / name; }
  static HoxMpegFileInfo Describe(const fs::path& file) {
    HoxMpegFileInfo info = {};
    EXPECT_EQ(infoEx_(file.c_str(), &info), 1u) << file;
    return info;
  }

  static std::unique_ptr<orv::test::TempDir> dir_;
  static std::unique_ptr<orv::test::ScopedEnv> registry_;
  static HMODULE plugin_;
  static InfoExFn infoEx_;
  static FileInfoFn fileInfo_;
};

std::unique_ptr<orv::test::TempDir> FilesWithThePlugin::dir_;
std::unique_ptr<orv::test::ScopedEnv> FilesWithThePlugin::registry_;
HMODULE FilesWithThePlugin::plugin_ = nullptr;
InfoExFn FilesWithThePlugin::infoEx_ = nullptr;
FileInfoFn FilesWithThePlugin::fileInfo_ = nullptr;

uint64_t SizeOf(const HoxMpegFileInfo& i) { return uint64_t(i.dwSizeHigh) << 32 | i.dwSizeLow; }

DWORD RateOf(const std::string& fraction) {
  const size_t slash = fraction.find('/');
  const double value = std::stod(fraction.substr(0, slash)) / std::stod(fraction.substr(slash + 1));
  return DWORD(std::lround(value * 1000));
}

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
    EXPECT_GT(i.dwTotalBitRate, 0u);
    EXPECT_EQ(i.bVariableBitRate, c.average ? 1u : 0u);
    EXPECT_EQ(i.dwAverageBitRate, c.average ? c.average : i.dwVideoBitRate);
    const bool program = probe.formatName == "mpeg";
    EXPECT_EQ(i.dwMuxRate > 0, program);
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

}  // namespace
