// The file information calls and the header records on files ffmpeg makes
// and on streams the test writes, checked against ffprobe.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

#include "file_tools.h"
#include "mux_driver.h"

namespace encfront_test {
namespace {

namespace fs = orv::test::fs;
using orv::test::Ffmpeg;
using orv::test::TempDir;

// Compares the records filled by the information calls with ffprobe's description of the same
// file, or with header fields the tests wrote themselves. AspectCode and Rate1000 turn ffprobe's
// text into the record's codes, and ExpectEstimates recomputes the picture and sample estimates
// from the file's size and the record's own rates. Inputs come from ffmpeg, from hand-built
// streams and from the system's own multiplexers. The calls differ in what they return: fileInfo
// gives 1 on success and wants the stream at the file's start, while fileInfoEx gives 0 and flags
// a stream found further on.
struct KindCase {
  const char* name;
  const char* file;
  Args args;        // after the inputs
  int mpegVersion;  // of the packs, or of the video; 0 for audio alone
  bool system;
  uint32_t muxRate; // asked of ffmpeg; 0: the muxer's own
};

// A 4:3 display counts as code 2 only when the pixels are not square. A 320x240 picture with 1:1
// pixels is also shown at 4:3, but its code is 1.
uint32_t AspectCode(const orv::test::StreamInfo& v) {
  if (v.displayAspect == "16:9") return 3;
  if (v.displayAspect == "4:3" && v.sampleAspect != "1:1") return 2;
  return 1;
}

// The text must hold a slash, as in ffprobe's 25/1. 30000/1001 gives 29970.03 and rounds to 29970.
uint32_t Rate1000(const std::string& fraction) {
  const size_t slash = fraction.find('/');
  const double n = std::stod(fraction.substr(0, slash)), d = std::stod(fraction.substr(slash + 1));
  return uint32_t(std::lround(n * 1000 / d));
}

// The estimates from the file's size and total rate.
void ExpectEstimates(const MpegFileInfo& i, uint64_t size) {
  // The next line divides by the total rate, so a 0 ends the helper here.
  ASSERT_GT(i.totalBitRate, 0u);
  // Bits over bits per second: 1000000 bytes at 2000000 bit/s last 4 seconds.
  double seconds = double(size) * 8 / i.totalBitRate;
  if (i.frameRate1000) {
    // Rounds to the nearest whole picture, and a very short file still counts as one.
    const double frames = std::max(1.0, std::trunc(seconds * i.frameRate1000 / 1000 + 0.5));
    EXPECT_EQ(i.videoFrames, uint32_t(frames));
    // The sound estimate follows the rounded picture count, not the raw duration. At 25 pictures a
    // second, 100.4 pictures become 100 and so 4 seconds, which is 192000 samples at 48 kHz; the
    // unrounded 4.016 seconds would give 192768.
    seconds = frames / (i.frameRate1000 / 1000.0);
  }
  if (i.audioSamplingRate)
    EXPECT_EQ(i.audioSamples, uint32_t(std::max(1.0, std::trunc(seconds * i.audioSamplingRate + 0.5))));
}

TEST(FileInfo, FillsTheRecordAsFfprobeDescribesEveryKindOfFile) {
  FileTools tools;
  ASSERT_NE(tools.module(), nullptr);
  TempDir dir("fileinfo");
  const Args mp2Stereo44 = {"-c:a", "mp2", "-b:a", "224k", "-ac", "2", "-ar", "44100"};
  // Works on a copy of the first list, so mp2Stereo44 can be used for several cases.
  auto with = [](Args a, const Args& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<KindCase> cases = {
      {"system", "a.mpg",
       with(with(ConstantVideo("mpeg1video", 1150000, 40960), mp2Stereo44), {"-f", "mpeg", "-muxrate", "1411200"}), 1,
       true, 1411200},
      {"video_cd", "b.mpg", with(with(ConstantVideo("mpeg1video", 1150000, 40960), mp2Stereo44), {"-f", "vcd"}), 1, true, 0},
      {"super_video_cd", "c.mpg",
       with(with(ConstantVideo("mpeg2video", 2500000, 229376), mp2Stereo44), {"-f", "svcd", "-muxrate", "2788800"}), 2,
       true, 2788800},
      {"dvd", "d.vob",
       with(with(ConstantVideo("mpeg2video", 5000000, 229376), {"-c:a", "mp2", "-b:a", "192k", "-ac", "2"}),
            {"-f", "vob", "-muxrate", "10080000"}),
       2, true, 10080000},
      {"mpeg1_video", "e.m1v", with(ConstantVideo("mpeg1video", 1000000, 40960), {"-an", "-f", "mpeg1video"}), 1, false, 0},
      {"mpeg2_video", "f.m2v",
       with(ConstantVideo("mpeg2video", 4000000, 229376), {"-an", "-aspect", "16:9", "-f", "mpeg2video"}), 2, false, 0},
      {"layer2", "g.mp2", {"-vn", "-c:a", "mp2", "-b:a", "192k", "-ac", "2", "-f", "mp2"}, 0, false, 0},
  };
  // Picture size and rate by case name. The lookup uses at(), which throws for a name missing
  // here, so a new case needs an entry in both tables.
  const std::map<std::string, std::pair<std::string, std::string>> shapes = {
      {"system", {"352x240", "30000/1001"}}, {"video_cd", {"352x240", "30000/1001"}},
      {"super_video_cd", {"480x576", "25"}}, {"dvd", {"720x576", "25"}},
      {"mpeg1_video", {"320x240", "25"}},     {"mpeg2_video", {"720x480", "30000/1001"}},
      {"layer2", {"64x64", "25"}}};
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / c.file;
    const auto& shape = shapes.at(c.name);
    // Has to agree with the sound options of the case: mp2Stereo44 fixes 44100, while the other
    // two cases with sound take the rate of their source.
    const int audioRate = std::string(c.name) == "dvd" || std::string(c.name) == "layer2" ? 48000 : 44100;
    Ffmpeg(with(TestSources(shape.first, shape.second, audioRate, 2.0), with(c.args, {file.string()})));
    // The record's picture count is an estimate here and is not compared with ffprobe's, so the
    // slow count is left out.
    const orv::test::ProbeInfo probe = orv::test::Probe(file, {.countFrames = false});
    MpegFileInfo i{}, ex{};
    // Starts at a value that is neither answer, so the 0 expected below must have been written by
    // the call.
    DWORD notAtStart = 7;
    ASSERT_EQ(tools.fileInfo(file.c_str(), &i), 1u);
    ASSERT_EQ(tools.fileInfoEx(file.c_str(), &ex, &notAtStart), 0u);
    EXPECT_EQ(notAtStart, 0u);
    // Both records start zeroed, so a field filled by one call and not by the other shows up as a
    // difference.
    EXPECT_EQ(std::memcmp(&i, &ex, sizeof i), 0);
    bool hasVideo = false, hasAudio = false;
    for (const auto& s : probe.streams) {
      if (s.codecType == "video") {
        hasVideo = true;
        EXPECT_EQ(i.width, uint32_t(s.width));
        EXPECT_EQ(i.height, uint32_t(s.height));
        EXPECT_EQ(i.aspectRatio, AspectCode(s));
        EXPECT_EQ(i.frameRate1000, Rate1000(s.frameRate));
        // Where ffprobe gives no stream rate, the header's as its trace shows it.
        const int64_t rate =
            s.bitRate >= 0 ? s.bitRate : orv::test::TraceHeaders(file).Values("bit_rate_value").at(0) * 400;
        // A sequence header stores the rate in units of 400 bit/s, hence the factor on the traced
        // value: 2875 stands for 1150000.
        EXPECT_EQ(i.videoBitRate, uint32_t(rate));
      } else if (s.codecType == "audio") {
        hasAudio = true;
        EXPECT_EQ(i.audioSamplingRate, uint32_t(s.sampleRate));
        EXPECT_EQ(i.channels, uint32_t(s.channels));
        EXPECT_EQ(i.audioLayer, 2u);
        // Checked in both directions: mode 3 exactly when there is one channel.
        EXPECT_EQ(i.audioMode == 3, s.channels == 1);
        EXPECT_EQ(i.audioBitRate, uint32_t(s.bitRate));
      }
    }
    // The fields joined by OR are 0 only if all of them are, so one check covers the lot.
    if (!hasVideo) EXPECT_EQ(i.width | i.height | i.frameRate1000 | i.videoBitRate, 0u);
    if (!hasAudio) EXPECT_EQ(i.audioSamplingRate | i.audioBitRate | i.audioLayer, 0u);
    EXPECT_EQ(i.mpegVersion, uint32_t(c.mpegVersion));
    if (c.muxRate) EXPECT_EQ(i.muxRate, c.muxRate);
    if (c.system) {
      EXPECT_GT(i.muxRate, 0u);
      // Integer division rounds down to a multiple of 400: 1411200 stays as it is, and 1411500
      // would become 1411200.
      EXPECT_EQ(i.totalBitRate, i.muxRate / 400 * 400);
    } else {
      EXPECT_EQ(i.muxRate, 0u);
      // Without packs the total is the sum of the stream rates, where an absent stream adds 0. The
      // Layer II file totals 192000.
      EXPECT_EQ(i.totalBitRate, (i.videoBitRate + i.audioBitRate) / 400 * 400);
    }
    ExpectEstimates(i, fs::file_size(file));
  }
}

TEST(FileInfo, JunkBeforeThePackTransportStreamsAndAc3Audio) {
  FileTools tools;
  TempDir dir("fileinfo");
  const fs::path vob = dir / "v.vob", ac3 = dir / "ac3.vob", ts = dir / "t.ts", junk = dir / "junk.mpg";
  // Builds one MPEG-2 picture source and varies only the sound options and the container, so
  // differing results come from those two.
  auto make = [&](const Args& audio, const char* format, const fs::path& out) {
    Args a = TestSources("352x288", "25", 48000, 2.0);
    for (const auto& x : ConstantVideo("mpeg2video", 3000000, 229376)) a.push_back(x);
    a.insert(a.end(), audio.begin(), audio.end());
    a.insert(a.end(), {"-f", format, out.string()});
    Ffmpeg(a);
  };
  make({"-c:a", "mp2", "-b:a", "192k"}, "vob", vob);
  make({"-c:a", "ac3", "-b:a", "192k"}, "vob", ac3);
  make({"-c:a", "mp2", "-b:a", "192k"}, "mpegts", ts);
  const fs::path videoOnly = dir / "video_only.vob", longVideoOnly = dir / "long_video_only.vob";
  make({"-an"}, "vob", videoOnly);
  {
    // Longer than the part of a file the analysis reads.
    Args a = TestSources("352x288", "25", 0, 5.0);
    for (const auto& x : ConstantVideo("mpeg2video", 8000000, 229376)) a.push_back(x);
    a.insert(a.end(), {"-f", "vob", longVideoOnly.string()});
    Ffmpeg(a);
  }
  // The junk has no zero bytes and so cannot look like a start code. The first pack begins at
  // offset 1000.
  std::vector<uint8_t> bytes(1000, 0x5A);
  const std::vector<uint8_t> stream = orv::test::ReadFile(vob);
  bytes.insert(bytes.end(), stream.begin(), stream.end());
  orv::test::WriteFile(junk, bytes);

  MpegFileInfo i{};
  DWORD flag = 0;
  // The plain call refuses a stream that begins later. The extended one searches on, fills the
  // record and sets the flag to 1.
  EXPECT_EQ(tools.fileInfo(junk.c_str(), &i), 257u);
  ASSERT_EQ(tools.fileInfoEx(junk.c_str(), &i, &flag), 0u);
  EXPECT_EQ(flag, 1u);
  EXPECT_EQ(i.width, 352u);
  EXPECT_EQ(i.audioBitRate, 192000u);

  EXPECT_EQ(tools.fileInfo(ts.c_str(), &i), 257u);
  EXPECT_EQ(tools.fileInfoEx(ts.c_str(), &i, &flag), 257u);

  // AC-3 audio: video and a system stream once 20 of its packets are seen.
  ASSERT_EQ(tools.fileInfo(ac3.c_str(), &i), 1u);
  EXPECT_EQ(i.ac3Audio, 1u);
  EXPECT_EQ(i.linearPcmAudio, 0u);
  EXPECT_EQ(i.width, 352u);
  // The audio rate stays 0 for AC-3; the flag above is what tells that there is sound.
  EXPECT_EQ(i.audioBitRate, 0u);
  EXPECT_EQ(i.mpegVersion, 2u);

  // A program stream with video alone: found once the walk reaches the
  // end of the file.
  for (const fs::path& file : {videoOnly, longVideoOnly}) {
    ASSERT_EQ(tools.fileInfo(file.c_str(), &i), 1u) << file;
    EXPECT_EQ(i.width, 352u);
    EXPECT_EQ(i.mpegVersion, 2u);
    EXPECT_GT(i.muxRate, 0u);
    EXPECT_EQ(i.audioBitRate, 0u);
  }
  // Guards the case itself: 5 seconds at 8 Mbit/s make about 5000000 bytes, and a file below this
  // size would no longer outrun the part that is read.
  EXPECT_GT(fs::file_size(longVideoOnly), 3950000u);

  // A missing file and a missing folder give the same result.
  EXPECT_EQ(tools.fileInfo((dir / "none.mpg").c_str(), &i), 256u);
  EXPECT_EQ(tools.fileInfo((dir / "none" / "x.mpg").c_str(), &i), 256u);
}

TEST(FileInfo, AVariableRateProgramStreamTotalsFromItsUserData) {
  FileTools tools;
  TempDir dir("fileinfo");
  const fs::path file = dir / "vbr.mpg";
  // The first argument is the mux rate, the second the average rate placed in the user data.
  orv::test::WriteFile(file, VariableRateProgram(8000000, 2000000));
  MpegFileInfo i{};
  ASSERT_EQ(tools.fileInfo(file.c_str(), &i), 1u);
  EXPECT_EQ(i.muxRate, 8000000u);
  EXPECT_EQ(i.videoBitRate, 8000000u);
  EXPECT_EQ(i.userDataBitRate, 2000000u);
  EXPECT_EQ(i.userDataFrameCount, 9u);
  // The total lies near the user data's 2000000. Taken from the mux rate, as for a constant-rate
  // file, it would be 8000000 and the estimated duration less than a third as long.
  EXPECT_EQ(i.totalBitRate, 2261200u);
  // A mux rate of 0 read from the file: a rate the estimates cannot use.
  orv::test::WriteFile(file, VariableRateProgram(0, 0));
  EXPECT_EQ(tools.fileInfo(file.c_str(), &i), 257u);
}

TEST(HeaderRecords, SequenceAudioAndPictureHeaders) {
  FileTools tools;
  TempDir dir("headers");
  struct VideoCase {
    const char* name;
    SequenceFields s;
    // What the user data should yield, apart from the header's own rate in s. The four-byte form
    // carries no rate, so the 1150000 of its case has to come from outside the block.
    uint32_t bitRate, frames;
  };
  SequenceFields both;
  // Two matrices of 64 bytes lengthen the header by 128, so a reader that assumed a fixed length
  // would miss the user data.
  both.intraMatrix = both.nonIntraMatrix = true;
  both.userData = {0, 0, 0, 0x2A};  // MPEG-1, 4 bytes: the count
  SequenceFields ten;
  ten.mpeg2 = true;
  ten.bitRate = 6000000;
  // Leaving out the two 0xFF bytes, 00 00 13 88 is the rate and 00 01 02 03 the count.
  ten.userData = {0x00, 0x00, 0xFF, 0x13, 0x88, 0x00, 0x01, 0xFF, 0x02, 0x03};  // 5000 x 400, 0x10203
  SequenceFields seven;
  seven.mpeg2 = true;
  seven.bitRate = 6000000;
  // The count straddles the last two bytes: 0x01 followed by the top bits 11 of 0xC0 is binary
  // 111.
  seven.userData = {0x02, 0x71, 0x00, 0x00, 0x00, 0x01, 0xC0};  // 18 bits of 2500, 32 bits of 7
  SequenceFields none;
  none.signature = false;
  const std::vector<VideoCase> cases = {{"both_matrices", both, 1150000, 42},
                                        {"ten_bytes", ten, 2000000, 0x10203},
                                        {"seven_bytes", seven, 1000000, 7},
                                        {"no_user_data", none, 0, 0}};
  for (const VideoCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The MPEG-1 stream gets this extension too, so its expected mpeg2 of 0 has to come from the
    // content.
    const fs::path file = dir / (std::string(c.name) + ".m2v");
    orv::test::WriteFile(file, WriteVideo(c.s));
    MpegVideoInfo v{};
    ASSERT_EQ(tools.videoInfo(file.c_str(), &v), 1u);
    EXPECT_EQ(v.width, c.s.width);
    EXPECT_EQ(v.height, c.s.height);
    EXPECT_EQ(v.frameRateCode, c.s.rateCode);
    EXPECT_EQ(v.bitRate, c.s.bitRate);
    EXPECT_EQ(v.mpeg2, c.s.mpeg2 ? 1u : 0u);
    EXPECT_EQ(v.userDataBitRate, c.bitRate);
    EXPECT_EQ(v.userDataFrameCount, c.frames);
  }
  // A frame rate code of 6 is 50 pictures a second.
  SequenceFields fifty;
  fifty.rateCode = 6;
  fifty.pictures = 30;
  const fs::path f50 = dir / "fifty.m1v";
  orv::test::WriteFile(f50, WriteVideo(fifty));
  MpegFileInfo info{};
  ASSERT_EQ(tools.fileInfo(f50.c_str(), &info), 1u);
  EXPECT_EQ(info.frameRate1000, 50000u);

  // Audio: a Layer II header at the start; ID 0 (the half rates) refused.
  struct AudioCase {
    std::vector<uint8_t> header;
    DWORD result;
    uint32_t layer, index, channels, frequency, privateBit, copyright, original;
  };
  const std::vector<AudioCase> audio = {
      {{0xFF, 0xFD, 0xB5, 0xCC}, 1, 2, 11, 1, 1, 1, 1, 1},  // 224 kbit/s, 48 kHz, single channel
      {{0xFF, 0xFB, 0x90, 0x04}, 1, 3, 9, 2, 0, 0, 0, 1},   // Layer III, 44.1 kHz, stereo
      {{0xFF, 0xF5, 0xB4, 0x00}, 0, 0, 0, 0, 0, 0, 0, 0},   // ID 0
      {{0xFF, 0xF9, 0xB4, 0x00}, 0, 0, 0, 0, 0, 0, 0, 0},   // layer code 0
  };
  for (const AudioCase& c : audio) {
    const fs::path file = dir / "a.mp2";
    // Four bytes are the whole file, so a header with no frame behind it must be enough.
    orv::test::WriteFile(file, c.header);
    MpegAudioInfo a{};
    EXPECT_EQ(tools.audioInfo(file.c_str(), &a), c.result);
    EXPECT_EQ(a.layer, c.layer);
    EXPECT_EQ(a.bitRateIndex, c.index);
    EXPECT_EQ(a.channels, c.channels);
    EXPECT_EQ(a.samplingFrequency, c.frequency);
    EXPECT_EQ(a.privateBit, c.privateBit);
    EXPECT_EQ(a.copyright, c.copyright);
    EXPECT_EQ(a.original, c.original);
  }
  MpegVideoInfo v{};
  // A missing file gives 0 here, not the 256 of fileInfo.
  EXPECT_EQ(tools.videoInfo((dir / "missing.m2v").c_str(), &v), 0u);

  // Picture headers: a B picture with its coding extension; cut short,
  // nothing is read past the length given.
  Bits b;
  b.Code(0x00);
  // 10 + 3 + 16 + 8 + 1 = 38 bits fill five bytes. With the start code the picture header is 9
  // bytes long, and the extension's start code follows at offset 9.
  b.Put(5, 10), b.Put(3, 3), b.Put(0x1234, 16), b.Put(0xFF, 8), b.Put(0, 1);
  b.Code(0xB5);
  b.Put(8, 4), b.Put(0xFFFF, 16), b.Put(0, 2), b.Put(1, 2), b.Put(1, 1), b.Put(0, 13);
  const std::vector<uint8_t> picture = b.bytes();
  MpegPictureInfo p{};
  ASSERT_EQ(tools.pictureInfo(picture.data(), DWORD(picture.size()), &p), 1u);
  EXPECT_EQ(p.temporalReference, 5u);
  EXPECT_EQ(p.codingType, 3u);
  EXPECT_EQ(p.vbvDelay, 0x1234u);
  EXPECT_EQ(p.pictureStructure, 1u);
  EXPECT_EQ(p.topFieldFirst, 1u);
  // 4 and 7 bytes fall short of the 9-byte header and fail. 12 bytes hold it but only three of the
  // extension's start code, so the call succeeds and leaves the extension's fields at 0.
  for (size_t cut : {size_t(4), size_t(7), size_t(12)}) {
    // The copy is exactly as long as the cut, so the rest of the picture does not lie behind it to
    // be read by mistake.
    std::vector<uint8_t> shortData(picture.begin(), picture.begin() + ptrdiff_t(cut));
    MpegPictureInfo q{};
    const DWORD r = tools.pictureInfo(shortData.data(), DWORD(shortData.size()), &q);
    EXPECT_EQ(r, cut >= 9 ? 1u : 0u) << cut;
    EXPECT_EQ(q.pictureStructure, 0u) << cut;
  }
  // The pointer is checked whatever length comes with it.
  EXPECT_EQ(tools.pictureInfo(nullptr, 100, &p), 0u);
}


// The system's own multiplexers' outputs: described as ffprobe describes
// them, and counted as it decodes them.
TEST(FileInfo, TheOutputsOfOurMultiplexers) {
  FileTools tools;
  TempDir dir("ourmux");
  struct MuxCase {
    const char* library;
    const char* codec;
    const char* size;
    int width, height, rateCode, videoRate, audioRate, frequencyIndex;
    DWORD packSize, muxRate;
    uint32_t version;
  };
  // The rate is rounded down to what a pack header can hold, as it counts in steps of 400 bit/s:
  // 6324224 becomes 6324000. 1394400 is already such a multiple.
  const MuxCase cases[] = {
      {"QzSystem2.dll", "mpeg2video", "720x480", 720, 480, 4, 6000000, 48000, 1, 2048, 6324224 / 400 * 400, 2},
      {"QzSystem.dll", "mpeg1video", "352x240", 352, 240, 4, 1150000, 44100, 0, 2324, 1394400, 1},
  };
  for (const MuxCase& c : cases) {
    SCOPED_TRACE(c.library);
    const fs::path video = dir / "v.es", audio = dir / "a.mp2", out = dir / "out.mpg";
    Args v = TestSources(c.size, "30000/1001", 0, 3.0);
    // The width stands for the codec in this table: above 352 it is the MPEG-2 case, with the
    // larger buffer and the matching raw format.
    for (const auto& x : ConstantVideo(c.codec, c.videoRate, c.width > 352 ? 229376 : 40960)) v.push_back(x);
    v.insert(v.end(), {"-f", c.width > 352 ? "mpeg2video" : "mpeg1video", video.string()});
    Ffmpeg(v);
    // Made in a run of its own because the multiplexer takes picture and sound as two elementary
    // streams.
    Ffmpeg({"-f", "lavfi", "-i", "sine=sample_rate=" + std::to_string(c.audioRate), "-t", "3", "-ac", "2", "-c:a",
            "mp2", "-b:a", "224k", "-f", "mp2", audio.string()});
    muxtest::MuxSettings settings;
    settings.library = c.library;
    settings.set = SystemParamSet{c.muxRate, c.packSize, 0, 0, 0, c.muxRate, {}};
    settings.videoFormat = SystemVideoFormat{DWORD(c.width), DWORD(c.height), DWORD(c.rateCode), DWORD(c.videoRate)};
    // These must describe the sound just encoded: Layer II, 224000 bit/s, and frequency index 1
    // for 48000 or 0 for 44100.
    settings.audioFormat = SystemAudioFormat{2, DWORD(c.frequencyIndex), 224000, 0};
    const auto vb = orv::test::ReadFile(video), ab = orv::test::ReadFile(audio);
    orv::test::WriteFile(out, muxtest::RunMux(settings, vb, ab, {}).output);

    const orv::test::ProbeInfo probe = orv::test::Probe(out);
    MpegFileInfo i{};
    ASSERT_EQ(tools.fileInfo(out.c_str(), &i), 1u);
    EXPECT_EQ(i.width, uint32_t(probe.Video().width));
    EXPECT_EQ(i.height, uint32_t(probe.Video().height));
    EXPECT_EQ(i.frameRate1000, 29970u);
    EXPECT_EQ(i.videoBitRate, uint32_t(c.videoRate));
    EXPECT_EQ(i.audioSamplingRate, uint32_t(probe.Audio().sampleRate));
    EXPECT_EQ(i.audioBitRate, uint32_t(probe.Audio().bitRate));
    EXPECT_EQ(i.channels, 2u);
    EXPECT_EQ(i.mpegVersion, c.version);
    EXPECT_EQ(i.muxRate, c.muxRate);
    DWORD frames = 0, samples = 0;
    ASSERT_EQ(tools.calcTotalFrames(out.c_str(), &frames, nullptr, &samples, nullptr), 0u);
    EXPECT_EQ(int64_t(frames), probe.Video().frames);
    // Allows one Layer II frame of 1152 samples either way.
    EXPECT_NEAR(double(samples), double(probe.Audio().frames * 1152), 1152.0);
  }
}


// A Video CD track as a RIFF/CDXA file: every 2324-byte pack in a sector of
// 2352 bytes behind its sync, header and subheader.
std::vector<uint8_t> AsCdxa(const std::vector<uint8_t>& packs) {
  std::vector<uint8_t> sectors;
  for (size_t at = 0; at < packs.size(); at += 2324) {
    const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    sectors.insert(sectors.end(), sync, sync + 12);
    // Four bytes of header, then four bytes of subheader given twice. The address is the same in
    // all sectors.
    sectors.insert(sectors.end(), {0x00, 0x02, 0x00, 0x02, 1, 1, 0x62, 0x0F, 1, 1, 0x62, 0x0F});
    std::vector<uint8_t> data(packs.begin() + ptrdiff_t(at), packs.begin() + ptrdiff_t(std::min(at + 2324, packs.size())));
    // The last pack may be short; zeros fill it up so that the sectors keep one length.
    data.resize(2324, 0);
    sectors.insert(sectors.end(), data.begin(), data.end());
    // Completes the sector: 12 + 12 + 2324 + 4 = 2352.
    sectors.insert(sectors.end(), 4, 0);
  }
  auto le32 = [](std::vector<uint8_t>& b, uint32_t v) {
    // Lowest byte first, as RIFF stores its sizes: 0x12345678 becomes 78 56 34 12.
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  };
  std::vector<uint8_t> riff = {'R', 'I', 'F', 'F'};
  // The size counts what follows it: 8 bytes for CDXA and "fmt ", 4 for a length, 16 of format, 4
  // for "data" and 4 for its length make 36. The first sector thus begins at offset 44.
  le32(riff, uint32_t(36 + sectors.size()));
  riff.insert(riff.end(), {'C', 'D', 'X', 'A', 'f', 'm', 't', ' '});
  le32(riff, 16);
  riff.insert(riff.end(), 16, 0);
  riff.insert(riff.end(), {'d', 'a', 't', 'a'});
  le32(riff, uint32_t(sectors.size()));
  riff.insert(riff.end(), sectors.begin(), sectors.end());
  return riff;
}

TEST(FileInfo, AVideoCdTrackInCdxaSectorsIsWalkedThroughTheSectorHeaders) {
  FileTools tools;
  TempDir dir("cdxa");
  const fs::path vcd = dir / "v.mpg", cdxa = dir / "avseq01.dat";
  Args a = TestSources("352x240", "30000/1001", 44100, 3.0);
  for (const auto& x : ConstantVideo("mpeg1video", 1150000, 40960)) a.push_back(x);
  a.insert(a.end(), {"-c:a", "mp2", "-b:a", "224k", "-ac", "2", "-f", "vcd", vcd.string()});
  Ffmpeg(a);
  orv::test::WriteFile(cdxa, AsCdxa(orv::test::ReadFile(vcd)));
  MpegFileInfo plain{}, i{};
  DWORD flag = 0;
  ASSERT_EQ(tools.fileInfo(vcd.c_str(), &plain), 1u);
  // The file begins with RIFF and not with a pack, so the plain call refuses it as it does junk.
  EXPECT_EQ(tools.fileInfo(cdxa.c_str(), &i), 257u);
  ASSERT_EQ(tools.fileInfoEx(cdxa.c_str(), &i, &flag), 0u);
  EXPECT_EQ(flag, 1u);
  EXPECT_EQ(i.width, 352u);
  EXPECT_EQ(i.videoBitRate, 1150000u);
  EXPECT_EQ(i.audioBitRate, 224000u);
  // Equal to the unwrapped track's: the 28 bytes the wrapping adds to a sector must not be taken
  // for stream data.
  EXPECT_EQ(i.muxRate, plain.muxRate);
  EXPECT_EQ(i.mpegVersion, 1u);
}

}  // namespace
}  // namespace encfront_test
