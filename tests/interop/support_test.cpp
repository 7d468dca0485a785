// The support library's own pieces that need no peer: the command runner,
// temporary folders, PSNR/SNR and the Y4M and WAV files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numeric>
#include <random>

#include "peers.h"

namespace orv::test {
namespace {

// --- the command runner ----------------------------------------------------

TEST(Command, ArgumentsReachTheProgramVerbatimAndNoShellRunsThem) {
  TempDir dir;
  const std::string marker = (dir / "pwned").string();
  // Each string would do something else if a shell parsed it: run touch, redirect output, expand
  // the star, split at spaces or drop the empty argument.
  const std::vector<std::string> hostile = {
      "a; touch " + marker,
      "$(touch " + marker + ")",
      "`touch " + marker + "`",
      "x && touch " + marker + " || touch " + marker,
      "| touch " + marker,
      "> " + marker,
      "'\"'",
      "  spaced  name  ",
      "*",
      "line\nbreak",
      "",
  };
  for (const auto& arg : hostile) {
    // The brackets make leading and trailing spaces, and the empty argument, visible in the
    // comparison.
    RunResult r = RunCommandOk({"printf", "[%s]", arg});
    EXPECT_EQ(r.out, "[" + arg + "]") << arg;
  }
  // One check after the loop is enough, since the marker would remain if any one of the arguments
  // had been run.
  EXPECT_FALSE(fs::exists(marker));
}

TEST(Command, ReportsExitStatusAndSignal) {
  struct Case {
    std::vector<std::string> argv;
    int exitCode;
    int signal;
  };
  // A child ended by a signal has no exit status, so exitCode is -1 and signal holds the number.
  // $$ is the shell's own process, so the direct child is what dies, not a grandchild.
  const Case cases[] = {
      {{"true"}, 0, 0},
      {{"sh", "-c", "exit 3"}, 3, 0},
      {{"sh", "-c", "kill -TERM $$"}, -1, 15},
  };
  for (const auto& c : cases) {
    RunResult r = RunCommand(c.argv);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.argv.back();
    EXPECT_EQ(r.signal, c.signal) << c.argv.back();
    EXPECT_EQ(r.ok(), c.exitCode == 0) << c.argv.back();
  }
}

TEST(Command, RunOkThrowsWithTheCommandAndItsErrorOutput) {
  try {
    RunCommandOk({"sh", "-c", "echo 'something broke' >&2; exit 2"});
    FAIL() << "no exception";
  } catch (const PeerError& e) {
    std::string what = e.what();
    EXPECT_NE(what.find("exit 2"), std::string::npos) << what;
    EXPECT_NE(what.find("something broke"), std::string::npos) << what;
    // The command was given as plain "sh", so the slash can only come from the path that name was
    // resolved to.
    EXPECT_NE(what.find("/sh"), std::string::npos) << what;
  }
}

TEST(Command, KillsAChildThatOutlivesItsTimeout) {
  RunOptions o;
  o.timeout = std::chrono::milliseconds(200);
  RunResult r = RunCommand({"sleep", "30"}, o);
  EXPECT_TRUE(r.timedOut);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.signal, SIGKILL);
}

TEST(Command, TimeoutHoldsWhenTheChildClosesItsOutput) {
  RunOptions o;
  o.timeout = std::chrono::milliseconds(200);
  // The shell closes both its outputs at once, so a reader sees end of file long before the child
  // exits. The time limit must therefore cover the wait for the exit too, not just the reading.
  RunResult r = RunCommand({"sh", "-c", "exec >&- 2>&-; sleep 30"}, o);
  EXPECT_TRUE(r.timedOut);
}

TEST(Command, CapturesLargeOutputOnBothStreamsAndFeedsStdin) {
  // Both amounts exceed a usual pipe's capacity (64 KiB on Linux). A runner that read one stream
  // to its end before touching the other would hang: the child would block on the full pipe while
  // still holding the first one open.
  RunResult r = RunCommandOk({"sh", "-c", "head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2"});
  EXPECT_EQ(r.out.size(), 300000u);
  EXPECT_EQ(r.err.size(), 200000u);

  RunOptions o;
  // cat writes while it is still being fed, so a runner that sent all 500000 bytes before reading
  // would block together with it. The repeating alphabet, unlike zeros, also shows bytes that
  // arrive out of place.
  o.input.resize(500000);
  for (size_t i = 0; i < o.input.size(); ++i) o.input[i] = static_cast<char>('a' + i % 26);
  EXPECT_EQ(RunCommandOk({"cat"}, o).out, o.input);
  EXPECT_EQ(RunCommandOk({"cat"}).out, "");  // no input: stdin is empty, not the terminal
}

TEST(Command, SetsRemovesEnvironmentAndWorkingFolder) {
  TempDir dir;
  // Set in this process so that the child would inherit it; only then does its absence in the
  // child prove that it was removed.
  setenv("ORV_SUPPORT_DROP", "dropped", 1);
  RunOptions o;
  // An empty value asks for removal, not for an empty variable. The script's
  // ${ORV_SUPPORT_DROP-unset}, without a colon, tells the two apart: it prints "unset" only when
  // the variable does not exist.
  o.env = {{"ORV_SUPPORT_SET", "hello world"}, {"ORV_SUPPORT_DROP", ""}};
  o.workDir = dir.path();
  RunResult r = RunCommandOk({"sh", "-c", "printf '%s|%s|' \"$ORV_SUPPORT_SET\" \"${ORV_SUPPORT_DROP-unset}\"; pwd -P"}, o);
  // pwd -P prints the path with symbolic links resolved, so the expected folder has to be made
  // canonical as well.
  EXPECT_EQ(r.out, "hello world|unset|" + fs::canonical(dir.path()).string() + "\n");
  unsetenv("ORV_SUPPORT_DROP");
}

TEST(Command, MissingProgramsAndPeersThrowWithTheirName) {
  EXPECT_TRUE(FindProgram("orv-no-such-program").empty());
  EXPECT_THROW(RunCommand({"orv-no-such-program"}), PeerError);
  EXPECT_THROW(RunCommand({"/nonexistent/orv-prog"}), PeerError);
  EXPECT_THROW(RunCommand({}), PeerError);
  try {
    RequirePeer("orv-no-such-peer");
    FAIL() << "no exception";
  } catch (const PeerError& e) {
    EXPECT_NE(std::string(e.what()).find("'orv-no-such-peer' not found"), std::string::npos) << e.what();
  }
  EXPECT_EQ(FindProgram("sh").filename(), "sh");
}

// --- temporary folders -----------------------------------------------------

TEST(TempDirTest, IsRemovedWithItsContentUnlessAskedToKeepIt) {
  // A value inherited from the caller's environment would keep the first folder and fail the check
  // that it is gone.
  unsetenv("ORV_KEEP_TEMP");
  fs::path p;
  {
    TempDir dir("orvsupport");
    p = dir.path();
    EXPECT_TRUE(fs::is_directory(p));
    EXPECT_EQ(p.filename().string().rfind("orvsupport-", 0), 0u);
    fs::create_directory(dir / "sub");
    WriteFile(dir / "sub" / "f", std::vector<uint8_t>{1, 2, 3});
  }
  EXPECT_FALSE(fs::exists(p));

  // The variable stays set until the scope below has closed, because the folder's fate is settled
  // by the time the destructor has run. The kept folder is then deleted by hand.
  setenv("ORV_KEEP_TEMP", "1", 1);
  {
    TempDir dir;
    p = dir.path();
  }
  unsetenv("ORV_KEEP_TEMP");
  EXPECT_TRUE(fs::is_directory(p));
  fs::remove_all(p);
}

// --- PSNR ------------------------------------------------------------------

std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  // The generator's raw output is used without a distribution: the standard fixes mt19937's
  // sequence, so a seed gives the same bytes with every library.
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

TEST(Psnr, IdenticalPicturesAreInfinite) {
  // Three 16x8 frames, each 128 luma bytes and two chroma planes of 32, so 576 bytes in all.
  auto a = RandomBytes(3 * (16 * 8 + 2 * 8 * 4), 1);
  YuvComparison c = CompareYuv420(a, a, 16, 8);
  EXPECT_EQ(c.frames, 3u);
  EXPECT_EQ(c.mean.all.psnr, kIdenticalPsnr);
  EXPECT_EQ(c.MinFramePsnr(), kIdenticalPsnr);
  EXPECT_EQ(c.mean.all.maxAbsDiff, 0);
  EXPECT_GT(c.mean.all.psnr, 1000.0);  // any floor a test sets is met
}

TEST(Psnr, PlanesFramesAndPooledMeanFollowTheSquaredError) {
  // 6x4 pictures (odd chroma rounding is covered by 5x3 below), two frames:
  // frame 0 identical, frame 1 with +d on every luma sample and one chroma
  // sample of U off by e.
  struct Case {
    int width, height, d, e;
  };
  for (const Case c : {Case{6, 4, 1, 0}, Case{6, 4, 4, 9}, Case{5, 3, 2, 200}}) {
    const size_t luma = size_t(c.width) * c.height;
    // Chroma sizes round up: 5x3 has 15 luma samples and 3x2 = 6 in each chroma plane, 27 bytes a
    // frame.
    const size_t chroma = size_t((c.width + 1) / 2) * ((c.height + 1) / 2);
    const size_t frame = luma + 2 * chroma;
    // The base value 20 leaves room for the largest offset: 20 + 200 = 220 still fits a byte, so
    // no difference wraps.
    std::vector<uint8_t> a(2 * frame, 20), b = a;
    for (size_t i = 0; i < luma; ++i) b[frame + i] += c.d;
    b[frame + luma] = static_cast<uint8_t>(b[frame + luma] + c.e);
    YuvComparison r = CompareYuv420(a, b, c.width, c.height);
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " d=" << c.d << " e=" << c.e);
    ASSERT_EQ(r.frames, 2u);
    EXPECT_EQ(r.perFrame[0].all.psnr, kIdenticalPsnr);
    const auto& f = r.perFrame[1];
    EXPECT_DOUBLE_EQ(f.y.mse, double(c.d) * c.d);
    EXPECT_DOUBLE_EQ(f.y.psnr, 10 * std::log10(65025.0 / (c.d * c.d)));
    // One wrong sample is spread over the whole plane: for 6x4 with e = 9 that is 81 / 6 = 13.5. V
    // is untouched and must stay identical.
    EXPECT_DOUBLE_EQ(f.u.mse, double(c.e) * c.e / chroma);
    EXPECT_EQ(f.v.psnr, kIdenticalPsnr);
    // The planes are weighted by their sample counts, not averaged as equals: 6x4 with d = 4 and e
    // = 9 gives (16 * 24 + 81) / 36, about 12.92.
    EXPECT_DOUBLE_EQ(f.all.mse, (double(c.d) * c.d * luma + double(c.e) * c.e) / frame);
    EXPECT_EQ(f.all.maxAbsDiff, std::max(c.d, c.e));
    // The mean pools the error of both frames: half the error per sample.
    EXPECT_DOUBLE_EQ(r.mean.all.mse, f.all.mse / 2);
    // The mean PSNR comes from the pooled error, not from averaging the frames' PSNRs, where the
    // huge value of the identical frame 0 would swamp frame 1.
    EXPECT_DOUBLE_EQ(r.mean.all.psnr, PsnrFromMse(f.all.mse / 2));
    EXPECT_DOUBLE_EQ(r.MinFramePsnr(), f.all.psnr);
    EXPECT_EQ(MaxAbsDiff(a, b), std::max(c.d, c.e));
  }
}

TEST(Psnr, ComparesTheCommonFramesAndRefusesPartialFrames) {
  const size_t frame = 4 * 4 + 2 * 2 * 2;
  auto a = RandomBytes(3 * frame, 2);
  std::vector<uint8_t> b(a.begin(), a.begin() + 2 * frame);
  YuvComparison c = CompareYuv420(a, b, 4, 4);
  EXPECT_EQ(c.framesA, 3u);
  EXPECT_EQ(c.framesB, 2u);
  EXPECT_EQ(c.frames, 2u);
  EXPECT_EQ(c.mean.all.psnr, kIdenticalPsnr);

  // 49 bytes are two frames of 24 and one byte over. A whole frame missing is accepted above, a
  // broken one is not.
  b.push_back(0);
  EXPECT_THROW(CompareYuv420(a, b, 4, 4), PeerError);
  EXPECT_THROW(CompareYuv420(a, a, 0, 4), PeerError);
}

// --- PCM SNR -------------------------------------------------------------------

std::vector<int16_t> Tone(size_t frames, int channels, double freq, double rate, double amp) {
  std::vector<int16_t> v(frames * channels);
  for (size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      // Adding c to the phase makes the channels differ, so mixing them up would show as error.
      v[i * channels + c] = static_cast<int16_t>(std::lround(amp * std::sin(2 * M_PI * freq * i / rate + c)));
    }
  }
  return v;
}

TEST(Snr, FindsTheDelayOfAnExactCopy) {
  // The period is about 99.84 samples, not a whole number, so a shift by one period comes close
  // but never matches exactly within the range searched. Only the true lag gives the identical
  // result.
  auto ref = Tone(4000, 2, 441.7, 44100, 9000);
  for (int lag : {0, 1, 7, 300, -5, -120}) {
    // test[i + lag] == ref[i]: a positive lag is a delayed copy.
    std::vector<int16_t> test(4000 * 2, 0);
    for (long i = 0; i < 4000; ++i) {
      long j = i + lag;
      if (j >= 0 && j < 4000) {
        test[j * 2] = ref[i * 2];
        test[j * 2 + 1] = ref[i * 2 + 1];
      }
    }
    SnrResult r = PcmSnr(ref, test, 2, 400);
    EXPECT_EQ(r.lag, lag);
    EXPECT_EQ(r.snrDb, kIdenticalPsnr) << lag;
    // Only the overlap counts: a lag of 300 leaves 3700 frames, one of -120 leaves 3880. The zeros
    // that fill the rest of test must not enter the error.
    EXPECT_EQ(r.frames, size_t(4000 - std::abs(lag)));
  }
}

TEST(Snr, MeasuresAddedNoiseAndMissesADelayOutsideTheRange) {
  auto ref = Tone(8000, 1, 1000, 48000, 8000);
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> noise(-80, 80);
  std::vector<int16_t> test = ref;
  double sig = 0, err = 0;
  for (size_t i = 0; i < ref.size(); ++i) {
    // At most 8000 + 80, so the sum stays within 16 bits and the error tallied here is exactly the
    // one in the samples.
    int n = noise(rng);
    test[i] = static_cast<int16_t>(ref[i] + n);
    sig += double(ref[i]) * ref[i];
    err += double(n) * n;
  }
  SnrResult r = PcmSnr(ref, test, 1, 50);
  EXPECT_EQ(r.lag, 0);
  EXPECT_NEAR(r.snrDb, 10 * std::log10(sig / err), 1e-9);

  // White noise delayed by 200 frames but searched only +-20: no alignment
  // is good (a pure tone would line up again after whole periods).
  std::vector<int16_t> white(8000);
  for (auto& x : white) x = static_cast<int16_t>(noise(rng) * 100);
  std::vector<int16_t> late(200, 0);
  // 200 zeros and the first 7800 samples keep both signals 8000 long.
  late.insert(late.end(), white.begin(), white.end() - 200);
  EXPECT_LT(PcmSnr(white, late, 1, 20).snrDb, 1.0);
  SnrResult found = PcmSnr(white, late, 1, 250);
  EXPECT_EQ(found.lag, 200);
  EXPECT_EQ(found.snrDb, kIdenticalPsnr);
  EXPECT_THROW(PcmSnr(ref, {}, 1, 5), PeerError);
}

// --- Y4M and WAV -----------------------------------------------------------

TEST(Y4m, RoundTripsPicturesAndHeader) {
  TempDir dir;
  Yuv420Video v;
  v.width = 7;
  v.height = 5;
  v.rateNum = 30000;
  v.rateDen = 1001;
  v.aspectNum = 16;
  v.aspectDen = 15;
  v.interlace = 't';
  v.data = RandomBytes(3 * v.FrameBytes(), 4);
  // Odd sizes again round the chroma up: 35 luma bytes and two planes of 4x3 make 59.
  EXPECT_EQ(v.FrameBytes(), 7u * 5 + 2 * 4 * 3);
  WriteY4m(dir / "v.y4m", v);
  Yuv420Video r = ReadY4m(dir / "v.y4m");
  EXPECT_EQ(r.width, 7);
  EXPECT_EQ(r.height, 5);
  EXPECT_EQ(r.rateNum, 30000);
  EXPECT_EQ(r.rateDen, 1001);
  EXPECT_EQ(r.aspectNum, 16);
  EXPECT_EQ(r.aspectDen, 15);
  EXPECT_EQ(r.interlace, 't');
  EXPECT_EQ(r.FrameCount(), 3u);
  EXPECT_EQ(r.data, v.data);
  // Three frames are numbered 0 to 2, so 3 is the first index out of range.
  EXPECT_THROW(r.Frame(3), PeerError);
}

TEST(Y4m, RejectsWhatIsNotWhole420) {
  TempDir dir;
  const std::string frame(4 * 2 + 2 * 2 * 1, 'x');  // 4x2 4:2:0
  struct Case {
    const char* what;
    std::string content;
  };
  // The 4:2:2 entry carries 16 bytes, a complete 4x2 picture in that format, so it is not simply a
  // short file. The absurd width does not fit 32 bits, and the endless header has no newline at
  // all.
  const Case bad[] = {
      {"not y4m", "RIFF....\n"},
      {"4:2:2", "YUV4MPEG2 W4 H2 F25:1 C422\nFRAME\n" + frame + frame.substr(0, 4)},
      {"no size", "YUV4MPEG2 F25:1\nFRAME\n" + frame},
      {"absurd size", "YUV4MPEG2 W99999999999 H2\nFRAME\n" + frame},
      {"bad rate", "YUV4MPEG2 W4 H2 F25\nFRAME\n" + frame},
      {"no marker", "YUV4MPEG2 W4 H2\nFRAMX\n" + frame},
      {"truncated", "YUV4MPEG2 W4 H2\nFRAME\n" + frame.substr(0, 7)},
      {"endless header", "YUV4MPEG2 W4 H2 " + std::string(10000, 'X')},
  };
  for (const auto& c : bad) {
    WriteFile(dir / "bad.y4m", std::vector<uint8_t>(c.content.begin(), c.content.end()));
    EXPECT_THROW(ReadY4m(dir / "bad.y4m"), PeerError) << c.what;
  }
  // What must be accepted: no frame rate, a named 4:2:0 variant, an X extension field and a
  // parameter after FRAME.
  std::string good = "YUV4MPEG2 W4 H2 C420mpeg2 XYSCSS=420MPEG2\nFRAME Ixyz\n" + frame;
  WriteFile(dir / "good.y4m", std::vector<uint8_t>(good.begin(), good.end()));
  EXPECT_EQ(ReadY4m(dir / "good.y4m").FrameCount(), 1u);
}

TEST(Wav, RoundTripsAndReadsStreamedAndExtraChunks) {
  TempDir dir;
  // The samples include both ends of the 16-bit range, where a sign or clipping mistake would
  // show.
  Pcm16 pcm{22050, 2, {0, -1, 32767, -32768, 5, 6}};
  WriteWav(dir / "a.wav", pcm);
  Pcm16 r = ReadWav(dir / "a.wav");
  EXPECT_EQ(r.sampleRate, 22050);
  EXPECT_EQ(r.channels, 2);
  EXPECT_EQ(r.samples, pcm.samples);
  EXPECT_EQ(r.FrameCount(), 3u);

  // A LIST chunk before the data and an open data size (a writer on a pipe).
  auto bytes = ReadFile(dir / "a.wav");
  // The size field says 3, but RIFF chunks are padded to an even length, so a zero byte follows
  // that the size does not count. A reader that skipped only 3 bytes would look for the data chunk
  // one byte early.
  std::vector<uint8_t> list = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
  // Offset 36 is where the data chunk starts after the 12-byte RIFF header and a 24-byte fmt
  // chunk, so this relies on WriteWav writing just those two before it.
  bytes.insert(bytes.begin() + 36, list.begin(), list.end());
  // The 12 inserted bytes move the data chunk to 48 and its size field to 52 through 55. All ones
  // there means the length is unknown, and the samples run to the end of the file.
  for (int i = 0; i < 4; ++i) bytes[36 + list.size() + 4 + i] = 0xFF;
  WriteFile(dir / "b.wav", bytes);
  EXPECT_EQ(ReadWav(dir / "b.wav").samples, pcm.samples);

  // 8-bit PCM and a file cut inside its header are refused.
  bytes = ReadFile(dir / "a.wav");
  // Byte 34 is the low byte of the bits per sample in the fmt chunk.
  bytes[34] = 8;
  WriteFile(dir / "c.wav", bytes);
  EXPECT_THROW(ReadWav(dir / "c.wav"), PeerError);
  // 30 bytes end inside the fmt chunk, which runs from 12 to 36.
  bytes.resize(30);
  WriteFile(dir / "d.wav", bytes);
  EXPECT_THROW(ReadWav(dir / "d.wav"), PeerError);
  EXPECT_THROW(ReadWav(dir / "missing.wav"), PeerError);
}

}  // namespace
}  // namespace orv::test
