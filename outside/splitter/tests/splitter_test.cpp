// The splitter's core on files of each kind made by ffmpeg: what it
// recognises, the media types of its outputs against ffprobe, payloads
// byte for byte against ffmpeg's stream copies, times from the first
// stamp (across the 33-bit wrap too), seeks to the I picture at or before
// a time or frame, and what it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "media_types.h"
#include "ffmpeg_files.h"
#include "peers.h"
#include "split_input.h"
#include "splitter.h"

namespace {

namespace test = orv::test;
using namespace orv::splitter;
using Bytes = std::vector<uint8_t>;

constexpr REFERENCE_TIME kSecond = kUnitsPerSecond;

// The files, made once for the whole suite: six seconds at 25 frames/s,
// a group of pictures every 12 frames, two B pictures between references.
class Files {
 public:
  Files() {
    const std::string video = "testsrc2=size=352x288:rate=25";
    const test::Args gop = {"-g", "12", "-bf", "2"};
    Make({"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", "sine=sample_rate=48000:frequency=440", "-t", "6",
          "-c:v", "mpeg2video", "-b:v", "2M"},
         gop, {"-c:a", "mp2", "-b:a", "192k", "-f", "vob"}, "program.vob");
    Make({"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", "sine=sample_rate=44100:frequency=440", "-t", "6",
          "-c:v", "mpeg1video", "-b:v", "1500k"},
         gop, {"-c:a", "mp2", "-ac", "1", "-b:a", "128k", "-f", "mpeg"}, "system.mpg");
    Make({"-f", "lavfi", "-i", video, "-t", "6", "-c:v", "mpeg2video", "-aspect", "16:9"}, gop,
         {"-f", "mpeg2video"}, "video.m2v");
    Make({"-f", "lavfi", "-i", video, "-t", "6", "-c:v", "mpeg1video"}, gop, {"-f", "mpeg1video"}, "video.m1v");
    Make({"-f", "lavfi", "-i", "sine=sample_rate=48000:frequency=440", "-t", "6", "-c:a", "mp2", "-b:a", "192k"}, {},
         {"-f", "mp2"}, "audio.mp2");
    // The program stream again with its stamps just below 2^33 (95443.7 s):
    // they wrap about half a second in.
    Make({"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", "sine=sample_rate=48000:frequency=440", "-t", "6",
          "-c:v", "mpeg2video", "-b:v", "2M"},
         gop, {"-c:a", "mp2", "-b:a", "192k", "-output_ts_offset", "95443", "-f", "vob"}, "wrapped.vob");
  }
  std::filesystem::path operator()(const std::string& name) const { return dir_ / name; }

 private:
  void Make(test::Args head, const test::Args& middle, const test::Args& tail, const std::string& name) {
    test::MakeWithFfmpeg(dir_.path(), std::move(head), middle, tail, name);
  }
  test::TempDir dir_{"splitter"};
};

const Files& TheFiles() {
  static const Files* files = new Files();
  return *files;
}

struct Delivery {
  std::vector<Unit> units[kStreams];
  Bytes Payload(int s) const {
    Bytes all;
    for (const Unit& u : units[s]) all.insert(all.end(), u.bytes.begin(), u.bytes.end());
    return all;
  }
  const Unit* First(int s) const { return units[s].empty() ? nullptr : &units[s].front(); }
};

Delivery DeliverAll(Splitter* splitter) {
  Delivery d;
  Unit unit;
  while (splitter->Next(&unit)) d.units[unit.stream].push_back(unit);
  return d;
}

// The file's first stamp (ffprobe's start time) in seconds.
double StartTime(const std::filesystem::path& file) {
  return std::stod(test::Ffprobe({"-show_entries", "format=start_time", "-of", "csv=p=0", file}).out);
}

// Times of the I pictures in display order, from the first stamp, in
// REFERENCE_TIME units rounded to the millisecond.
std::vector<REFERENCE_TIME> KeyTimes(const std::filesystem::path& file, double start) {
  std::vector<REFERENCE_TIME> times;
  for (const test::FrameInfo& f : test::ProbeFrames(file))
    if (f.pictType == 'I') times.push_back(REFERENCE_TIME((f.time - start) * 1000 + 0.5) * 10000);
  return times;
}

// The bit rate of the first MPEG-2 sequence header and extension as
// ffmpeg's header trace reads them, in bit/s.
int64_t TracedBitRate(const std::filesystem::path& file) {
  const test::HeaderTrace trace = test::TraceHeaders(file);
  const int64_t value = trace.Units("Sequence Header").at(0).Get("bit_rate_value");
  return (value | trace.Units("Sequence Extension").at(0).Get("bit_rate_extension") << 18) * 400;
}

REFERENCE_TIME Millis(REFERENCE_TIME t) { return (t + 5000) / 10000 * 10000; }

TEST(Splitter, RecognisesEachKindAndItsStreams) {
  struct Case {
    const char* file;
    FileKind kind;
    bool video, mpeg2, audio;
  };
  const Case cases[] = {
      {"program.vob", FileKind::kProgramStream, true, true, true},
      {"system.mpg", FileKind::kSystemStream, true, false, true},
      {"video.m2v", FileKind::kVideoElementary, true, true, false},
      {"video.m1v", FileKind::kVideoElementary, true, false, false},
      {"audio.mp2", FileKind::kAudioElementary, false, false, true},
  };
  for (const Case& c : cases) {
    Splitter s;
    ASSERT_EQ(s.OpenFile(TheFiles()(c.file)), OpenResult::kOpened) << c.file;
    EXPECT_EQ(s.kind(), c.kind) << c.file;
    EXPECT_EQ(s.video().present, c.video) << c.file;
    EXPECT_EQ(s.video().mpeg2, c.mpeg2) << c.file;
    EXPECT_EQ(s.audio().present, c.audio) << c.file;
    if (c.kind == FileKind::kProgramStream || c.kind == FileKind::kSystemStream) {
      EXPECT_EQ(s.video().streamId, 0xE0) << c.file;
      EXPECT_EQ(s.audio().streamId, 0xC0) << c.file;
    }
  }
}

TEST(Splitter, MediaTypesAgreeWithFfprobe) {
  for (const char* name : {"program.vob", "system.mpg", "video.m2v", "video.m1v", "audio.mp2"}) {
    SCOPED_TRACE(name);
    const auto file = TheFiles()(name);
    Splitter s;
    ASSERT_EQ(s.OpenFile(file), OpenResult::kOpened);
    const test::ProbeInfo info = test::Probe(file, {.inputFormat = "", .countFrames = false});
    AM_MEDIA_TYPE mt;
    if (s.video().present) {
      const test::StreamInfo& v = info.Video();
      ASSERT_TRUE(FillVideoMediaType(s.video(), &mt));
      EXPECT_EQ(mt.majortype, MEDIATYPE_Video);
      const std::string rate = std::to_string(s.video().rate.num) + "/" + std::to_string(s.video().rate.den);
      EXPECT_EQ(rate == v.frameRate || (v.frameRate == "25/1" && rate == "25/1"), true) << rate << " " << v.frameRate;
      if (s.video().mpeg2) {
        EXPECT_EQ(mt.subtype, MEDIASUBTYPE_MPEG2_VIDEO);
        EXPECT_EQ(mt.formattype, FORMAT_MPEG2Video);
        ASSERT_GE(mt.cbFormat, sizeof(MPEG2VIDEOINFO));
        const auto* f = reinterpret_cast<const MPEG2VIDEOINFO*>(mt.pbFormat);
        EXPECT_EQ(f->hdr.bmiHeader.biWidth, v.width);
        EXPECT_EQ(f->hdr.bmiHeader.biHeight, v.height);
        EXPECT_EQ(f->hdr.rcSource.right, v.width);
        EXPECT_EQ(f->hdr.rcSource.bottom, v.height);
        EXPECT_EQ(f->hdr.rcTarget.right, v.width);
        EXPECT_EQ(f->hdr.AvgTimePerFrame, 400000);
        EXPECT_EQ(v.profile, "Main");
        EXPECT_EQ(f->dwProfile, DWORD(AM_MPEG2Profile_Main));
        EXPECT_EQ(v.level, 8);
        EXPECT_EQ(f->dwLevel, DWORD(AM_MPEG2Level_Main));
        const std::string aspect =
            std::to_string(f->hdr.dwPictAspectRatioX) + ":" + std::to_string(f->hdr.dwPictAspectRatioY);
        EXPECT_EQ(aspect, v.displayAspect);
        EXPECT_EQ(int64_t(f->hdr.dwBitRate), TracedBitRate(file));
        // The sequence header and its extension as they stand in the stream.
        ASSERT_EQ(mt.cbFormat, offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + f->cbSequenceHeader);
        const auto* seq = reinterpret_cast<const uint8_t*>(f->dwSequenceHeader);
        EXPECT_EQ(Bytes(seq, seq + 4), Bytes({0, 0, 1, 0xB3}));
        EXPECT_EQ(Bytes(seq + f->cbSequenceHeader - 10, seq + f->cbSequenceHeader - 6), Bytes({0, 0, 1, 0xB5}));
      } else {
        EXPECT_EQ(mt.subtype, MEDIASUBTYPE_MPEG1Payload);
        EXPECT_EQ(mt.formattype, FORMAT_MPEGVideo);
        const auto* f = reinterpret_cast<const MPEG1VIDEOINFO*>(mt.pbFormat);
        EXPECT_EQ(f->hdr.bmiHeader.biWidth, v.width);
        EXPECT_EQ(f->hdr.bmiHeader.biHeight, v.height);
        EXPECT_EQ(f->hdr.AvgTimePerFrame, 400000);
        // ffprobe reports the all-ones value that marks a variable rate
        // as it stands.
        ASSERT_GT(v.bitRate, 0);
        EXPECT_EQ(int64_t(f->hdr.dwBitRate), v.bitRate == 0x3FFFF * 400 ? 0 : v.bitRate);
        ASSERT_EQ(mt.cbFormat, SIZE_MPEG1VIDEOINFO(f));
        EXPECT_EQ(Bytes(f->bSequenceHeader, f->bSequenceHeader + 4), Bytes({0, 0, 1, 0xB3}));
        EXPECT_EQ(f->cbSequenceHeader, s.video().sequence.bytes);
      }
      FreeMediaTypeFormat(&mt);
    } else {
      EXPECT_FALSE(FillVideoMediaType(s.video(), &mt));
      EXPECT_EQ(mt.pbFormat, nullptr);
    }
    if (s.audio().present) {
      const test::StreamInfo& a = info.Audio();
      ASSERT_TRUE(FillAudioMediaType(s.audio(), &mt));
      EXPECT_EQ(mt.majortype, MEDIATYPE_Audio);
      EXPECT_EQ(mt.subtype, MEDIASUBTYPE_MPEG1AudioPayload);
      EXPECT_EQ(mt.formattype, FORMAT_WaveFormatEx);
      ASSERT_EQ(mt.cbFormat, sizeof(MPEG1WAVEFORMAT));
      const auto* f = reinterpret_cast<const MPEG1WAVEFORMAT*>(mt.pbFormat);
      EXPECT_EQ(f->wfx.wFormatTag, WAVE_FORMAT_MPEG);
      EXPECT_EQ(f->wfx.cbSize, 22);
      EXPECT_EQ(int(f->wfx.nSamplesPerSec), a.sampleRate);
      EXPECT_EQ(int(f->wfx.nChannels), a.channels);
      EXPECT_EQ(int64_t(f->dwHeadBitrate), a.bitRate);
      EXPECT_EQ(int64_t(f->wfx.nAvgBytesPerSec) * 8, a.bitRate);
      EXPECT_EQ(f->fwHeadLayer, ACM_MPEG_LAYER2);
      EXPECT_EQ(f->fwHeadMode, a.channels == 1 ? ACM_MPEG_SINGLECHANNEL : ACM_MPEG_STEREO);
      EXPECT_TRUE(f->fwHeadFlags & ACM_MPEG_ID_MPEG1);
      // Layer II: 144 x bit rate / frequency bytes without the padding slot.
      EXPECT_EQ(f->wfx.nBlockAlign, 144 * a.bitRate / a.sampleRate);
      FreeMediaTypeFormat(&mt);
    } else {
      EXPECT_FALSE(FillAudioMediaType(s.audio(), &mt));
    }
  }
}

// The concatenated payloads equal ffmpeg's stream copies; elementary
// streams come out as they are.
TEST(Splitter, PayloadsEqualFfmpegStreamCopies) {
  test::TempDir dir;
  struct Case {
    const char* file;
    const char* videoFormat;  // ffmpeg's elementary muxer
  };
  for (const Case c : {Case{"program.vob", "mpeg2video"}, Case{"system.mpg", "mpeg1video"}}) {
    SCOPED_TRACE(c.file);
    const auto file = TheFiles()(c.file);
    test::Ffmpeg({"-i", file, "-map", "0:v", "-c", "copy", "-f", c.videoFormat, dir / "v.es"});
    test::Ffmpeg({"-i", file, "-map", "0:a", "-c", "copy", "-f", "mp2", dir / "a.es"});
    Splitter s;
    ASSERT_EQ(s.OpenFile(file), OpenResult::kOpened);
    const Delivery d = DeliverAll(&s);
    EXPECT_GT(d.units[kVideo].size(), 100u);
    EXPECT_TRUE(d.Payload(kVideo) == test::ReadFile(dir / "v.es"));
    EXPECT_TRUE(d.Payload(kAudio) == test::ReadFile(dir / "a.es"));
  }
  for (const char* name : {"video.m2v", "video.m1v", "audio.mp2"}) {
    Splitter s;
    ASSERT_EQ(s.OpenFile(TheFiles()(name)), OpenResult::kOpened) << name;
    const Delivery d = DeliverAll(&s);
    const int stream = s.video().present ? kVideo : kAudio;
    EXPECT_TRUE(d.units[1 - stream].empty()) << name;
    EXPECT_TRUE(d.Payload(stream) == test::ReadFile(TheFiles()(name))) << name;
  }
}

// Times run from the file's first stamp: the I pictures' units carry the
// times ffprobe gives those pictures, less its start time; every unit of
// an audio elementary stream is one frame later than the one before.
TEST(Splitter, TimesRunFromTheFirstStamp) {
  for (const char* name : {"program.vob", "system.mpg", "video.m2v"}) {
    SCOPED_TRACE(name);
    const auto file = TheFiles()(name);
    Splitter s;
    ASSERT_EQ(s.OpenFile(file), OpenResult::kOpened);
    const Delivery d = DeliverAll(&s);
    std::vector<REFERENCE_TIME> sync;
    for (const Unit& u : d.units[kVideo])
      if (u.syncPoint && u.hasTime) sync.push_back(Millis(u.time));
    const bool elementary = s.kind() == FileKind::kVideoElementary;
    // ffprobe puts an elementary stream's first picture one frame in.
    EXPECT_EQ(sync, KeyTimes(file, elementary ? test::ProbeFrames(file)[0].time : StartTime(file)));
    ASSERT_NE(d.First(kVideo), nullptr);
    EXPECT_TRUE(d.First(kVideo)->syncPoint);
    EXPECT_TRUE(d.First(kVideo)->discontinuity);
    // The earlier stream's first unit is at 0.
    REFERENCE_TIME first = d.First(kVideo)->time;
    if (d.First(kAudio)) first = std::min(first, d.First(kAudio)->time);
    EXPECT_EQ(first, 0);
    for (size_t i = 1; i < d.units[kVideo].size(); ++i) EXPECT_FALSE(d.units[kVideo][i].discontinuity);
    if (elementary) continue;
    // Each audio unit's time is that of the audio frame ffprobe finds
    // starting in it (its packets are frames).
    std::set<REFERENCE_TIME> frames;
    const double start = StartTime(file);
    std::istringstream lines(
        test::Ffprobe({"-select_streams", "a", "-show_entries", "packet=pts_time", "-of", "csv=p=0", file}).out);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) frames.insert(REFERENCE_TIME((std::stod(line) - start) * 1000 + 0.5) * 10000);
    ASSERT_GT(d.units[kAudio].size(), 20u);
    size_t timed = 0;
    for (const Unit& u : d.units[kAudio]) {
      EXPECT_TRUE(u.syncPoint);
      if (!u.hasTime) continue;
      ++timed;
      EXPECT_TRUE(frames.count(Millis(u.time))) << u.time;
    }
    EXPECT_GT(timed, d.units[kAudio].size() / 2);
  }
  Splitter s;
  ASSERT_EQ(s.OpenFile(TheFiles()("audio.mp2")), OpenResult::kOpened);
  const Delivery d = DeliverAll(&s);
  ASSERT_EQ(d.units[kAudio].size(), 250u);  // 6 s of 1152-sample frames at 48 kHz
  for (size_t i = 0; i < d.units[kAudio].size(); ++i) {
    EXPECT_EQ(d.units[kAudio][i].time, REFERENCE_TIME(i) * 240000);
    EXPECT_TRUE(d.units[kAudio][i].syncPoint);
  }
}

// Stamps that cross 2^33 give the same times as the stamps of a file that
// starts at zero.
TEST(Splitter, StampsAcrossTheWrapKeepRising) {
  Splitter plain, wrapped;
  ASSERT_EQ(plain.OpenFile(TheFiles()("program.vob")), OpenResult::kOpened);
  ASSERT_EQ(wrapped.OpenFile(TheFiles()("wrapped.vob")), OpenResult::kOpened);
  // The wrapped file's first stamps lie below 2^33, its last ones above 0.
  ASSERT_GT(wrapped.audio().firstPts, orv::mpeg::kStampModulus - 2 * 90000);
  const Delivery a = DeliverAll(&plain), b = DeliverAll(&wrapped);
  for (int st : {kVideo, kAudio}) {
    ASSERT_EQ(a.units[st].size(), b.units[st].size());
    for (size_t i = 0; i < a.units[st].size(); ++i) {
      EXPECT_EQ(a.units[st][i].hasTime, b.units[st][i].hasTime) << i;
      EXPECT_EQ(a.units[st][i].time, b.units[st][i].time) << st << " " << i;
    }
  }
  EXPECT_EQ(plain.Duration(), wrapped.Duration());
  EXPECT_EQ(plain.FrameCount(), wrapped.FrameCount());
  wrapped.Seek(3 * kSecond);
  plain.Seek(3 * kSecond);
  Unit u, v;
  ASSERT_TRUE(wrapped.Next(&u));
  ASSERT_TRUE(plain.Next(&v));
  EXPECT_EQ(u.time, v.time);
  EXPECT_TRUE(u.bytes == v.bytes);
}

TEST(Splitter, DurationAndFrameCountAgreeWithFfprobe) {
  for (const char* name : {"program.vob", "system.mpg", "video.m2v", "video.m1v"}) {
    SCOPED_TRACE(name);
    const auto file = TheFiles()(name);
    Splitter s;
    ASSERT_EQ(s.OpenFile(file), OpenResult::kOpened);
    const test::ProbeInfo info = test::Probe(file);
    EXPECT_EQ(s.FrameCount(), info.Video().frames);
    EXPECT_EQ(s.FrameCount(), 150);
    // Six seconds of pictures from the video's first stamp.
    EXPECT_EQ(s.FrameToTime(s.FrameCount()) - s.FrameToTime(0), 6 * kSecond);
    EXPECT_GE(s.Duration(), s.FrameToTime(s.FrameCount()));
    EXPECT_LE(s.Duration(), s.FrameToTime(s.FrameCount()) + kSecond / 10);
  }
  Splitter s;
  ASSERT_EQ(s.OpenFile(TheFiles()("audio.mp2")), OpenResult::kOpened);
  EXPECT_EQ(s.Duration(), 250 * 240000);
  EXPECT_EQ(s.FrameCount(), 0);
}

// Where the delivery restarts: video with the I picture at or before the
// target (its unit begins with the picture's sequence or group header),
// audio with the last unit at or before it; the bytes from there on are
// the stream's own.
struct SeekCase {
  const char* file;
  bool byFrame;
  int64_t target;  // frame, or milliseconds
};

TEST(Splitter, SeeksStartAtTheIPictureAtOrBefore) {
  const SeekCase cases[] = {
      {"program.vob", false, 3000}, {"program.vob", true, 90},  {"program.vob", false, 0},
      {"program.vob", false, 5990}, {"system.mpg", false, 3000}, {"system.mpg", true, 90},
      {"video.m2v", false, 3000},   {"video.m2v", true, 90},     {"video.m1v", true, 90},
      {"video.m1v", false, 2000},   {"wrapped.vob", true, 90},   {"program.vob", false, -1000},
      {"program.vob", false, 600000}, {"video.m2v", true, 100000},
  };
  for (const SeekCase& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.byFrame ? " frame " : " ms ") + std::to_string(c.target));
    const auto file = TheFiles()(c.file);
    Splitter s;
    ASSERT_EQ(s.OpenFile(file), OpenResult::kOpened);
    const Delivery all = DeliverAll(&s);
    const REFERENCE_TIME target = c.byFrame ? s.FrameToTime(c.target) : c.target * 10000;
    if (c.byFrame) {
      s.SeekFrame(c.target);
    } else {
      s.Seek(target);
    }
    const Delivery after = DeliverAll(&s);
    // The I picture at or before the target, from the whole delivery.
    const Unit* expected = nullptr;
    for (const Unit& u : all.units[kVideo])
      if (u.syncPoint && u.hasTime && u.time <= target && (!expected || u.time > expected->time)) expected = &u;
    if (!expected) expected = all.First(kVideo);  // a target before the video's first picture
    ASSERT_NE(after.First(kVideo), nullptr);
    const Unit& first = *after.First(kVideo);
    EXPECT_TRUE(first.syncPoint);
    EXPECT_TRUE(first.discontinuity);
    EXPECT_EQ(first.time, expected->time);
    EXPECT_LE(first.time, std::max(target, all.First(kVideo)->time));
    if (c.byFrame) {
      EXPECT_EQ(s.TimeToFrame(first.time), std::min<int64_t>(c.target, s.FrameCount()) / 12 * 12);
    }
    // The video from there is the tail of the whole video, starting at a
    // sequence or group header.
    ASSERT_GE(first.bytes.size(), 4u);
    EXPECT_TRUE(first.bytes[3] == 0xB3 || first.bytes[3] == 0xB8) << int(first.bytes[3]);
    const Bytes whole = all.Payload(kVideo), tail = after.Payload(kVideo);
    ASSERT_LE(tail.size(), whole.size());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), whole.end() - tail.size()));
    if (s.audio().present) {
      const Unit* audio = all.First(kAudio);
      for (const Unit& u : all.units[kAudio])
        if (u.hasTime && u.time <= target) audio = &u;
      ASSERT_FALSE(after.units[kAudio].empty());
      EXPECT_EQ(after.units[kAudio][0].time, audio->time);
      EXPECT_EQ(after.units[kAudio][0].offset, audio->offset);
      EXPECT_EQ(after.units[kAudio].size(), size_t(&all.units[kAudio].back() - audio + 1));
    }
  }
}

TEST(Splitter, AudioSeeksStartAtTheFrameAtOrBefore) {
  const auto file = TheFiles()("audio.mp2");
  const Bytes bytes = test::ReadFile(file);
  Splitter s;
  ASSERT_EQ(s.OpenFile(file), OpenResult::kOpened);
  for (REFERENCE_TIME target : {REFERENCE_TIME(0), 3 * kSecond, 3 * kSecond + 239999, 5 * kSecond + 1,
                                59 * kSecond}) {
    SCOPED_TRACE(target);
    s.Seek(target);
    const Delivery d = DeliverAll(&s);
    ASSERT_FALSE(d.units[kAudio].empty());
    const Unit& first = d.units[kAudio][0];
    const REFERENCE_TIME frame = std::min<REFERENCE_TIME>(target / 240000, 249);
    EXPECT_EQ(first.time, frame * 240000);
    EXPECT_EQ(first.offset, uint64_t(frame) * 576);  // 192 kbit/s at 48 kHz: 576-byte frames
    EXPECT_TRUE(first.discontinuity);
    EXPECT_TRUE(std::equal(first.bytes.begin(), first.bytes.end(), bytes.begin() + first.offset));
    EXPECT_EQ(d.units[kAudio].size(), size_t(250 - frame));
  }
}

// A source that counts what it reads, and serves a file as if it were
// repeated to 2 GB.
class CountingSource : public ByteSource {
 public:
  CountingSource(Bytes bytes, uint64_t size, uint64_t* read) : bytes_(std::move(bytes)), size_(size), read_(read) {}
  uint64_t Size() const override { return size_; }
  size_t ReadAt(uint64_t offset, uint8_t* out, size_t n) override {
    if (offset >= size_) return 0;
    n = size_t(std::min<uint64_t>(n, size_ - offset));
    for (size_t i = 0; i < n;) {
      const size_t at = size_t((offset + i) % bytes_.size());
      const size_t run = std::min(n - i, bytes_.size() - at);
      std::memcpy(out + i, bytes_.data() + at, run);
      i += run;
    }
    *read_ += n;
    return n;
  }

 private:
  Bytes bytes_;
  uint64_t size_;
  uint64_t* read_;
};

TEST(Splitter, OpeningAndSeekingALargeFileReadBoundedParts) {
  uint64_t read = 0;
  const uint64_t size = uint64_t(2) << 30;
  Splitter s;
  ASSERT_EQ(s.Open(std::make_unique<CountingSource>(test::ReadFile(TheFiles()("program.vob")), size, &read)),
            OpenResult::kOpened);
  EXPECT_LT(read, uint64_t(24) << 20);
  read = 0;
  s.Seek(3 * kSecond);
  Unit u;
  ASSERT_TRUE(s.Next(&u));
  EXPECT_LT(read, uint64_t(160) << 20);
}

TEST(Splitter, RefusesWhatIsNoMpegStream) {
  test::TempDir dir;
  std::mt19937 random(49);
  Bytes noise(200000);
  for (uint8_t& b : noise) b = uint8_t(random());
  std::string text;
  while (text.size() < 50000) text += "Nothing here is an MPEG stream, only words. 0123456789\n";
  test::WriteFile(dir / "noise.bin", noise);
  test::WriteFile(dir / "text.txt", Bytes(text.begin(), text.end()));
  test::WriteFile(dir / "empty.mpg", Bytes());
  test::WriteFile(dir / "codes.bin", Bytes({0, 0, 1, 0xBA, 0xC4, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  test::MakeSineWav({.frequency = 440, .sampleRate = 48000, .channels = 2, .seconds = 1}, dir / "sine.wav");
  test::Ffmpeg({"-i", dir / "sine.wav", "-c:a", "pcm_s16be", "-f", "aiff", dir / "sine.aiff"});
  // MPEG audio of Layer III is not a stream this splitter offers.
  test::Ffmpeg({"-i", dir / "sine.wav", "-c:a", "libmp3lame", "-write_xing", "0", "-id3v2_version", "0", "-f", "mp3",
                dir / "sine.mp3"});
  for (const char* name : {"noise.bin", "text.txt", "empty.mpg", "codes.bin", "sine.wav", "sine.aiff", "sine.mp3"}) {
    Splitter s;
    EXPECT_EQ(s.OpenFile(dir / name), OpenResult::kNotMpeg) << name;
    EXPECT_EQ(s.kind(), FileKind::kNone) << name;
    Unit u;
    EXPECT_FALSE(s.Next(&u)) << name;
  }
  Splitter s;
  EXPECT_EQ(s.OpenFile(dir / "missing.mpg"), OpenResult::kCannotRead);
  EXPECT_EQ(s.OpenFile(dir.path()), OpenResult::kCannotRead);
  // A program stream whose packets carry neither video nor MPEG audio.
  Bytes packs = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0, 0x62, 0x73, 0xF8};
  const Bytes padding = {0, 0, 1, 0xBE, 0, 8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  for (int i = 0; i < 100; ++i) packs.insert(packs.end(), padding.begin(), padding.end());
  test::WriteFile(dir / "padding.mpg", packs);
  EXPECT_EQ(s.OpenFile(dir / "padding.mpg"), OpenResult::kNoStreams);
  EXPECT_EQ(s.kind(), FileKind::kNone);
}

// Damaged copies of every kind (bytes changed, runs overwritten, cuts
// anywhere) and random bytes run clean through the fuzz target's routine:
// every unit non-empty and inside the input, delivery ending.
TEST(Splitter, DamagedAndRandomInputsRunClean) {
  std::mt19937 random(11172);
  for (const char* name : {"program.vob", "system.mpg", "video.m2v", "video.m1v", "audio.mp2"}) {
    SCOPED_TRACE(name);
    Bytes bytes = test::ReadFile(TheFiles()(name));
    bytes.resize(std::min<size_t>(bytes.size(), 400000));
    for (int round = 0; round < 12; ++round) {
      Bytes damaged = bytes;
      const int hits = 1 + int(random() % 400);
      for (int i = 0; i < hits; ++i) damaged[random() % damaged.size()] = uint8_t(random());
      if (round % 3 == 1) {  // a run of one byte value over a stretch
        const size_t at = random() % damaged.size();
        std::fill(damaged.begin() + at, damaged.begin() + std::min(damaged.size(), at + 3000), uint8_t(round * 37));
      }
      if (round % 3 == 2) damaged.resize(random() % damaged.size());
      orv::splitter::fuzz::SplitInput(damaged.data(), damaged.size());
    }
    for (size_t cut : {size_t(1), size_t(4), size_t(13), size_t(300), size_t(2048), size_t(2049)})
      orv::splitter::fuzz::SplitInput(bytes.data(), std::min(cut, bytes.size()));
  }
  for (int round = 0; round < 20; ++round) {
    Bytes noise(1 + random() % 100000);
    for (uint8_t& b : noise) b = uint8_t(random());
    // Now and then a start of each kind ahead of the noise.
    const Bytes heads[] = {{0, 0, 1, 0xBA, 0x44}, {0, 0, 1, 0xBA, 0x21}, {0, 0, 1, 0xB3}, {0xFF, 0xFD}};
    if (round % 2) noise.insert(noise.begin(), heads[round / 2 % 4].begin(), heads[round / 2 % 4].end());
    orv::splitter::fuzz::SplitInput(noise.data(), noise.size());
  }
}

}  // namespace
