// The rules of the file descriptions on the plug-in's own objects: the
// cache on keys the test builds, the trust in recorded counts, the average
// rate, time stamps and time codes, and a whole analysis on tools the test
// scripts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hostplugin/src/file_info.h"
#include "peers.h"

namespace {

using namespace hox;

// Checks the description rules against numbers worked by hand, without a real front end. The
// cache, the trust in a recorded count, the average rate and the stamp arithmetic are called
// directly on built records. Whole analyses run through a FileTools table of scripted functions:
// gDescription is what the front end reports, and the reader's globals set which frames decode and
// record the calls. Those globals and the bound tools are shared state, so the tests set them
// before each analysis and bind an empty table at the end. A number put in the frame count shows
// which stored record a lookup returned.
HoxMpegFileInfo Marked(DWORD mark) {
  HoxMpegFileInfo info = {};
  info.dwFrameCount = mark;
  return info;
}

// The high time word is the same in all keys, so two keys of one size differ only in the low word.
FileKey Key(uint64_t size, DWORD time) {
  FileKey k;
  k.size = size;
  k.created.dwLowDateTime = time;
  k.created.dwHighDateTime = 0x01D0;
  return k;
}

// The cache is the process's one ring: the cases run in order on it.
TEST(FileInfoCache, KeysRingAndLongNames) {
  const FileKey key = Key(1000, 7);
  // Takes slot 0. The slot numbers below hold only if nothing was stored in this process before.
  StoreCachedFileInfo("clip.mpg", key, Marked(1));
  struct Lookup {
    const char* what;
    const char* name;
    FileKey key;
    bool hit;
  };
  // Each row after the first changes one part of the stored entry, and one difference is enough to
  // miss. Names are compared with their case.
  const Lookup lookups[] = {
      {"same name, size and time", "clip.mpg", key, true},
      {"another size", "clip.mpg", Key(1001, 7), false},
      {"another time", "clip.mpg", Key(1000, 8), false},
      {"a name differing in case", "Clip.mpg", key, false},
      {"an empty name", "", key, false},
  };
  for (const Lookup& l : lookups) {
    HoxMpegFileInfo info = {};
    EXPECT_EQ(FindCachedFileInfo(l.name, l.key, &info), l.hit) << l.what;
    if (l.hit) EXPECT_EQ(info.dwFrameCount, 1u) << l.what;
  }

  // A name of 511 characters is not cached and takes no slot.
  const std::string longName(kCachedNameChars, 'n');
  StoreCachedFileInfo(longName.c_str(), key, Marked(2));
  HoxMpegFileInfo info = {};
  EXPECT_FALSE(FindCachedFileInfo(longName.c_str(), key, &info));
  // One character shorter, 510, is the longest name that is kept; it takes slot 1.
  const std::string longest(kCachedNameChars - 1, 'n');
  StoreCachedFileInfo(longest.c_str(), key, Marked(3));
  EXPECT_TRUE(FindCachedFileInfo(longest.c_str(), key, &info));

  // Slots 2 to 19 hold 18 more files; the next one takes slot 0 again.
  for (int n = 0; n < kFileInfoCacheSlots - 2; ++n)
    StoreCachedFileInfo(("file" + std::to_string(n)).c_str(), key, Marked(10 + DWORD(n)));
  // The ring is now exactly full and nothing has been overwritten. Had the name that was too long
  // used a slot, the last of the 18 stores would already have replaced this entry.
  EXPECT_TRUE(FindCachedFileInfo("clip.mpg", key, &info));
  StoreCachedFileInfo("the21st.mpg", key, Marked(99));
  EXPECT_FALSE(FindCachedFileInfo("clip.mpg", key, &info)) << "the first slot was taken";
  EXPECT_TRUE(FindCachedFileInfo("the21st.mpg", key, &info));
  EXPECT_EQ(info.dwFrameCount, 99u);
  // A full ring gives up one entry per store, the oldest first.
  EXPECT_TRUE(FindCachedFileInfo(longest.c_str(), key, &info)) << "the second slot stays";
}

TEST(FileInfoTrust, RecordedCountsAgainstTheEstimate) {
  struct Case {
    const char* what;
    DWORD recorded, estimate, recordedRate, headerRate;
    bool trusted;
  };
  // The ratio is the estimate in hundredths of the recorded count, with the fraction dropped: 899
  // against 1000 gives 89 and is refused, 900 gives 90 and passes. It decides only when the
  // recorded rate agrees with the header's; the second and third rows are trusted at a ratio of
  // 500. For small counts a difference of one is accepted, since 6 against 5 is already 120.
  const Case cases[] = {
      {"nothing recorded", 0, 1000, 6000000, 6000000, false},
      {"no recorded rate", 1000, 5000, 0, 6000000, true},
      {"a recorded rate unlike the header's", 1000, 5000, 5000000, 6000000, true},
      {"ratio 100", 1000, 1000, 6000000, 6000000, true},
      {"ratio 110", 1000, 1100, 6000000, 6000000, true},
      {"ratio 115", 1000, 1150, 6000000, 6000000, false},
      {"ratio 90", 1000, 900, 6000000, 6000000, true},
      {"ratio 89", 1000, 899, 6000000, 6000000, false},
      {"a small count one apart", 5, 6, 6000000, 6000000, true},
      {"a small count two apart", 5, 7, 6000000, 6000000, false},
  };
  for (const Case& c : cases) {
    MpegFileInfo f = {};
    f.userDataFrameCount = c.recorded;
    f.videoFrames = c.estimate;
    f.userDataBitRate = c.recordedRate;
    f.videoBitRate = c.headerRate;
    EXPECT_EQ(TrustRecordedFrameCount(f), c.trusted) << c.what;
  }
}

TEST(FileInfoAverage, VideoShareDecidesTheVariableRate) {
  struct Case {
    const char* what;
    DWORD header, audio, mux, recorded, total;
    bool privateAudio;
    DWORD average, variable;
  };
  // The share is the measured total in hundredths of the header rate, and below 80 the file counts
  // as variable. A program stream's audio is taken off first: 4300000 less 224000 is 81 of
  // 5000000, while 4200000 less 224000 is 79. The average is then the recorded rate or, without
  // one, half the header rate; the halves 3000000 and 2500000 are raised to 4000000, but 1500000
  // stays.
  const Case cases[] = {
      {"peak 9 800 000 at share 60", 9800000, 0, 0, 0, 5880000, false, 4900000, 1},
      {"peak 6 000 000: the half is raised", 6000000, 0, 0, 0, 3600000, false, 4000000, 1},
      {"peak 3 000 000: the half stays", 3000000, 0, 0, 0, 1800000, false, 1500000, 1},
      {"the recorded rate is the average", 9800000, 0, 0, 5000000, 5880000, false, 5000000, 1},
      {"share 80 is constant", 5000000, 0, 0, 0, 4000000, false, 5000000, 0},
      {"a program stream less its audio", 5000000, 224000, 5400000, 0, 4300000, false, 5000000, 0},
      {"its audio tips it below 80: the half raised", 5000000, 224000, 5400000, 0, 4200000, false, 4000000, 1},
      {"share 84 without private audio", 5000000, 0, 5400000, 0, 4200000, false, 5000000, 0},
      {"private audio lowers the share by 5", 5000000, 0, 5400000, 0, 4200000, true, 4000000, 1},
      {"nothing measured", 9800000, 0, 0, 0, 0, false, 9800000, 0},
  };
  for (const Case& c : cases) {
    HoxMpegFileInfo r = {};
    r.dwVideoBitRate = c.header;
    r.dwAudioBitRate = c.audio;
    r.dwMuxRate = c.mux;
    r.dwRecordedBitRate = c.recorded;
    r.dwTotalBitRate = c.total;
    r.bAc3Audio = c.privateAudio;
    // Reads its inputs from the record and writes the average and the flag back into it.
    SetAverageBitRate(&r);
    EXPECT_EQ(r.dwAverageBitRate, c.average) << c.what;
    EXPECT_EQ(r.bVariableBitRate, c.variable) << c.what;
  }
}

TEST(FileInfoCounts, StampsAndTimeCodes) {
  // Time stamps are 33-bit counts of a 90 kHz clock and start again from 0 here.
  constexpr uint64_t kWrap = uint64_t{1} << 33;
  struct Stamps {
    const char* what;
    uint64_t first, last, offset;
    DWORD rate;
    uint64_t frames;
  };
  // One picture lasts 3003 ticks at 29.97 Hz and 3600 at 25 Hz, and the last picture counts too,
  // so 49 steps make 50 frames. An offset of nine pictures leaves 40 steps and 41 frames. Across
  // the wrap, 10 steps before and 39 after add up to 49. The step back from 100000 to 50000 is not
  // taken for a wrap and gives 0.
  const Stamps stamps[] = {
      {"60 frames at 29.97 Hz", 90000, 90000 + 59 * 3003, 0, 29970, 60},
      {"50 frames at 25 Hz", 0, 49 * 3600, 0, 25000, 50},
      {"an offset before the first sequence header", 0, 49 * 3600, 9 * 3600, 25000, 41},
      {"across the wrap", kWrap - 10 * 3600, 39 * 3600, 0, 25000, 50},
      {"backwards below 2^32", 100000, 50000, 0, 25000, 0},
      {"one stamp", 5000, 5000, 0, 25000, 0},
  };
  for (const Stamps& s : stamps)
    EXPECT_EQ(FramesBetweenStamps(s.first, s.last, s.offset, s.rate), s.frames) << s.what;

  // hours 19..23, minutes 13..18, marker 12, seconds 6..11, pictures 0..5
  auto code = [](DWORD h, DWORD m, DWORD s, DWORD p) { return h << 19 | m << 13 | 1u << 12 | s << 6 | p; };
  // 1 x 30 + 18: the rate 29970 is rounded up to 30 pictures a second.
  EXPECT_EQ(TimeCodeFrame(code(0, 0, 1, 18), 29970), 48u) << "non-drop codes count 30 a second";
  // 3723 seconds at 25 a second, plus 4, is 93079.
  EXPECT_EQ(TimeCodeFrame(code(1, 2, 3, 4), 25000), ((1u * 60 + 2) * 60 + 3) * 25 + 4);
  // 324000 comes back uncapped; the limit of two hours belongs to the analysis, not to this
  // function.
  EXPECT_EQ(TimeCodeFrame(code(3, 0, 0, 0), 29970), 3u * 3600 * 30);
}

// What the scripted front end describes.
MpegFileInfo gDescription;
// Ignores the file name, so the described stream need not match the bytes on disk. The 1 it stores
// in notAtStart must come out as bLateFirstHeader.
DWORD WINAPI ScriptedInfo(const char*, MpegFileInfo* info, DWORD* notAtStart) {
  *info = gDescription;
  *notAtStart = 1;
  return FILE_TOOL_OK;
}

// Video alone: the audio fields, the mux rate and the recorded values stay 0 until a test sets
// them.
MpegFileInfo ElementaryVideo() {
  MpegFileInfo f = {};
  f.width = 352;
  f.height = 240;
  f.frameRate1000 = 29970;
  f.videoBitRate = 6000000;
  f.mpegVersion = 1;
  f.totalBitRate = 6000000;
  return f;
}

// A file of 7 500 000 bytes: 10 s at 6 000 000 bit/s, 300 frames at 29.97 Hz
// by the estimate. No measuring tool is bound, so measuring falls back to
// the estimate.
TEST(FileInfoAnalysis, TrustEstimateAndCaps) {
  orv::test::TempDir dir("hoxrules");
  const std::string file = (dir / "clip.m1v").string();
  // Zeros contain no start code, so the file contributes its size and nothing else.
  orv::test::WriteFile(file, std::vector<uint8_t>(7500000, 0));
  FileTools tools;
  tools.getInfoEx = ScriptedInfo;
  SetFileTools(tools);

  struct Case {
    const char* what;
    DWORD recorded, recordedRate, estimate, totalRate, layer, samplingRate;
    bool described;
    DWORD frames, samples;
  };
  // 1000 frames at 29.97 Hz last 33.37 s, which is 1471471 samples at 44100 Hz. The three-hour row
  // is trusted in spite of its estimate because it has no recorded rate. Its samples are capped on
  // their own, at 7200 x 48000 less one; working them out from the capped frame count would give
  // 345598398.
  const Case cases[] = {
      {"a recorded count near the estimate is taken", 1000, 6000000, 1050, 6000000, 0, 0, true, 1000, 0},
      {"1 000 recorded against 1 150 is measured again", 1000, 6000000, 1150, 6000000, 0, 0, true, 300, 0},
      {"nothing recorded: the estimate", 0, 0, 1150, 6000000, 0, 0, true, 300, 0},
      {"no total rate: the front end's count stays", 0, 0, 1150, 0, 0, 0, true, 1150, 0},
      {"audio as long as the video", 1000, 6000000, 1050, 6000000, 2, 44100, true, 1000, 1471471},
      {"three hours recorded: capped below two hours", 323676, 0, 300, 6000000, 2, 48000, true, 215783, 345599999},
      {"Layer III is refused", 0, 0, 1150, 6000000, 3, 44100, false, 0, 0},
  };
  for (const Case& c : cases) {
    // Starts afresh for each row, or the audio fields of an earlier row would carry over.
    gDescription = ElementaryVideo();
    gDescription.userDataFrameCount = c.recorded;
    gDescription.userDataBitRate = c.recordedRate;
    gDescription.videoFrames = c.estimate;
    gDescription.totalBitRate = c.totalRate;
    if (c.layer) {
      gDescription.audioLayer = c.layer;
      gDescription.audioSamplingRate = c.samplingRate;
      gDescription.audioBitRate = 224000;
      // A count that must not come through: the expected samples follow from the video's length.
      gDescription.audioSamples = 1;
    }
    HoxMpegFileInfo info = {};
    // The same unchanged file gives a different result for each row, so this call must not answer
    // from the cache.
    ASSERT_EQ(AnalyzeMpegFileInfo(file.c_str(), &info), c.described) << c.what;
    if (!c.described) continue;
    EXPECT_EQ(info.dwFrameCount, c.frames) << c.what;
    EXPECT_EQ(info.dwSampleCount, c.samples) << c.what;
    EXPECT_EQ(info.dwSizeLow, 7500000u) << c.what;
    EXPECT_EQ(info.bLateFirstHeader, 1u) << c.what;
    // Tells whether a count was recorded, not whether it was trusted: the row with 1000 against
    // 1150 still expects 0.
    EXPECT_EQ(info.bNoRecordedFrames, c.recorded == 0 ? 1u : 0u) << c.what;
  }

  // Neither a complete picture nor complete audio.
  gDescription = ElementaryVideo();
  // Without a header rate the picture is incomplete, and no audio is described that could stand in
  // for it.
  gDescription.videoBitRate = 0;
  HoxMpegFileInfo info = {};
  EXPECT_FALSE(AnalyzeMpegFileInfo(file.c_str(), &info));
  SetFileTools(FileTools{});
}

// A scripted reader: frames below gDecodable read, the others fail; the
// reads are recorded.
int32_t gDecodable = 0;
bool gReaderOpens = true;
std::vector<int32_t> gReads;
int gEnds = 0;
// A single static reader serves every opening, so ending it only counts.
HoxMpegReader gReader = {kHoxMpegReaderTag, 0};
HoxMpegReader* __cdecl ScriptedBegin(const char*, BITMAPINFOHEADER*, uint32_t) {
  return gReaderOpens ? &gReader : nullptr;
}
// Frame numbers start at 0: with gDecodable at 297, frame 296 is the last to read. The picture
// pointer is left untouched.
int32_t __cdecl ScriptedRead(HoxMpegReader*, int32_t frame, void**, uint32_t) {
  gReads.push_back(frame);
  return frame < gDecodable ? 1 : 0;
}
void __cdecl ScriptedEnd(HoxMpegReader*) { ++gEnds; }

// The estimate of the file above is 300 frames; the last decodable frame
// sets the count when frame 300 cannot be read.
TEST(FileInfoAnalysis, LastDecodableFrame) {
  orv::test::TempDir dir("hoxlast");
  const std::string file = (dir / "clip.m1v").string();
  orv::test::WriteFile(file, std::vector<uint8_t>(7500000, 0));
  FileTools tools;
  tools.getInfoEx = ScriptedInfo;
  tools.readVideoBegin = ScriptedBegin;
  tools.readVideo = ScriptedRead;
  tools.readVideoEnd = ScriptedEnd;
  SetFileTools(tools);
  gDescription = ElementaryVideo();
  // Nothing is recorded, so the estimate of 300 from size and rate replaces this count.
  gDescription.videoFrames = 1150;

  struct Case {
    const char* what;
    bool opens;
    int32_t decodable;
    DWORD frames;
    size_t reads;
  };
  // Reading starts at frame 300 and steps back. With 297 decodable frames it tries 300, 299, 298,
  // 297 and 296; the last one reads, so the count is 296 + 1. After 30 failed steps, down to frame
  // 270, it gives up and keeps 300, which makes 31 reads.
  const Case cases[] = {
      {"frame 300 reads: the count stays", true, 1000, 300, 1},
      {"the last three do not decode", true, 297, 297, 5},
      {"none of the last 30 decodes", true, 200, 300, 31},
      {"no reader", false, 297, 300, 0},
  };
  for (const Case& c : cases) {
    gReaderOpens = c.opens;
    gDecodable = c.decodable;
    gReads.clear();
    gEnds = 0;
    HoxMpegFileInfo info = {};
    ASSERT_TRUE(AnalyzeMpegFileInfo(file.c_str(), &info)) << c.what;
    EXPECT_EQ(info.dwFrameCount, c.frames) << c.what;
    EXPECT_EQ(gReads.size(), c.reads) << c.what;
    if (!gReads.empty()) EXPECT_EQ(gReads.front(), 300) << c.what;
    // A reader that opened must be ended exactly once, also when no frame could be read; one that
    // did not open must not be ended.
    EXPECT_EQ(gEnds, c.opens ? 1 : 0) << c.what;
  }
  SetFileTools(FileTools{});
}

}  // namespace
