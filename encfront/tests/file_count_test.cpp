// The frame-count rewrite on streams the test writes, and the file count
// through the stream-join library on files ffmpeg makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "file_tools.h"
#include "outside/streamjoin/streamjoin.h"

namespace encfront_test {
namespace {

namespace fs = orv::test::fs;
using orv::test::Ffmpeg;
using orv::test::TempDir;

// Patches the frame count kept in a stream's user data and compares the file byte for byte with
// what was there before, then checks picture and sample counts on files that ffmpeg encodes. The
// two rewrite tests build their streams in memory, write them to a temporary folder, call
// changeTotalFrames and read the file back; AfterSignature gives both the offset where bytes may
// differ. The counting tests take their truth from ffprobe or from a stream ffmpeg copies out.
// Delivery keeps what the library's callbacks receive in static members, which must be reset
// between runs.
struct RewriteCase {
  const char* name;
  std::vector<uint8_t> stream;
  DWORD result;
  uint32_t countBytes;  // bytes that may change: the count's
};

// The offset of the first byte after the encoder's signature.
size_t AfterSignature(const std::vector<uint8_t>& s) {
  const std::string sig = "Orv Video Encoder Ver 2.0";
  const auto at = std::search(s.begin(), s.end(), sig.begin(), sig.end());
  // Without the signature in one piece the offset is 0. The callers then allow 0 changed bytes, so
  // the comparison covers the whole file.
  return at == s.end() ? 0 : size_t(at - s.begin()) + sig.size();
}

TEST(FrameCountRewrite, PatchesTheCountInPlaceAndNothingElse) {
  FileTools tools;
  TempDir dir("rewrite");
  SequenceFields m1;
  m1.userData = {0, 0, 0, 5};
  SequenceFields m2;
  m2.mpeg2 = true;
  // The rate takes 18 bits: 0x02, 0x71 and the top two bits of 0x00 make 625 x 4 = 2500. The count
  // takes the next 32 bits and ends in 0x01 and the top two bits of 0x40, binary 101.
  m2.userData = {0x02, 0x71, 0x00, 0x00, 0x00, 0x01, 0x40};  // 2500 x 400, count 5
  SequenceFields ten;
  ten.mpeg2 = true;
  // An 0xFF splits both 32-bit values in the middle: 00 00 and 13 88 make 5000, a rate of 2000000
  // in units of 400, and 00 00 and 00 05 make the count 5.
  ten.userData = {0x00, 0x00, 0xFF, 0x13, 0x88, 0x00, 0x00, 0xFF, 0x00, 0x05};
  SequenceFields none;
  none.signature = false;
  SequenceFields far = m1;  // the block after 64 KiB
  far.pictureFill = std::vector<uint8_t>(40, 0x55);
  std::vector<uint8_t> farStream = WriteVideo(far);
  // The first 12 bytes are a sequence header without matrices, which stays at the front. The
  // filler has no zero bytes, so it cannot form a start code.
  farStream.insert(farStream.begin() + 12, 70000, 0x55);
  // A block whose GOP start code ends the file: the 10 bytes written from
  // the signature on would reach 2 bytes past the end.
  SequenceFields atEnd = m1;
  atEnd.pictures = 0;
  std::vector<uint8_t> endStream = WriteVideo(atEnd);
  endStream.resize(AfterSignature(endStream) + 4 + 4);

  // The last number equals the length of the user data after the signature: 4, 7 or 10 bytes. A
  // refusal allows no change.
  const std::vector<RewriteCase> cases = {
      {"mpeg1_four_bytes", WriteVideo(m1), 0, 4},
      {"mpeg2_seven_bytes", WriteVideo(m2), 0, 7},
      {"ten_bytes", WriteVideo(ten), 0, 10},
      {"program_stream_ten_bytes", VariableRateProgram(8000000, 2000000), 0, 10},
      {"without_the_block", WriteVideo(none), 257, 0},
      {"block_beyond_64_KiB", farStream, 257, 0},
      {"block_at_the_end", endStream, 0, 4},
  };
  // Four different bytes, so a count written in the wrong byte order or one byte off reads back as
  // another number.
  const DWORD count = 0x01020304;
  for (const RewriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / (std::string(c.name) + ".mpg");
    orv::test::WriteFile(file, c.stream);
    MpegVideoInfo before{};
    // Read before the patch to keep the old rate. The result goes unchecked because the refused
    // cases and the program stream never use this record.
    tools.videoInfo(file.c_str(), &before);
    ASSERT_EQ(tools.changeTotalFrames(file.c_str(), count), c.result);
    const std::vector<uint8_t> after = orv::test::ReadFile(file);
    ASSERT_EQ(after.size(), c.stream.size());
    const size_t from = AfterSignature(c.stream);
    for (size_t i = 0; i < after.size(); ++i)
      if (i < from || i >= from + c.countBytes) ASSERT_EQ(after[i], c.stream[i]) << "byte " << i;
    if (c.result) continue;
    // The std::string makes this a comparison of text; two const char pointers would compare
    // addresses.
    if (c.name == std::string("program_stream_ten_bytes")) {
      MpegFileInfo info{};
      ASSERT_EQ(tools.fileInfo(file.c_str(), &info), 1u);
      EXPECT_EQ(info.userDataFrameCount, count);
      EXPECT_EQ(info.userDataBitRate, 2000000u);
      continue;
    }
    MpegVideoInfo v{};
    ASSERT_EQ(tools.videoInfo(file.c_str(), &v), 1u);
    EXPECT_EQ(v.userDataFrameCount, count);
    // In the seven-byte form the third byte holds the end of the rate and the start of the count,
    // so a count written over whole bytes would damage the rate.
    EXPECT_EQ(v.userDataBitRate, before.userDataBitRate);
  }
  // A file that cannot be opened gives 256, apart from the 257 of a file without a usable block.
  EXPECT_EQ(tools.changeTotalFrames((dir / "none.m2v").c_str(), 1), 256u);
}

// A program stream of video alone is searched as an elementary stream, but
// a block measured across a packet header would take the header for data:
// the block must lie in one video packet, else 257 and nothing written.
struct SplitCase {
  const char* name;
  bool mpeg1;  // four bytes of count, else ten bytes of rate and count
  int cut;     // the video cut this far from the first byte after the signature
  DWORD result;
};

TEST(FrameCountRewrite, VideoOnlyProgramStreamNeedsTheBlockInOneVideoPacket) {
  FileTools tools;
  TempDir dir("split");
  // The cuts are sums of these lengths. -25 - 4 = -29 puts the whole block, start code included,
  // at the head of the second packet; 10 + 4 = 14 ends the first packet just after the GOP start
  // code.
  const int kSignature = 25, kBlockCode = 4, kGopCode = 4;
  const std::vector<SplitCase> cases = {
      {"sequence_header_in_an_earlier_packet", false, -kSignature - kBlockCode, 0},
      {"cut_in_the_signature", false, -10, 257},
      {"cut_in_the_count", false, 4, 257},
      {"cut_before_the_gop_code", false, 10, 257},
      {"cut_after_the_gop_code", false, 10 + kGopCode, 0},
      {"mpeg1_cut_in_the_count", true, 2, 257},
      {"mpeg1_cut_before_the_gop_code", true, 4, 257},
      // The two bytes after the GOP start code are written back unchanged.
      {"mpeg1_cut_after_the_gop_code", true, 4 + kGopCode, 0},
  };
  const DWORD count = 0x01020304;
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    SequenceFields f;
    f.mpeg2 = !c.mpeg1;
    f.userData = c.mpeg1 ? std::vector<uint8_t>{0, 0, 0, 5}
                         : std::vector<uint8_t>{0x00, 0x00, 0xFF, 0x13, 0x88, 0x00, 0x00, 0xFF, 0x00, 0x05};
    const std::vector<uint8_t> video = WriteVideo(f);
    // The sum is made in int so that a negative cut moves back from the signature's end; it must
    // not fall below 0 before the conversion.
    const std::vector<uint8_t> stream = VideoOnlyProgram(video, {size_t(int(AfterSignature(video)) + c.cut)});
    const fs::path file = dir / (std::string(c.name) + ".mpg");
    orv::test::WriteFile(file, stream);
    MpegFileInfo before{};
    ASSERT_EQ(tools.fileInfo(file.c_str(), &before), 1u);
    ASSERT_NE(before.muxRate, 0u);
    // Reading finds the count in all these cases, even where a packet header splits the block. The
    // refusals below therefore concern writing alone.
    ASSERT_EQ(before.userDataFrameCount, 5u);

    EXPECT_EQ(tools.changeTotalFrames(file.c_str(), count), c.result);
    const std::vector<uint8_t> after = orv::test::ReadFile(file);
    ASSERT_EQ(after.size(), stream.size());
    // Nothing but the count may change, and nothing at all on a refusal.
    const size_t from = AfterSignature(stream), changed = c.result ? 0 : c.mpeg1 ? 4 : 10;
    // The file's size stands for "no difference". The loop ends at the first wrong byte, so a
    // failure reports one offset and not thousands.
    size_t first = after.size();
    for (size_t i = 0; i < after.size() && first == after.size(); ++i)
      if ((i < from || i >= from + changed) && after[i] != stream[i]) first = i;
    EXPECT_EQ(first, after.size()) << "a byte changed " << int(first) - int(from) << " after the signature";
    if (c.result) continue;
    MpegFileInfo info{};
    ASSERT_EQ(tools.fileInfo(file.c_str(), &info), 1u);
    EXPECT_EQ(info.userDataFrameCount, count);
    EXPECT_EQ(info.userDataBitRate, before.userDataBitRate);
  }
}

struct CountCase {
  const char* name;
  const char* file;
  Args args;
  // 0 when the file holds no audio; the sound checks are then skipped.
  int audioRate;
  BYTE type;
};

TEST(FileCount, CountsPicturesAndSamplesThroughTheStreamJoinLibrary) {
  TempDir dir("count");
  // The first list is taken by value, so shared lists such as mp2 stay as they are.
  auto plus = [](Args a, const Args& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Args mp2 = {"-c:a", "mp2", "-b:a", "192k"};
  const std::vector<CountCase> cases = {
      {"mpeg1_system", "a.mpg", plus(plus(ConstantVideo("mpeg1video", 1150000, 40960), mp2), {"-f", "mpeg"}), 44100,
       STREAMJOIN_MPEG1_SYSTEM},
      {"mpeg1_video", "b.m1v", plus(ConstantVideo("mpeg1video", 1150000, 40960), {"-f", "mpeg1video"}), 0,
       STREAMJOIN_MPEG1_VIDEO},
      {"layer2", "c.mp2", plus(mp2, {"-vn", "-f", "mp2"}), 48000, STREAMJOIN_MPEG1_AUDIO},
      {"mpeg2_program", "d.vob", plus(plus(ConstantVideo("mpeg2video", 4000000, 229376), mp2), {"-f", "vob"}), 48000,
       STREAMJOIN_MPEG2_PROGRAM},
      {"mpeg2_video", "e.m2v", plus(ConstantVideo("mpeg2video", 4000000, 229376), {"-f", "mpeg2video"}), 0,
       STREAMJOIN_MPEG2_VIDEO},
  };
  {
    // The enclosing block ends this object before the one without the library is made.
    FileTools tools(true);
    ASSERT_NE(tools.module(), nullptr);
    for (const CountCase& c : cases) {
      SCOPED_TRACE(c.name);
      const fs::path file = dir / c.file;
      Ffmpeg(plus(TestSources("352x288", "25", c.audioRate ? c.audioRate : 48000, 3.0), plus(c.args, {file.string()})));
      const orv::test::ProbeInfo probe = orv::test::Probe(file);
      MpegFileInfo i{};
      ASSERT_EQ(tools.fileCount(file.c_str(), &i), 1u);
      // Types 1 and 9 are the ones that must report a mux rate; the other three must leave it 0.
      const bool video = c.type != STREAMJOIN_MPEG1_AUDIO, system = c.type == 1 || c.type == 9;
      EXPECT_EQ(i.mpegVersion, c.type == 9 || c.type == 13 ? 2u : 1u);
      if (video) {
        EXPECT_EQ(int64_t(i.videoFrames), probe.Video().frames);
        EXPECT_EQ(i.width, 352u);
        EXPECT_EQ(i.height, 288u);
        EXPECT_EQ(i.frameRate1000, 25000u);
      }
      if (c.audioRate && (system || !video)) {
        const auto& a = probe.Audio();
        // A Layer II frame holds 1152 samples, so half a frame is allowed: for 125 frames, 144000
        // samples, anything from 143424 to 144576 passes.
        EXPECT_NEAR(double(i.audioSamples), double(a.frames * 1152), 576.0);
        EXPECT_EQ(i.audioSamplingRate, uint32_t(a.sampleRate));
        EXPECT_EQ(i.audioBitRate, 192000u);
        EXPECT_EQ(i.channels, uint32_t(a.channels));
      }
      EXPECT_EQ(i.muxRate != 0, system);
    }
    // A transport stream is not a kind the library describes.
    const fs::path ts = dir / "t.ts";
    Ffmpeg(plus(TestSources("352x288", "25", 48000, 1.0), {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts", ts}));
    MpegFileInfo i{};
    EXPECT_EQ(tools.fileCount(ts.c_str(), &i), 0u);
    EXPECT_EQ(tools.fileCount((dir / "none.mpg").c_str(), &i), 0u);
  }
  FileTools without(false);
  MpegFileInfo i{};
  // The same file was counted above with the library present, so the 0 here comes from its
  // absence.
  EXPECT_EQ(without.fileCount((dir / "a.mpg").c_str(), &i), 0u);
  EXPECT_EQ(i.videoFrames, 0u);
}

// The stream-join library on its own: payloads in file order, the stop,
// and the end callback once.
struct Delivery {
  // The callbacks are plain functions without a context argument, so their results have to live in
  // statics.
  static inline std::vector<std::pair<DWORD, DWORD>> calls;
  static inline int ends = 0;
  static inline size_t stopAfter = 0;
  static DWORD WINAPI Data(DWORD id, DWORD bytes, const BYTE*) {
    calls.emplace_back(id, bytes);
    // Returning 0 asks for the stop. With stopAfter at 5 the fifth payload is still recorded
    // before the 0 goes back; with 0 the delivery runs to the end.
    return stopAfter && calls.size() >= stopAfter ? 0 : 1;
  }
  static DWORD WINAPI End(DWORD) { return ++ends, 0; }
};

TEST(StreamJoin, DeliversEveryPayloadAndStopsWhenAsked) {
  TempDir dir("join");
  const fs::path file = dir / "p.vob";
  Args a = TestSources("352x288", "25", 48000, 2.0);
  a.insert(a.end(), {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "vob", file.string()});
  Ffmpeg(a);
  LibraryFolder folder;
  folder.Place("Streamjoin.dll", "Streamjoin.dll");
  const HMODULE join = LoadLibraryA((folder.path() / "Streamjoin.dll").c_str());
  ASSERT_NE(join, nullptr);
  const auto query = reinterpret_cast<PFN_StreamjoinQueryFileInfo>(
      reinterpret_cast<void*>(GetProcAddress(join, "StreamjoinQueryFileInfo")));
  const auto demux =
      reinterpret_cast<PFN_StreamjoinDemux>(reinterpret_cast<void*>(GetProcAddress(join, "StreamjoinDemux")));
  // GetProcAddress gives null for a name the library does not export, so both pointers are checked
  // before use.
  ASSERT_TRUE(query && demux);
  StreamjoinFileInfo info{};
  ASSERT_EQ(query(file.c_str(), &info), 0u);
  EXPECT_EQ(info.streamType, STREAMJOIN_MPEG2_PROGRAM);
  EXPECT_EQ(info.audioSamplingRate, 48000u);
  EXPECT_EQ(info.audioMode, STREAMJOIN_MODE_SINGLE);

  Delivery::calls.clear();
  Delivery::ends = 0;
  ASSERT_EQ(demux(file.c_str(), &info, Delivery::Data, Delivery::End), 0u);
  EXPECT_EQ(Delivery::ends, 1);
  uint64_t videoBytes = 0;
  for (const auto& [id, bytes] : Delivery::calls)
    if (id == 0xE0) videoBytes += bytes;
  // The video payloads are the stream ffmpeg copies out of the file.
  const fs::path es = dir / "v.m2v";
  Ffmpeg({"-i", file.string(), "-map", "0:v", "-c", "copy", "-f", "mpeg2video", es.string()});
  // Copying does not re-encode, so equal sizes mean that no video payload was dropped or delivered
  // twice.
  EXPECT_EQ(videoBytes, fs::file_size(es));

  const size_t all = Delivery::calls.size();
  Delivery::calls.clear();
  Delivery::stopAfter = 5;
  // A stop asked for by the callback still counts as success.
  EXPECT_EQ(demux(file.c_str(), &info, Delivery::Data, Delivery::End), 0u);
  EXPECT_EQ(Delivery::calls.size(), 5u);
  EXPECT_LT(5u, all);
  // Left at 5, the static would also cut short any later run in this process.
  Delivery::stopAfter = 0;
  EXPECT_EQ(demux((dir / "none.vob").c_str(), &info, Delivery::Data, Delivery::End), 1u);
  FreeLibrary(join);
}

}  // namespace
}  // namespace encfront_test
