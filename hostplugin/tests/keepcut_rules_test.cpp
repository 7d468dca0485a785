// The arithmetic of a Keepcut job: the size it expects, the volume checks
// made before anything is written, the drift of the audio scenes and the
// silence that fills a gap.
#include "hostplugin/keepcut/rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "peers.h"
#include "win32/win32.h"

namespace {

using namespace hox;

HoxHostInfo Host(bool video, DWORD frames, DWORD frameRate, bool audio, DWORD samples, DWORD samplingRate) {
  HoxHostInfo h = {};
  h.bVideo = video;
  h.dwFrameCount = frames;
  h.dwFrameRate = frameRate;
  h.bAudio = audio;
  h.dwSampleCount = samples;
  h.audio.wf.nSamplesPerSec = samplingRate;
  return h;
}

HoxOptions Rates(DWORD videoKbps, DWORD audioKbps) {
  HoxOptions o = {};
  o.dwVideoBitRate = videoKbps;
  o.dwAudioBitRate = audioKbps;
  return o;
}

TEST(KeepcutEstimate, StreamAndFileBytesByTheStreamsPresent) {
  struct Case {
    const char* name;
    HoxHostInfo host;
    double stream, file;
  } cases[] = {
      // 10 s at 8 Mbit/s; the file 2 % above.
      {"video only", Host(true, 300, 30000, false, 0, 0), 10000000.0, 10200000.0},
      // 10 s at 224 kbit/s.
      {"audio only", Host(false, 0, 0, true, 441000, 44100), 280000.0, 285600.0},
      // 8.224 Mbit/s raised 1.2 % and cut to whole bits (8 322 688), for
      // 10 s; the file adds the audio's share again, raised 1.2 %.
      {"both", Host(true, 300, 30000, true, 441000, 44100), 10403360.0, (283360.0 + 10403360.0) * 1.02},
      // The longer stream gives the duration: 20 s of audio.
      {"audio longer", Host(true, 300, 30000, true, 882000, 44100), 20806720.0, (566720.0 + 20806720.0) * 1.02},
      // 29.97/s: 600 frames are 20.02 s.
      {"video longer", Host(true, 600, 29970, true, 441000, 44100), 8322688.0 * 600 / 29.97 / 8,
       (224000.0 * 600 / 29.97 / 8 * 1.012 + 8322688.0 * 600 / 29.97 / 8) * 1.02},
  };
  const HoxOptions options = Rates(8000, 224);
  for (const Case& c : cases) {
    double stream = -1, file = -1;
    EstimateDtrOutputSize(&c.host, options, &stream, &file);
    EXPECT_DOUBLE_EQ(stream, c.stream) << c.name;
    EXPECT_DOUBLE_EQ(file, c.file) << c.name;
  }
}

class KeepcutVolume : public ::testing::Test {
 protected:
  void TearDown() override { OrvSetVolumeForTest(nullptr, 0, nullptr); }
  std::string Folder() const { return dir_.path().string() + "/"; }
  std::string Output() const { return Folder() + "out.mpg"; }
  orv::test::TempDir dir_{"hoxvolume"};
};

TEST_F(KeepcutVolume, FreeSpaceAndTheFourGigabyteLimit) {
  struct Case {
    const char* name;
    unsigned long long freeBytes;
    const char* fileSystem;
    double stream, file;
    DWORD code;
  } cases[] = {
      {"room enough", 1000000, "EXT4", 500000, 999999, 0},
      {"file above the free space", 1000000, "EXT4", 500000, 1000001, DTR_DISK_FULL},
      {"the free space is checked first", 1000, "EXT4", 5e9, 5e9, DTR_DISK_FULL},
      {"4 294 967 294 stream bytes pass", 1ull << 40, "EXT4", 4294967294.0, 4.4e9, 0},
      {"one byte more does not", 1ull << 40, "EXT4", 4294967295.0, 4.4e9, DTR_OVER_4GB},
      // FAT16 answers in whole 4 KiB clusters: 40 960 bytes of 41 000.
      {"FAT16 clusters", 41000, "FAT16", 40000, 40961, DTR_DISK_FULL},
      {"FAT16 within its clusters", 41000, "FAT16", 40000, 40960, 0},
      {"FAT16 keeps the 4 GB limit", 1ull << 40, "FAT16", 4294967295.0, 4.4e9, DTR_OVER_4GB},
  };
  for (const Case& c : cases) {
    OrvSetVolumeForTest(Folder().c_str(), c.freeBytes, c.fileSystem);
    EXPECT_EQ(CheckDtrVolume(Output().c_str(), Folder().c_str(), c.stream, c.file), c.code) << c.name;
  }
}

TEST_F(KeepcutVolume, NetworkNamesSkipOnlyTheFreeSpace) {
  // A share cannot be asked for its free space, but its stream is still
  // held to 4 GB.
  const char* share = "\\\\server\\share\\out.mpg";
  EXPECT_EQ(CheckDtrVolume(share, "\\\\server\\share\\", 1000, 1e12), 0u);
  EXPECT_EQ(CheckDtrVolume(share, "\\\\server\\share\\", 4294967295.0, 1e12), DTR_OVER_4GB);
}

TEST_F(KeepcutVolume, OtherNamesUseTheOutputsFolderNotTheCurrentOne) {
  // The current folder has room; the output's folder has none.
  char current[MAX_PATH] = {};
  ASSERT_NE(GetCurrentDirectoryA(MAX_PATH, current), 0u);
  OrvSetVolumeForTest(current, 1ull << 40, "EXT4");
  OrvSetVolumeForTest(Folder().c_str(), 10, "EXT4");
  EXPECT_EQ(CheckDtrVolume(Output().c_str(), Folder().c_str(), 100, 100), DTR_DISK_FULL);
}

TEST_F(KeepcutVolume, FreeSpaceNamesTheFileSystemUnlessItIsFat16) {
  char name[kFileSystemNameChars] = "unchanged";
  double freeBytes = 0;
  OrvSetVolumeForTest(Folder().c_str(), 123456789, "EXT4");
  ASSERT_EQ(VolumeFreeSpace(Folder().c_str(), &freeBytes, name), 1);
  EXPECT_EQ(freeBytes, 123456789.0);
  EXPECT_STREQ(name, "EXT4");

  std::strcpy(name, "unchanged");
  OrvSetVolumeForTest(Folder().c_str(), 123456789, "FAT16");
  ASSERT_EQ(VolumeFreeSpace(Folder().c_str(), &freeBytes, name), 1);
  EXPECT_EQ(freeBytes, double(123456789 / 4096 * 4096));
  EXPECT_STREQ(name, "unchanged");
}

TEST(KeepcutDrift, AnExcessComesOffTheStartOnce) {
  struct Case {
    const char* name;
    long long start, length, drift;
    long long from, to;
  } cases[] = {
      {"no drift", 1000, 10000, 0, 1000, 11000},
      // 500 samples too many: the scene starts 500 later and ends where it
      // would have.
      {"excess", 1000, 10000, 500, 1500, 11000},
      {"excess at the file's start", 0, 10000, 500, 500, 10000},
      // 500 too few: the scene runs 500 longer.
      {"shortage", 1000, 10000, -500, 1000, 11500},
      // An excess the scene cannot give up leaves it whole.
      {"excess as long as the scene", 1000, 10000, 10000, 1000, 11000},
      {"excess longer than the scene", 1000, 1000, 5000, 1000, 2000},
  };
  for (const Case& c : cases) {
    const AudioRange r = CompensateAudioDrift(c.start, c.length, c.drift);
    EXPECT_EQ(r.from, c.from) << c.name;
    EXPECT_EQ(r.to, c.to) << c.name;
  }
}

TEST(KeepcutSilence, WholeFramesNearestTheTarget) {
  struct Case {
    long long written, target;
    DWORD frames;
  } cases[] = {
      {0, 0, 0},       {0, 500, 0},       {0, 576, 0},     {0, 577, 1},     {0, 600, 1},
      {0, 1000, 1},    {0, 1728, 1},      {0, 1729, 2},    {0, 1800, 2},    {10000, 10600, 1},
      {10000, 9000, 0}, {0, 441000, 383},  // 10 s at 44.1 kHz: 382.8 frames
  };
  for (const Case& c : cases)
    EXPECT_EQ(SilenceFramesFor(c.written, c.target, 1152), c.frames) << c.written << " -> " << c.target;
}

TEST(KeepcutAudioReencode, TheCodedFramesAreCountedAndTheLastSceneComesNearest) {
  // An audio-only session at 44.1 kHz: chunks of 1471 samples, Layer II
  // frames of 1152.
  struct Case {
    const char* name;
    long long length, room;
    DWORD chunk;
    bool last;
    long long samples, coded;
  } cases[] = {
      {"shorter than a frame", 900, 1000000, 1471, false, 0, 0},
      {"shorter than a frame, last", 1151, 1000000, 1471, true, 0, 0},
      // 68 chunks cover the scene; their 87 frames reach 224 samples into
      // the next scene.
      {"followed by a scene", 100000, 1000000, 1471, false, 100028, 100224},
      // The host ends first: the last chunk is padded all the same.
      {"the host's samples end", 100000, 99000, 1471, false, 99000, 100224},
      // 383 frames: 299 chunks give 382, 300 give 384; the fewer on a tie.
      {"last, between two counts", 441216, 1000000, 1471, true, 439829, 440064},
      // 78 chunks make exactly 100 frames.
      {"last, exact", 115200, 1000000, 1471, true, 114738, 115200},
      {"last, nearer above", 116300, 1000000, 1471, true, 116209, 116352},
      // No chunk size known: chunks of a frame.
      {"no chunk size", 5000, 1000000, 0, false, 5760, 5760},
      {"nothing to encode from", 100000, 0, 1471, false, 0, 0},
  };
  for (const Case& c : cases) {
    const AudioReencode r = PlanAudioReencode(c.length, c.room, c.chunk, 1152, c.last);
    EXPECT_EQ(r.samples, c.samples) << c.name;
    EXPECT_EQ(r.coded, c.coded) << c.name;
  }
}

TEST(KeepcutTail, TheLastAnchorOfAnOpenGroupIsNotCopied) {
  struct Case {
    const char* types;
    size_t first, last;
    DWORD tail;
  } cases[] = {
      // The range ends with P, whose B-pictures follow: P alone goes.
      {"IPBBPBBPBB", 0, 7, 1},
      // Ends with P and one of its two B-pictures.
      {"IPBBPBBPBB", 0, 8, 2},
      // Ends with the group's last B-picture: nothing goes.
      {"IPBBPBBPBB", 0, 6, 0},
      // The next picture is an anchor.
      {"IPBBPBBPBBP", 0, 9, 0},
      // The types end with the range: nothing is known beyond.
      {"IPBBPBBP", 0, 7, 0},
      // The anchor is the range's first picture: it stays.
      {"PBBPBB", 3, 3, 0},
      {"BBIBBPBB", 2, 5, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(UncopyableTail(c.types, std::strlen(c.types), c.first, c.last), c.tail) << c.types << " " << c.last;
}

}  // namespace
