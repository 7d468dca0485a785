// Coded data in sessions on the system's own libraries, checked by the real
// peers: a Keepcut mix of copied and re-encoded pictures, the silent frame
// of a Keepcut audio session, the picture of skipped macroblocks, and the
// re-multiplexing of coded streams in a coded-data session.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "coded_session.h"
#include "real_session.h"

namespace encfront_test {
namespace {

using Bytes = std::vector<uint8_t>;
// Runs sessions that take or make coded data and judges the results from outside, with ffmpeg,
// mpg123, a header trace and direct searches for start codes. The Keepcut test encodes a source
// stream, cuts it into pieces of one picture and feeds them between two runs of re-encoded
// pictures. The skipped-picture test splices the front end's bytes into a stream ffmpeg made. The
// coded-data tests share one fixture that does the whole re-multiplexing in its constructor and
// leaves a file to inspect.
const std::string kSignature = "Orv Video Encoder Ver 2.0";

// A negative code matches whatever start code is there. The length test comes first, so the four
// reads stay inside the block.
bool StartCodeAt(const Bytes& b, size_t at, int code) {
  return at + 4 <= b.size() && b[at] == 0 && b[at + 1] == 0 && b[at + 2] == 1 && (code < 0 || b[at + 3] == code);
}
std::vector<size_t> StartCodes(const Bytes& b, int code) {
  std::vector<size_t> at;
  // The bound is written as i + 4 because size() - 4 would wrap around for a block shorter than
  // four bytes.
  for (size_t i = 0; i + 4 <= b.size(); ++i)
    if (StartCodeAt(b, i, code)) at.push_back(i);
  return at;
}

// A video stream cut into pieces of one picture each, as a client copies
// them: a piece begins at the sequence or group header before its picture,
// else at the picture; a trailing sequence end is left out.
std::vector<Bytes> OnePicturePieces(Bytes stream) {
  // The size test must come first: for a shorter stream size() - 4 wraps around, and the bounds
  // check in StartCodeAt would wrap back and pass.
  if (stream.size() >= 4 && StartCodeAt(stream, stream.size() - 4, 0xB7)) stream.resize(stream.size() - 4);
  std::vector<Bytes> pieces;
  // start is where the open piece begins; headers is the first sequence or group header since the
  // last picture or slice, or npos when there is none.
  size_t start = 0, headers = std::string::npos;
  bool picture = false;
  for (size_t i : StartCodes(stream, -1)) {
    const int code = stream[i + 3];
    // Just the first header of a run is kept, so a sequence header followed by a group header puts
    // the cut at the sequence header.
    if ((code == 0xB3 || code == 0xB8) && headers == std::string::npos) headers = i;
    // A slice belongs to the picture before it, so a header noted earlier can't mark the start of
    // the next one.
    if (code >= 0x01 && code <= 0xAF) headers = std::string::npos;
    if (code != 0x00) continue;
    const size_t boundary = headers == std::string::npos ? i : headers;
    // The first picture closes nothing. With a sequence header at 0, its picture at 38 and the
    // next picture at 500, the first piece is bytes 0 to 499 and the second starts at 500.
    if (picture) {
      pieces.emplace_back(stream.begin() + long(start), stream.begin() + long(boundary));
      start = boundary;
    }
    picture = true;
    headers = std::string::npos;
  }
  // The last piece has no picture after it to close it. Joined together, the pieces give back the
  // stream without its sequence end.
  pieces.emplace_back(stream.begin() + long(start), stream.end());
  return pieces;
}

// The drop-frame time code of picture n of the first minute at 29.97.
int64_t FirstMinuteTimeCode(int64_t n) { return 1 << 24 | 1 << 12 | (n / 30) << 6 | n % 30; }

// Our encoder's stream of 45 pictures (three groups).
Bytes SourceStream(const fs::path& dir) {
  RealSession run(SessionOf(720, 480, 0, 45, 9));
  const fs::path out = run.Begin("src.m2v");
  EXPECT_EQ(run.s.FeedAll(Pattern(), {}, 45), ENC_OK);
  EXPECT_EQ(run.s.End(), ENC_OK);
  const Bytes stream = ReadFile(out);
  // The copy goes into the caller's folder, which outlives the session made here.
  WriteFile(dir / "src.m2v", stream);
  return stream;
}

TEST(Keepcut, CopiedAndReEncodedPicturesReadAsOneStream) {
  TempDir dir("orvkeepcut");
  const std::vector<Bytes> copied = OnePicturePieces(SourceStream(dir.path()));
  // The feeding loop and the counts below rely on one piece for each source picture.
  ASSERT_EQ(copied.size(), 45u);

  RealSession run(SessionOf(720, 480, 0, 75, 9));
  Session& s = run.s;
  ASSERT_EQ(s.configured(), ENC_OK);
  // Another aspect code than the source's.
  DWORD aspect = 0;
  ASSERT_EQ(run.fe.getAspectRatio(s.handle(), &aspect), ENC_OK);
  // Swaps between 1 and 2, so the rewritten code in the copied headers can be told from the one
  // they came with.
  aspect = aspect == 2 ? 1 : 2;
  ASSERT_EQ(run.fe.setAspectRatio(s.handle(), aspect), ENC_OK);
  // Set before Begin, and added to the type the session already has.
  s.client().type.encodeType |= ENCODE_TYPE_KEEPCUT;
  const fs::path out = run.Begin("mix.m2v");
  const auto transcode = Entry<PFN_MPEGFileEncode>(run.fe, "MPEGFileTransCodeVideo");
  const auto transcodeFlush = Entry<PFN_MPEGFileEncode>(run.fe, "MPEGFileTransCodeVideoFlush");
  const auto stop = Entry<PFN_MPEGFileEncode>(run.fe, "MPEGFileTransCodeVideoStop");
  const auto restart = Entry<PFN_MPEGFileTransCodeReStart>(run.fe, "MPEGFileTransCodeVideoReStart");
  // The record is taken by value, so the entry gets the address of a local copy that stays put
  // over the retries.
  auto feed = [&](PFN_MPEGFileEncode entry, EncodeFeedData d) {
    DWORD r;
    // A full queue is no failure: the same record is offered again until a slot is free, and the
    // first other result is returned.
    while ((r = entry(s.handle(), &d)) == ENC_NO_FREE_SLOT) {
    }
    return r;
  };

  // 20 re-encoded pictures, the copied 45, 10 re-encoded, the stop.
  ASSERT_EQ(s.FeedAll(Pattern(), {}, 20), ENC_OK);
  // The restart marks the change of source; it is called here before the copied pictures and again
  // before the return to re-encoding.
  ASSERT_EQ(restart(s.handle()), ENC_OK);
  for (size_t i = 0; i < copied.size(); ++i) {
    // The record holds the address of the piece and not its bytes. copied is declared before the
    // session and so outlives it.
    const EncodeFeedData d{1, ULONG_PTR(copied[i].data()), copied[i].size(), 0, 0, 0, 0, 0};
    // The last piece, index 44, goes through the flush entry, which ends the copied run.
    ASSERT_EQ(feed(i + 1 < copied.size() ? transcode : transcodeFlush, d), ENC_OK) << i;
  }
  ASSERT_EQ(restart(s.handle()), ENC_OK);
  ASSERT_EQ(s.FeedAll(Pattern(), {}, 10), ENC_OK);
  ASSERT_EQ(feed(stop, EncodeFeedData{}), ENC_OK);
  ASSERT_EQ(s.End(), ENC_OK);
  // Counts both messages together, since the last piece arrives as a flush: 44 and 1.
  EXPECT_EQ(s.recorder().Units({ID_MPEG_TRANSVIDEO, ID_MPEG_TRANSVIDEO_FLUSH}), 45u);

  ExpectStrictDecode(out);
  EXPECT_EQ(Probe(out).Video().frames, 75);
  const HeaderTrace trace = TraceHeaders(out);
  int64_t pictures = 0;
  size_t groups = 0;
  for (const TraceUnit& u : trace.units) {
    if (u.kind == "Picture Header") ++pictures;
    if (u.kind == "Group of Pictures Header") {
      // A group header comes before its own pictures, so the count so far is the number of its
      // first picture. The groups start at 0, 15, 20, 35, 50 and 65; for 35 the code is 1 second
      // and 5 pictures.
      EXPECT_EQ(u.Get("time_code"), FirstMinuteTimeCode(pictures)) << "group " << groups;
      ++groups;
    }
    // Holds for the sequence headers of the copied part too, which came with another code.
    if (u.kind == "Sequence Header") EXPECT_EQ(u.Get("aspect_ratio_information"), int64_t(aspect));
  }
  EXPECT_EQ(pictures, 75);
  EXPECT_EQ(groups, 2u + 3 + 1) << "groups of 15 in 20, 45 and 10 pictures";

  const Bytes mix = ReadFile(out);
  const std::vector<size_t> pictureStarts = StartCodes(mix, 0x00);
  for (size_t end : StartCodes(mix, 0xB7)) EXPECT_GT(end, pictureStarts.back()) << "a sequence end inside";
  // The identification after the first sequence header (and its
  // extensions) carries 10 bytes; none of another length is readable.
  const std::vector<size_t> user = StartCodes(mix, 0xB2);
  ASSERT_FALSE(user.empty());
  const std::vector<size_t> codes = StartCodes(mix, -1);
  // Code 0 is the sequence header itself; the loop steps over the extensions (0xB5) behind it to
  // the next start code.
  size_t k = 1;
  while (k < codes.size() && mix[codes[k] + 3] == 0xB5) ++k;
  ASSERT_LT(k, codes.size());
  EXPECT_EQ(codes[k], user.front()) << "the user data follows the first sequence header's extensions";
  size_t readable = 0;
  for (size_t at : user) {
    if (!std::equal(kSignature.begin(), kSignature.end(), mix.begin() + long(at) + 4)) continue;
    ++readable;
    // Skips the four bytes of the start code and the 25 of the signature.
    const size_t payload = at + 4 + kSignature.size();
    EXPECT_TRUE(StartCodeAt(mix, payload + 10, -1)) << "a 10-byte payload at " << at;
  }
  EXPECT_GE(readable, 1u);
}

TEST(Keepcut, AnAudioSessionWritesBackOneSilentFrame) {
  SessionSetup setup = SessionOf(0, 0, 2, 300, -1);
  RealSession run(setup);
  Session& s = run.s;
  ASSERT_EQ(s.configured(), ENC_OK);
  // Assigned and not added to, so the session has no video part left.
  s.client().type.encodeType = ENCODE_TYPE_AUDIO | ENCODE_TYPE_KEEPCUT;
  ASSERT_EQ(s.Begin(0, ""), ENC_OK);
  const EncodeParamSet& set = s.client().set;
  // An assertion, because the frame is read through this pointer below.
  ASSERT_NE(set.silentFrame, nullptr);
  // The number of samples per channel in a Layer II frame.
  EXPECT_EQ(set.silentFrameSamples, 1152u);
  // The decoders want a frame after it: the frame twice.
  Bytes twice(set.silentFrame, set.silentFrame + set.silentFrameBytes);
  twice.insert(twice.end(), twice.begin(), twice.end());
  const fs::path file = run.dir / "silent.mp2";
  WriteFile(file, twice);
  // No audio was fed; the session is ended with 1, for which the aborted code is the expected
  // answer.
  EXPECT_EQ(s.End(1), ENC_ENDED_ABORTED);

  const RunResult r = RunCommandOk({RequirePeer("mpg123").string(), "-q", "-e", "s16", "-s", file.string()});
  // Two frames of 1152 samples, two channels and two bytes a sample: 9216 bytes.
  ASSERT_EQ(r.out.size(), 2 * 1152u * 2 * 2) << "a stereo frame each";
  std::vector<int16_t> pcm(r.out.size() / 2);
  std::memcpy(pcm.data(), r.out.data(), r.out.size());
  // One step either way is left for the decoder's rounding.
  for (int16_t v : pcm) ASSERT_LE(std::abs(v), 1) << "silence";
  const StreamInfo a = Probe(file).Audio();
  EXPECT_EQ(a.channels, 2);
  // One frame: 144 x bit rate / 44100 bytes, with or without the padding
  // byte.
  const int64_t frame = 144 * a.bitRate / 44100;
  // The division drops the fraction: at 224 kbit/s, for instance, 731.4 gives a frame of 731
  // bytes, or 732 with padding.
  EXPECT_TRUE(set.silentFrameBytes == frame || set.silentFrameBytes == frame + 1) << set.silentFrameBytes;
}

// A picture of skipped macroblocks spliced after an I picture that ffmpeg
// made decodes as a repeat of it, through the MPEG-2 library and through
// the MPEG-1 library, without a begun session.
TEST(SkipFrame, DecodesAsARepeatOfTheIPictureBeforeIt) {
  struct Case {
    const char* what;
    LONG width, height;
    int standard;
    const char* codec;
  } cases[] = {
      {"MPEG-2 row", 720, 480, 9, "mpeg2video"},
      {"MPEG-1 row", 352, 240, 6, "mpeg1video"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The session is configured but not begun, as the skip entry is to work in that state.
    RealSession run(SessionOf(c.width, c.height, 0, 30, c.standard));
    ASSERT_EQ(run.s.configured(), ENC_OK);
    const fs::path still = run.dir / "i.mpv";
    Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + std::to_string(c.width) + "x" + std::to_string(c.height) +
                                         ":rate=30000/1001",
            "-frames:v", "1", "-c:v", c.codec, "-f", c.codec, still});
    Bytes stream = ReadFile(still);
    if (StartCodeAt(stream, stream.size() - 4, 0xB7)) stream.resize(stream.size() - 4);
    std::vector<BYTE> skipped(65536);
    VideoSkipFrameRecord r{DWORD(c.width), DWORD(c.height), skipped.data(), DWORD(skipped.size()), 0, 1, 0xFFFF, 0};
    const auto skip = Entry<PFN_MPEGEncodeVideoSkipFrame>(run.fe, "MPEGEncodeVideoSkipFrame");
    ASSERT_EQ(skip(run.s.handle(), &r), ENC_OK);
    ASSERT_GT(r.bytesWritten, 0u);
    // Strictly less, so a result that merely filled the buffer would be noticed.
    ASSERT_LT(r.bytesWritten, skipped.size());
    stream.insert(stream.end(), skipped.begin(), skipped.begin() + r.bytesWritten);
    // Closes the spliced stream with a sequence end code, now behind the skipped picture.
    for (int v : {0, 0, 1, 0xB7}) stream.push_back(uint8_t(v));
    const fs::path spliced = run.dir / "spliced.mpv";
    WriteFile(spliced, stream);
    ExpectStrictDecode(spliced);
    const RunResult md5 = Ffmpeg({"-i", spliced, "-f", "framemd5", "-"});
    std::vector<std::string> hashes;
    std::istringstream lines(md5.out);
    // framemd5 prints a line for each decoded frame with the hash as its last field; lines
    // starting with # are its header.
    for (std::string line; std::getline(lines, line);)
      if (!line.empty() && line[0] != '#') hashes.push_back(line.substr(line.rfind(',') + 1));
    ASSERT_EQ(hashes.size(), 2u);
    EXPECT_EQ(hashes[0], hashes[1]) << "the skipped picture repeats the I picture";
  }
}

// ffmpeg's streams of `seconds`: video of the size, rate and codec, and
// 224 kbit/s stereo Layer II at 44.1 kHz.
void MakeCodedPair(const fs::path& dir, const std::string& size, const std::string& codec, const std::string& rate,
                   int seconds, Bytes* video, Bytes* audio) {
  const std::string t = std::to_string(seconds);
  // Equal minimum, target and maximum rates ask for a constant bit rate, so the stream suits the
  // rate the session is told.
  Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=30000/1001", "-t", t, "-c:v", codec, "-b:v", rate,
          "-minrate", rate, "-maxrate", rate, "-bufsize", "327680", "-g", "15", "-bf", "2", "-f", codec,
          dir / "v.mpv"});
  Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100", "-t", t, "-ac", "2", "-c:a", "mp2", "-b:a",
          "224k", "-f", "mp2", dir / "a.mp2"});
  *video = ReadFile(dir / "v.mpv");
  *audio = ReadFile(dir / "a.mp2");
}

// ffmpeg's pair re-multiplexed through a coded-data session, fed in the
// chunks Begin writes back, into a file.
struct Remultiplexed {
  // The order of these members matters: the processor features are set before the library loads,
  // and the session goes before the front end it refers to when they are destroyed in reverse.
  CpuFeatures cpu{kSse2};
  TempDir dir{"orvcoded"};
  FrontEnd fe{RealLibraries()};
  CodedSession s;
  fs::path out = dir / "remux.mpg";
  DWORD videoChunk = 0;
  size_t steps = 0;

  Remultiplexed(const MpegVideoTransInfo& v, const std::string& codec, const std::string& rate, int seconds)
      : s(fe, v, LayerII224Stereo()) {
    Bytes video, audio;
    MakeCodedPair(dir.path(), std::to_string(v.width) + "x" + std::to_string(v.height), codec, rate, seconds, &video,
                  &audio);
    // Expectations, since the assertions of GoogleTest return from the function and can't be used
    // in a constructor.
    EXPECT_EQ(s.configured(), ENC_OK);
    EXPECT_EQ(s.Begin(1, out.string()), ENC_OK);
    // Read after Begin, which writes the chunk size into the set.
    videoChunk = s.set().videoInputBudget;
    EXPECT_EQ(s.Remultiplex(video, audio, &steps), ENC_OK);
    EXPECT_EQ(s.End(), ENC_OK);
  }
};

TEST(CodedData, RemultiplexesCodedStreamsInTheChunksBeginWritesBack) {
  Remultiplexed run(VideoDescription(720, 480, 2, 4, 6000000, 1), "mpeg2video", "6000k", 4);
  // 6000000 bits / 10 / 8 = 75000 bytes.
  EXPECT_EQ(run.videoChunk, 75000u) << "a tenth of a second at 6 Mbit/s";
  Recorder& r = run.s.recorder();
  EXPECT_EQ(r.Count(ID_MPEG_FILESYSTEM), run.steps);
  EXPECT_EQ(r.Count(ID_MPEG_FILESYSTEM_FLUSH), 1u);
  // The bytes reported with the messages add up to the file, so no output goes unreported.
  EXPECT_EQ(r.Bytes({ID_MPEG_FILESYSTEM, ID_MPEG_FILESYSTEM_FLUSH}), fs::file_size(run.out));
  const ProbeInfo in = Probe(run.dir / "v.mpv"), info = Probe(run.out);
  EXPECT_EQ(info.Video().codecName, "mpeg2video");
  EXPECT_EQ(info.Video().frames, in.Video().frames);
  EXPECT_EQ(info.Audio().codecName, "mp2");
  // The tolerance is a little over one audio frame, 1152 / 44100 = 0.026 seconds.
  EXPECT_NEAR(info.Audio().duration, Probe(run.dir / "a.mp2").Audio().duration, 0.03);
  ExpectStrictDecode(run.out);
}

TEST(CodedData, AVideoCdPairBecomesPacksOf2324BytesAt1394400) {
  Remultiplexed run(VideoCdVideo(), "mpeg1video", "1150k", 3);
  const Bytes file = ReadFile(run.out);
  ASSERT_EQ(file.size() % 2324, 0u);
  for (size_t at = 0; at < file.size(); at += 2324) {
    ASSERT_TRUE(StartCodeAt(file, at, 0xBA)) << at;
    // An MPEG-1 pack header has the bits 0010 after its start code, where an MPEG-2 one begins
    // with 01.
    EXPECT_EQ(file[at + 4] >> 4, 2) << "an MPEG-1 pack header at " << at;
    // The 22-bit rate lies between two marker bits: 7 bits, 8 bits and 7 bits of three bytes.
    const uint32_t muxRate = (file[at + 9] & 0x7Fu) << 15 | file[at + 10] << 7 | file[at + 11] >> 1;
    // The field counts units of 50 bytes a second, so 3486 x 50 x 8 = 1394400 bits.
    EXPECT_EQ(muxRate * 50 * 8, 1394400u) << at;
  }
  const ProbeInfo info = Probe(run.out);
  EXPECT_EQ(info.Video().codecName, "mpeg1video");
  EXPECT_EQ(info.Video().frames, Probe(run.dir / "v.mpv").Video().frames);
  EXPECT_EQ(info.Audio().bitRate, 224000);
  ExpectStrictDecode(run.out);
}

}  // namespace
}  // namespace encfront_test
