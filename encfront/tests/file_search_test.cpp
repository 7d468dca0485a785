// The time-stamp and time-code searches and the frame totals on files
// ffmpeg makes, checked against ffprobe's packets, its frame counts and its
// header trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "file_tools.h"

namespace encfront_test {
namespace {

namespace fs = orv::test::fs;
using orv::test::Ffmpeg;
using orv::test::TempDir;

// A program stream of 4 seconds: MPEG-2 video with B pictures in open
// GOPs, and Layer II audio.
fs::path MakeProgram(const TempDir& dir, const char* name, const char* format = "vob", double seconds = 4.0) {
  const fs::path file = dir / name;
  Args a = TestSources("720x576", "25", 48000, seconds);
  for (const auto& x : ConstantVideo("mpeg2video", 5000000, 229376)) a.push_back(x);
  // -cgop with the minus leaves GOPs open, and -bf 2 stores B pictures after a picture shown later
  // than they are. The order in the file therefore differs from the order of the time stamps, on
  // which the smallest and largest searches depend.
  a.insert(a.end(), {"-bf", "2", "-g", "12", "-flags", "-cgop", "-c:a", "mp2", "-b:a", "192k", "-f", format,
                     file.string()});
  Ffmpeg(a);
  return file;
}

TEST(StreamSearch, TimeStampsAndPositionsAsFfprobeShowsThePackets) {
  FileTools tools;
  TempDir dir("search");
  const fs::path file = MakeProgram(dir, "p.vob");
  std::vector<uint8_t> bytes = orv::test::ReadFile(file);
  const auto video = ProbePackets(file, "v");
  // Audio frames that begin a packet carry its position.
  std::vector<ProbePacket> audio = ProbePackets(file, "a");
  std::erase_if(audio, [](const ProbePacket& p) { return p.pos < 0; });
  // Also makes the ranges below valid, which take 7 packets from the front and 8 from the back.
  ASSERT_GT(video.size(), 20u);
  const DWORD n = DWORD(bytes.size());

  ULONGLONG pts = 0, at = 0;
  DWORD kind = 0;
  // The pack kind is learnt from the packs met.
  ASSERT_EQ(tools.ptsForward(bytes.data(), n, STREAM_CODE_VIDEO, &pts, &at, SEARCH_FIRST, &kind), 0u);
  EXPECT_EQ(kind, 2u);
  EXPECT_EQ(int64_t(pts), video[0].pts);
  EXPECT_EQ(int64_t(at), video[0].pos);
  kind = 2;
  ASSERT_EQ(tools.ptsForward(bytes.data(), n, STREAM_CODE_AUDIO, &pts, &at, SEARCH_LAST, &kind), 0u);
  EXPECT_EQ(int64_t(pts), audio.back().pts);
  EXPECT_EQ(int64_t(at), audio.back().pos);

  // The smallest of the first seven: with open GOPs, a B picture's.
  const auto smallest = std::min_element(video.begin(), video.begin() + 7,
                                         [](const ProbePacket& a, const ProbePacket& b) { return a.pts < b.pts; });
  ASSERT_EQ(tools.minPtsForward(bytes.data(), n, STREAM_CODE_VIDEO, &pts, &at, &kind), 0u);
  EXPECT_EQ(int64_t(pts), smallest->pts);
  EXPECT_EQ(int64_t(at), smallest->pos);

  // Backward from the end: the last, and the largest of the last eight.
  const uint8_t* end = bytes.data() + n;
  ASSERT_EQ(tools.ptsBackward(end, n, STREAM_CODE_VIDEO, &pts, &at, &kind), 0u);
  EXPECT_EQ(int64_t(pts), video.back().pts);
  EXPECT_EQ(int64_t(at), video.back().pos);
  // The last packet need not be the latest. Stored as I0 P3 B1 B2, a stream ends with B2 although
  // P3 has the largest time stamp.
  const auto largest = std::max_element(video.end() - 8, video.end(),
                                        [](const ProbePacket& a, const ProbePacket& b) { return a.pts < b.pts; });
  ASSERT_EQ(tools.maxPtsBackward(end, n, STREAM_CODE_VIDEO, &pts, &at, &kind), 0u);
  EXPECT_EQ(int64_t(pts), largest->pts);
  EXPECT_EQ(int64_t(at), largest->pos);
  // A region measured from its own start.
  const DWORD tail = 50000;
  ASSERT_EQ(tools.ptsBackward(end, tail, STREAM_CODE_AUDIO, &pts, &at, &kind), 0u);
  EXPECT_EQ(int64_t(pts), audio.back().pts);
  // The position counts from the start of the 50000-byte region, so n - tail turns it into a file
  // offset. With n at 2500000, a position of 40000 is offset 2490000.
  EXPECT_EQ(int64_t(at + (n - tail)), audio.back().pos);

  // The audio payload from the last audio packet on.
  DWORD payload = 0;
  // The region begins exactly at the last audio packet, so the position expected back is 0.
  ASSERT_EQ(tools.lastPackDataSize(bytes.data() + audio.back().pos, DWORD(n - audio.back().pos), STREAM_CODE_AUDIO,
                                    &at, &payload, &kind),
            0u);
  EXPECT_EQ(at, 0u);
  EXPECT_GT(payload, 0u);

  // Nothing of another stream; nothing in a region without packets.
  EXPECT_EQ(tools.ptsForward(bytes.data(), n, 0x1E1, &pts, &at, SEARCH_FIRST, &kind), 260u);
  EXPECT_EQ(tools.ptsBackward(end, 0, STREAM_CODE_VIDEO, &pts, &at, &kind), 260u);
  EXPECT_EQ(tools.maxPtsBackward(end, 10, STREAM_CODE_VIDEO, &pts, &at, &kind), 260u);
}

TEST(StreamSearch, GopTimeCodesAsTheHeaderTraceShowsThem) {
  FileTools tools;
  TempDir dir("search");
  const fs::path file = dir / "v.m2v";
  Args a = TestSources("352x288", "25", 0, 6.0);
  for (const auto& x : ConstantVideo("mpeg2video", 2000000, 229376)) a.push_back(x);
  a.insert(a.end(), {"-g", "12", "-f", "mpeg2video", file.string()});
  Ffmpeg(a);
  const std::vector<int64_t> codes = orv::test::TraceHeaders(file).Values("time_code");
  // 6 seconds are 150 pictures, and GOPs of at most 12 make at least 13 of them, so the first and
  // the last are different headers.
  ASSERT_GT(codes.size(), 3u);
  std::vector<uint8_t> bytes = orv::test::ReadFile(file);
  const DWORD n = DWORD(bytes.size());
  DWORD tc = 0;
  ULONGLONG first = 0, last = 0, at = 0;
  ASSERT_EQ(tools.gopForward(bytes.data(), n, &tc, &first, SEARCH_FIRST), 0u);
  EXPECT_EQ(int64_t(tc), codes.front());
  ASSERT_EQ(tools.gopForward(bytes.data(), n, &tc, &last, SEARCH_LAST), 0u);
  EXPECT_EQ(int64_t(tc), codes.back());
  ASSERT_EQ(tools.gopBackward(bytes.data() + n, n, &tc, &at), 0u);
  EXPECT_EQ(int64_t(tc), codes.back());
  // Searching forward for the last header and backward from the end must reach the same byte.
  EXPECT_EQ(at, last);
  // The last GOP header's bytes end the buffer: mode 1 stops where 9 bytes
  // no longer fit and reads nothing beyond.
  std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + ptrdiff_t(last + 8));
  ASSERT_EQ(tools.gopForward(cut.data(), DWORD(cut.size()), &tc, &at, SEARCH_LAST), 0u);
  EXPECT_LT(at, last);
  // A region of 8 bytes is too short for a header from the outset, so there is nothing to fall
  // back on.
  EXPECT_EQ(tools.gopForward(bytes.data() + 1, 8, &tc, &at, SEARCH_FIRST), 260u);
}

struct TotalCase {
  const char* name;
  const char* file;
  Args codec;      // after the inputs
  int audioRate;   // 0: video alone
  const char* size;
  const char* rate;
};

TEST(FrameTotals, CountsAsFfprobeDecodesElementaryAndProgramStreams) {
  FileTools tools;
  TempDir dir("totals");
  // All cases share one buffer size; codec and rate are what they vary.
  auto video = [](const char* codec, int rate) { return ConstantVideo(codec, rate, 229376); };
  auto plus = [](Args a, const Args& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<TotalCase> cases = {
      {"mpeg2_video", "a.m2v", plus(video("mpeg2video", 3000000), {"-g", "15", "-bf", "2", "-f", "mpeg2video"}), 0,
       "352x288", "25"},
      {"mpeg1_video", "b.m1v", plus(video("mpeg1video", 1500000), {"-g", "12", "-f", "mpeg1video"}), 0, "320x240",
       "30"},
      {"dvd", "c.vob", plus(video("mpeg2video", 5000000), {"-bf", "2", "-c:a", "mp2", "-b:a", "192k", "-f", "vob"}),
       48000, "720x576", "25"},
      {"system", "d.mpg",
       plus(video("mpeg1video", 1150000), {"-c:a", "mp2", "-b:a", "224k", "-ar", "44100", "-f", "mpeg"}), 44100,
       "352x240", "30000/1001"},
      {"video_cd", "e.mpg", plus(video("mpeg1video", 1150000), {"-c:a", "mp2", "-b:a", "224k", "-f", "vcd"}), 44100,
       "352x240", "30000/1001"},
  };
  for (const TotalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / c.file;
    Ffmpeg(plus(TestSources(c.size, c.rate, c.audioRate, 5.0), plus(c.codec, {file.string()})));
    const orv::test::ProbeInfo probe = orv::test::Probe(file);
    DWORD frames = 0, ms = 0, samples = 0, audioMs = 0;
    ASSERT_EQ(tools.calcTotalFrames(file.c_str(), &frames, &ms, &samples, &audioMs), 0u);
    EXPECT_EQ(int64_t(frames), probe.Video().frames);
    const std::string rate = c.rate;
    const size_t slash = rate.find('/');
    // The rate comes as "25" or as "30000/1001", so it is divided only when there is a slash.
    const double fps = slash == std::string::npos ? std::stod(rate)
                                                  : std::stod(rate.substr(0, slash)) / std::stod(rate.substr(slash + 1));
    // Elementary streams count whole pictures, system streams the span of
    // their time stamps: within two picture periods either way.
    EXPECT_NEAR(double(ms), frames * 1000.0 / fps, 2000.0 / fps);
    if (c.audioRate) {
      // The tolerance is one Layer II frame of 1152 samples.
      EXPECT_NEAR(double(samples), double(probe.Audio().frames * 1152), 1152.0);
      EXPECT_GT(audioMs, 4000u);
    } else {
      EXPECT_EQ(samples, 0u);
    }
    // Every out may be absent.
    EXPECT_EQ(tools.calcTotalFrames(file.c_str(), nullptr, nullptr, nullptr, nullptr), 0u);
  }
  DWORD frames = 0;
  EXPECT_EQ(tools.calcTotalFrames((dir / "none.mpg").c_str(), &frames, nullptr, nullptr, nullptr), 256u);
}

// Splits bytes into clip.mpg, clip.001.mpg and clip.002.mpg.
void Divide(const std::vector<uint8_t>& bytes, const fs::path& folder, size_t part) {
  const char* names[] = {"clip.mpg", "clip.001.mpg", "clip.002.mpg"};
  for (size_t k = 0; k < 3; ++k) {
    // The last part takes the remainder. With 10000 bytes and a part of 2048 the pieces are 0 to
    // 2048, 2048 to 4096 and 4096 to 10000. Two parts must fit in the data.
    const size_t from = k * part, to = k == 2 ? bytes.size() : (k + 1) * part;
    orv::test::WriteFile(folder / names[k], std::vector<uint8_t>(bytes.begin() + ptrdiff_t(from), bytes.begin() + ptrdiff_t(to)));
  }
}

TEST(FrameTotals, ADividedFileCountsAsOneAndALaterPartFromItself) {
  FileTools tools;
  TempDir dir("totals");
  const fs::path whole = MakeProgram(dir, "whole.vob", "vob", 6.0);
  const std::vector<uint8_t> bytes = orv::test::ReadFile(whole);
  // Rounds a third of the file down to whole packs of 2048 bytes, so a part begins with a pack
  // header and no packet is torn: 4000000 bytes give 1333333 and then 651 packs, 1333248 bytes.
  const size_t part = bytes.size() / 3 / 2048 * 2048;
  Divide(bytes, dir.path(), part);
  DWORD wholeFrames = 0, setFrames = 0, samples = 0, setSamples = 0;
  ASSERT_EQ(tools.calcTotalFrames(whole.c_str(), &wholeFrames, nullptr, &samples, nullptr), 0u);
  // Naming the first part is enough; the two numbered ones beside it have to be found and counted
  // with it.
  ASSERT_EQ(tools.calcTotalFrames((dir / "clip.mpg").c_str(), &setFrames, nullptr, &setSamples, nullptr), 0u);
  EXPECT_EQ(setFrames, wholeFrames);
  EXPECT_EQ(setSamples, samples);
  EXPECT_EQ(int64_t(wholeFrames), orv::test::Probe(whole).Video().frames);

  // From part 2 on: the pictures shown from the first sequence header in
  // that part to the end.
  const auto video = ProbePackets(whole, "v");
  int64_t start = -1;
  // Relies on file order: the first key packet at or behind the cut is where decoding can begin in
  // the third part.
  for (const ProbePacket& p : video)
    if (p.key && p.pos >= int64_t(2 * part)) {
      start = p.pts;
      break;
    }
  ASSERT_GE(start, 0);
  // Counts by time stamp, not by position. In an open GOP the B pictures stored after the key
  // picture but shown before it need the GOP before, so they are left out.
  const int64_t later = std::count_if(video.begin(), video.end(), [&](const ProbePacket& p) { return p.pts >= start; });
  DWORD partFrames = 0;
  // Named directly, a later part is counted by itself, without going back to the earlier ones.
  ASSERT_EQ(tools.calcTotalFrames((dir / "clip.002.mpg").c_str(), &partFrames, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(int64_t(partFrames), later);
}

TEST(FrameTotals, TimeStampsThatCrossTheClockWrapAreCountedAcrossIt) {
  FileTools tools;
  TempDir dir("totals");
  const fs::path plain = MakeProgram(dir, "plain.vob");
  std::vector<uint8_t> bytes = orv::test::ReadFile(plain);
  const auto video = ProbePackets(plain, "v");
  // The first picture one second before the clock wraps.
  const uint64_t wrap = uint64_t{1} << 33;
  // Time stamps are 33 bits at 90 kHz. With a first stamp of 45000 the shift is 8589934592 - 90000
  // - 45000 = 8589799592, which puts that picture at 8589844592. After one second the stamps start
  // again from 0 and the other three seconds follow there.
  ShiftProgramStamps(bytes, wrap - 90000 - uint64_t(video[0].pts));
  const fs::path shifted = dir / "shifted.vob";
  orv::test::WriteFile(shifted, bytes);
  DWORD frames = 0, ms = 0, samples = 0, audioMs = 0, plainFrames = 0, plainMs = 0, plainSamples = 0, plainAudioMs = 0;
  ASSERT_EQ(tools.calcTotalFrames(plain.c_str(), &plainFrames, &plainMs, &plainSamples, &plainAudioMs), 0u);
  ASSERT_EQ(tools.calcTotalFrames(shifted.c_str(), &frames, &ms, &samples, &audioMs), 0u);
  // Taking the last stamp minus the first would give a negative span here, so equal totals show
  // that the wrap is taken into account.
  EXPECT_EQ(frames, plainFrames);
  EXPECT_EQ(ms, plainMs);
  EXPECT_EQ(samples, plainSamples);
  EXPECT_EQ(audioMs, plainAudioMs);
  EXPECT_EQ(int64_t(frames), orv::test::Probe(plain).Video().frames);
}

TEST(FrameTotals, TheFirstSequenceHeaderOfAFile) {
  FileTools tools;
  TempDir dir("totals");
  const fs::path file = MakeProgram(dir, "p.vob");
  const auto video = ProbePackets(file, "v");
  ULONGLONG header = 0, pack = 0, pts = 0;
  // Gives the header's offset, that of the pack it lies in, and a time stamp.
  ASSERT_EQ(tools.searchSequenceHeader(file.c_str(), &header, &pack, &pts), 0u);
  const std::vector<uint8_t> bytes = orv::test::ReadFile(file);
  // Checked first because the next line indexes into the file at the offset returned.
  ASSERT_LT(header + 4, bytes.size());
  // A start code is 00 00 01 and a fourth byte that tells its kind: 0xB3 for a sequence header
  // and, below, 0xBA for a pack.
  EXPECT_EQ(bytes[header + 3], 0xB3);
  EXPECT_EQ(bytes[pack + 3], 0xBA);
  EXPECT_LT(pack, header);
  EXPECT_EQ(int64_t(pts), video[0].pts);
}

}  // namespace
}  // namespace encfront_test
