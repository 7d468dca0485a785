// The support library against the real peers: what ffmpeg makes, probes,
// traces and decodes is read back and checked. A missing peer fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "pattern_frames.h"
#include "peers.h"

namespace orv::test {
namespace {

// Generates small synthetic clips and tones, runs them through external encoders, probers and
// decoders, and checks that the readers of the support library agree with what went in. Tests that
// write files do so in a temporary folder of their own, so none needs another to run first. The
// usual path is source file, encode, then probe, header trace or decode, then comparison with the
// source. This constant is the clip most of the MPEG-2 tests share, and its numbers recur below as
// literals: 176, 144, 25/1, 8 pictures, 0.04 seconds. Changing it means changing those
// expectations too.
constexpr VideoSource kSmall{.width = 176, .height = 144, .rateNum = 25, .rateDen = 1, .frames = 8};

TEST(Peers, EveryPeerTheTestsUseIsOnPath) {
  for (const char* peer : {"ffmpeg", "ffprobe", "mpg123", "mpeg2dec", "mpeg2enc"}) {
    fs::path p = RequirePeer(peer);
    // Compares the whole file name, so a peer found under a name with a suffix such as .exe would
    // fail here.
    EXPECT_EQ(p.filename(), peer);
    EXPECT_TRUE(p.is_absolute()) << p;
  }
}

TEST(Peers, AFailingPeerThrowsWithItsOwnMessage) {
  TempDir dir;
  // A run of one repeated byte holds no 00 00 01 start code, so there is no header or picture for
  // the decoder to find.
  WriteFile(dir / "junk.m2v", std::vector<uint8_t>(100, 0x5a));
  try {
    DecodeToYuv(dir / "junk.m2v", dir / "out.yuv");
    // FAIL() records the failure and returns from the test; by default it does not throw, so the
    // handler below sees only what DecodeToYuv threw.
    FAIL() << "no exception";
  } catch (const PeerError& e) {
    std::string what = e.what();
    EXPECT_NE(what.find("ffmpeg"), std::string::npos) << what;
    EXPECT_NE(what.find("junk.m2v"), std::string::npos) << what;
  }
}

// --- generated inputs --------------------------------------------------------

TEST(Generate, Testsrc2AsY4mAndRawYuvHoldTheSamePictures) {
  TempDir dir;
  MakeTestsrcY4m(kSmall, dir / "a.y4m");
  MakeTestsrcYuv(kSmall, dir / "a.yuv");
  Yuv420Video y4m = ReadY4m(dir / "a.y4m");
  EXPECT_EQ(y4m.width, 176);
  EXPECT_EQ(y4m.height, 144);
  EXPECT_EQ(y4m.rateNum, 25);
  EXPECT_EQ(y4m.rateDen, 1);
  EXPECT_EQ(y4m.FrameCount(), 8u);
  // Raw YUV carries no header, so the size has to be passed in. Each picture takes 176 * 144 * 3 /
  // 2 = 38016 bytes, and all eight must match byte for byte once the Y4M headers are gone.
  EXPECT_EQ(y4m.data, ReadYuv420(dir / "a.yuv", 176, 144).data);
  // A moving pattern: consecutive pictures differ.
  EXPECT_GT(MaxAbsDiff(y4m.Frame(0), y4m.Frame(1)), 0);

  ProbeInfo info = Probe(dir / "a.y4m");
  EXPECT_EQ(info.Video().width, 176);
  EXPECT_EQ(info.Video().frames, 8);
  EXPECT_EQ(info.Video().frameRate, "25/1");
}

TEST(Generate, RgbLayoutsAndRowOrders) {
  TempDir dir;
  const VideoSource s{.width = 32, .height = 16, .frames = 2};
  struct Case {
    RgbLayout layout;
    int bytes;
  };
  // Cuts a packed buffer into rows of width * bpp bytes, across frame boundaries: 3072 bytes of
  // RGB24 give 32 rows of 96, the first 16 from frame 0. The length must be a whole number of
  // rows, or the last copy would run past the end.
  auto rows = [&](const std::vector<uint8_t>& v, int bpp) {
    std::vector<std::vector<uint8_t>> out;
    for (size_t at = 0; at < v.size(); at += size_t(s.width) * bpp) {
      out.emplace_back(v.begin() + at, v.begin() + at + s.width * bpp);
    }
    return out;
  };
  // Keeps the top-down bytes of each layout, so that the layouts can be compared with each other
  // after the loop.
  std::map<int, std::vector<uint8_t>> topDown;
  for (Case c : {Case{RgbLayout::kRgb24, 3}, Case{RgbLayout::kBgr24, 3}, Case{RgbLayout::kBgra, 4}}) {
    MakeTestsrcRgb(s, c.layout, RowOrder::kTopDown, dir / "t.rgb");
    MakeTestsrcRgb(s, c.layout, RowOrder::kBottomUp, dir / "b.rgb");
    auto t = ReadFile(dir / "t.rgb");
    auto b = ReadFile(dir / "b.rgb");
    // Fatal on purpose: the row splitting and the indexing below rely on these exact sizes.
    ASSERT_EQ(t.size(), size_t(s.frames) * s.width * s.height * c.bytes);
    ASSERT_EQ(b.size(), t.size());
    // Bottom-up: each frame's rows reversed.
    auto tr = rows(t, c.bytes), br = rows(b, c.bytes);
    for (int f = 0; f < s.frames; ++f) {
      for (int y = 0; y < s.height; ++y) {
        // The flip stays inside its own frame. For f = 1, y = 0 the bottom-up row 16 must equal
        // the top-down row 31, not row 15 of the frame before.
        ASSERT_EQ(br[f * s.height + y], tr[f * s.height + (s.height - 1 - y)]) << f << " " << y;
      }
    }
    topDown[static_cast<int>(c.layout)] = t;
  }
  const auto& rgb = topDown[static_cast<int>(RgbLayout::kRgb24)];
  const auto& bgr = topDown[static_cast<int>(RgbLayout::kBgr24)];
  const auto& bgra = topDown[static_cast<int>(RgbLayout::kBgra)];
  // Walks all 1024 pixels of both frames: red and blue trade places between RGB and BGR, green
  // stays, and BGRA is the BGR triple followed by an opaque alpha byte.
  for (size_t p = 0; p < rgb.size() / 3; ++p) {
    ASSERT_EQ(rgb[3 * p], bgr[3 * p + 2]);
    ASSERT_EQ(rgb[3 * p + 2], bgr[3 * p]);
    ASSERT_EQ(rgb[3 * p + 1], bgr[3 * p + 1]);
    ASSERT_TRUE(std::equal(bgr.begin() + 3 * p, bgr.begin() + 3 * p + 3, bgra.begin() + 4 * p));
    ASSERT_EQ(bgra[4 * p + 3], 255);
  }
}

TEST(Generate, SineWavHasTheAskedLengthRateAndLevel) {
  TempDir dir;
  struct Case {
    SineSource s;
    size_t frames;
  };
  // The expected count is rate times seconds, per channel: 44100 * 0.5 = 22050, 48000 * 0.25 =
  // 12000, 32000 * 1.0 = 32000.
  for (const Case& c : {Case{{1000, 44100, 2, 0.5}, 22050}, Case{{440, 48000, 1, 0.25}, 12000},
                        Case{{3000, 32000, 2, 1.0}, 32000}}) {
    MakeSineWav(c.s, dir / "s.wav");
    Pcm16 pcm = ReadWav(dir / "s.wav");
    EXPECT_EQ(pcm.sampleRate, c.s.sampleRate);
    EXPECT_EQ(pcm.channels, c.s.channels);
    EXPECT_EQ(pcm.FrameCount(), c.frames);
    auto [lo, hi] = std::minmax_element(pcm.samples.begin(), pcm.samples.end());
    // Integer division gives 4095, so the peak may lie from 4031 to 4159. The slack is needed
    // because samples need not fall exactly on the crest of the sine.
    EXPECT_NEAR(*hi, 32767 / 8, 64);  // amplitude 1/8 of full scale
    EXPECT_NEAR(*lo, -32767 / 8, 64);
    if (c.s.channels == 2) {
      // Samples are interleaved, so 100 and 101 are the left and right values of sample frame 50;
      // the tone must be the same in both.
      EXPECT_EQ(pcm.samples[100], pcm.samples[101]);
    }
  }
}

// --- MPEG-2 video through ffmpeg -----------------------------------------------

struct Encoded {
  TempDir dir;
  // Both stay empty until EncodeMpeg2 fills them in, and they point into dir, so they belong with
  // this object.
  fs::path src, m2v;
};

// Takes the object by reference because it sets the paths the caller reads afterwards. The options
// go between the input and the output, since ffmpeg applies options to the file named next; put
// after the output name they would not reach the encoder.
void EncodeMpeg2(Encoded& e, const Args& options) {
  e.src = e.dir / "src.y4m";
  e.m2v = e.dir / "out.m2v";
  MakeTestsrcY4m(kSmall, e.src);
  Args args{"-i", e.src, "-c:v", "mpeg2video"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(e.m2v);
  Ffmpeg(args);
}

// The hosts' pattern carries its frame number through an MPEG-2 encode and
// ffmpeg's decode; a picture without the pattern reads as none.
TEST(Generate, PatternFramesCarryTheirNumberThroughCoding) {
  TempDir dir;
  const VideoSource source{.width = 352, .height = 240, .rateNum = 25, .rateDen = 1, .frames = 40};
  WritePatternY4m(source, dir / "p.y4m");
  Ffmpeg({"-i", dir / "p.y4m", "-c:v", "mpeg2video", "-q:v", "8", "-g", "12", dir / "p.m2v"});
  DecodeToYuv(dir / "p.m2v", dir / "p.yuv");
  const Yuv420Video decoded = ReadYuv420(dir / "p.yuv", source.width, source.height);
  // Checked before the numbers: with 40 pictures in and 40 out, number i at place i then shows
  // that none was lost, repeated or moved.
  ASSERT_EQ(decoded.FrameCount(), size_t(source.frames));
  for (size_t i = 0; i < decoded.FrameCount(); ++i)
    EXPECT_EQ(ReadPatternNumber(decoded.Frame(i).data(), source.width, source.width, source.height), int(i));
  // One luma plane is enough here, with no chroma behind it, as the buffer is only width * height
  // bytes.
  const std::vector<uint8_t> grey(size_t(source.width) * source.height, 128);
  EXPECT_EQ(ReadPatternNumber(grey.data(), source.width, source.width, source.height), -1);
  // The row stride stays 352 while the width given drops to 176, so the same picture that read as
  // 0 above must now be refused.
  EXPECT_EQ(ReadPatternNumber(decoded.Frame(0).data(), source.width, 176, source.height), -1);  // too narrow
}

TEST(Mpeg2, EncodedStreamProbesDecodesAndMatchesTheSource) {
  Encoded e;
  // Eight pictures with a group size of 6 run into a second group, and B-pictures make the coding
  // order differ from the display order.
  EncodeMpeg2(e, {"-g", "6", "-bf", "2", "-q:v", "2"});

  ProbeInfo info = Probe(e.m2v);
  EXPECT_EQ(info.formatName, "mpegvideo");
  ASSERT_EQ(info.streams.size(), 1u);
  const StreamInfo& v = info.Video();
  EXPECT_EQ(v.codecName, "mpeg2video");
  EXPECT_EQ(v.profile, "Main");
  EXPECT_EQ(v.level, 8);  // Main Level
  EXPECT_EQ(v.width, 176);
  EXPECT_EQ(v.height, 144);
  EXPECT_EQ(v.pixFmt, "yuv420p");
  EXPECT_EQ(v.frames, 8);
  EXPECT_EQ(v.packets, 8);
  EXPECT_EQ(v.frameRate, "25/1");
  EXPECT_THROW(info.Audio(), PeerError);

  std::vector<FrameInfo> frames = ProbeFrames(e.m2v);
  ASSERT_EQ(frames.size(), 8u);
  EXPECT_EQ(frames[0].pictType, 'I');
  EXPECT_TRUE(frames[0].keyFrame);
  // One picture at 25 per second lasts 1 / 25 = 0.04 seconds.
  EXPECT_DOUBLE_EQ(frames[1].duration, 0.04);
  EXPECT_NEAR(frames[1].time - frames[0].time, 0.04, 1e-6);

  DecodeToYuv(e.m2v, e.dir / "dec.yuv");
  Yuv420Video src = ReadY4m(e.src);
  Yuv420Video dec = ReadYuv420(e.dir / "dec.yuv", 176, 144);
  YuvComparison c = CompareYuv420(src.data, dec.data, 176, 144);
  EXPECT_EQ(c.framesA, 8u);
  EXPECT_EQ(c.framesB, 8u);
  EXPECT_GT(c.mean.y.psnr, 35.0);
  // The mean can hide a single bad picture, so the worst one has its own, slightly lower, floor.
  EXPECT_GT(c.MinFramePsnr(), 33.0);
  EXPECT_LT(c.mean.all.psnr, kIdenticalPsnr);  // lossy, yet close
}

TEST(Mpeg2, DamageThatFfmpegConcealsStillFailsAStrictDecode) {
  Encoded e;
  EncodeMpeg2(e, {"-g", "4", "-bf", "0"});
  auto bytes = ReadFile(e.m2v);
  // Scramble slice data inside the first picture, well past its headers.
  for (size_t i = 3000; i < 3400 && i < bytes.size(); i += 7) bytes[i] ^= 0x5a;
  // The damaged copy gets its own name. XOR with a nonzero value alters each byte it touches, so
  // the 58 positions from 3000 to 3399 in steps of 7 really change, if the stream is that long.
  const fs::path bad = e.dir / "bad.m2v";
  WriteFile(bad, bytes);

  try {
    // Called without options, so this also pins down that strict is the default.
    DecodeToYuv(bad, e.dir / "bad.yuv");
    FAIL() << "no exception";
  } catch (const PeerError& err) {
    EXPECT_NE(std::string(err.what()).find("decode reported errors"), std::string::npos) << err.what();
  }
  DecodeOptions lenient;
  lenient.strict = false;
  DecodeToYuv(bad, e.dir / "bad.yuv", lenient);
  // The damaged picture still comes out, so the frame count alone cannot reveal the damage; only
  // the strict mode does.
  EXPECT_EQ(ReadYuv420(e.dir / "bad.yuv", 176, 144).FrameCount(), 8u);
}

TEST(Mpeg2, PictureTypesInDisplayAndCodingOrder) {
  struct Case {
    Args options;
    const char* display;  // exact, or empty when only cross-checked
  };
  const Case cases[] = {
      {{"-g", "4", "-bf", "0"}, "IPPPIPPP"},
      {{"-g", "6", "-bf", "2"}, ""},
  };
  for (const Case& c : cases) {
    Encoded e;
    EncodeMpeg2(e, c.options);
    std::string display = PictureTypes(e.m2v);
    std::string coding = PictureTypesCodingOrder(e.m2v);
    SCOPED_TRACE(display + " / " + coding);
    ASSERT_EQ(display.size(), 8u);
    ASSERT_EQ(coding.size(), 8u);
    if (*c.display) {
      EXPECT_EQ(display, c.display);
      EXPECT_EQ(coding, display);  // without B-pictures nothing is reordered
    }
    // Put the coded pictures back in display order with the temporal
    // references of the trace: that must be ffmpeg's display order.
    HeaderTrace trace = TraceHeaders(e.m2v);
    // A place that no picture lands on keeps its '?', so a gap, or two pictures sent to the same
    // place, makes the final comparison fail.
    std::string rebuilt(8, '?');
    size_t gopStart = 0, seen = 0;
    for (const TraceUnit& u : trace.units) {
      // Temporal references start again at 0 in each group, so they count from the number of
      // pictures seen before it. In a group coded I P B B with references 0 3 1 2, the letters
      // land as I B B P; in a second group starting at 4, reference 2 means place 6.
      if (u.kind == "Group of Pictures Header") gopStart = seen;
      if (u.kind == "Picture Header") {
        size_t at = gopStart + static_cast<size_t>(u.Get("temporal_reference"));
        ASSERT_LT(at, rebuilt.size());
        rebuilt[at] = coding[seen++];
      }
    }
    EXPECT_EQ(rebuilt, display);
    EXPECT_EQ(coding[0], 'I');
  }
}

TEST(Mpeg2, HeaderTraceGivesTheFieldsOfEveryPicture) {
  Encoded e;
  // Equal target, minimum and maximum rates ask for a constant bit rate, with the decoder buffer
  // size given in bits.
  EncodeMpeg2(e, {"-g", "4", "-bf", "0", "-b:v", "800k", "-minrate", "800k", "-maxrate", "800k",
                  "-bufsize", "1835008"});
  HeaderTrace trace = TraceHeaders(e.m2v);
  std::vector<int64_t> tr = trace.Values("temporal_reference");
  // Without B-pictures the references simply count up, and restart with the second group of 4.
  EXPECT_EQ(tr, (std::vector<int64_t>{0, 1, 2, 3, 0, 1, 2, 3}));
  std::vector<int64_t> vbv = trace.Values("vbv_delay");
  ASSERT_EQ(vbv.size(), 8u);
  for (int64_t d : vbv) EXPECT_TRUE(d >= 0 && d <= 0xFFFF) << d;  // a 16-bit field
  // Only the stream's own sequence headers (ffmpeg's extradata copy is left
  // out): one per group of pictures here.
  auto seq = trace.Units("Sequence Header");
  EXPECT_EQ(seq.size(), trace.Units("Group of Pictures Header").size());
  ASSERT_FALSE(seq.empty());
  EXPECT_EQ(seq[0].packet, 0);
  EXPECT_EQ(seq[0].Get("horizontal_size_value"), 176);
  EXPECT_EQ(seq[0].Get("vertical_size_value"), 144);
  EXPECT_EQ(seq[0].Get("frame_rate_code"), 3);  // 25 Hz
  // The high half of the byte, 4, is the profile and the low half, 8, the level, the same 8 that
  // the probe test expects.
  EXPECT_EQ(trace.Values("profile_and_level_indication").at(0), 0x48);  // Main@Main
  EXPECT_THROW(seq[0].Get("no_such_field"), PeerError);
  auto pictures = trace.Units("Picture Header");
  ASSERT_EQ(pictures.size(), 8u);
  // Packets count from 0 with one picture in each, so the first sequence header shares packet 0
  // with the first picture.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(pictures[i].packet, i);
}

TEST(Mpeg2, FileNamesWithShellCharactersAreJustNames) {
  TempDir dir;
  // If a shell ever parsed this name, the embedded command would create a file called pwned. The
  // command's path is relative, so the checks below look in the working directory as well as in
  // the temporary folder.
  const fs::path odd = dir / "a b;$(touch pwned)'\".y4m";
  MakeTestsrcY4m({.width = 64, .height = 48, .frames = 2}, odd);
  const fs::path out = dir / "out `touch pwned2`.m2v";
  Ffmpeg({"-i", odd, "-c:v", "mpeg2video", out});
  EXPECT_EQ(Probe(out).Video().frames, 2);
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  EXPECT_FALSE(fs::exists(dir / "pwned2"));
  EXPECT_FALSE(fs::exists("pwned"));
}

// --- Layer II audio through ffmpeg and mpg123 ------------------------------------

TEST(Mp2, SineThroughTheEncoderAndBothDecodersKeepsItsShape) {
  TempDir dir;
  MakeSineWav({.frequency = 1000, .sampleRate = 44100, .channels = 2, .seconds = 1.0}, dir / "s.wav");
  Pcm16 ref = ReadWav(dir / "s.wav");
  Ffmpeg({"-i", dir / "s.wav", "-c:a", "mp2", "-b:a", "192k", dir / "s.mp2"});

  ProbeInfo info = Probe(dir / "s.mp2");
  const StreamInfo& a = info.Audio();
  EXPECT_EQ(a.codecName, "mp2");
  EXPECT_EQ(a.sampleRate, 44100);
  EXPECT_EQ(a.channels, 2);
  EXPECT_EQ(a.bitRate, 192000);
  EXPECT_EQ(a.frames, 39);  // ceil(44100 / 1152)
  // Layer II codes whole frames of 1152 samples, so the second of sound is padded to 39 * 1152 =
  // 44928 samples, about 1.0188 seconds.
  EXPECT_NEAR(a.duration, 39 * 1152 / 44100.0, 1e-3);

  DecodeToWav(dir / "s.mp2", dir / "ff.wav");
  DecodeToRawS16(dir / "s.mp2", dir / "ff.raw");
  Pcm16 ff = ReadWav(dir / "ff.wav");
  EXPECT_EQ(ff.sampleRate, 44100);
  EXPECT_EQ(ff.channels, 2);
  auto raw = ReadFile(dir / "ff.raw");
  // Two bytes per sample, both channels counted. It must be fatal, because std::equal below reads
  // as many bytes from the samples as raw holds.
  ASSERT_EQ(raw.size(), ff.samples.size() * 2);
  // Compares the samples as they lie in memory, so it also relies on the host's byte order being
  // that of the raw file.
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), reinterpret_cast<const uint8_t*>(ff.samples.data())));

  RunCommandOk({RequirePeer("mpg123").string(), "-q", "-w", dir / "mpg.wav", dir / "s.mp2"});
  Pcm16 mpg = ReadWav(dir / "mpg.wav");

  for (const Pcm16* decoded : {&ff, &mpg}) {
    EXPECT_GE(decoded->FrameCount(), ref.FrameCount());
    // Coding delays the sound, so the comparison has to find the shift before it measures noise.
    // Above 30 dB the error holds less than a thousandth of the signal's power, and a negative lag
    // would mean the decoded tone came early.
    SnrResult r = PcmSnr(ref.samples, decoded->samples, 2, 1500);
    EXPECT_GT(r.snrDb, 30.0) << "lag " << r.lag;
    EXPECT_GE(r.lag, 0);
  }
}
}  // namespace
}  // namespace orv::test
