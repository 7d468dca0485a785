// Reduced-size decoding and the routine choice driven as programs drive the
// library: loaded with LoadLibrary, DownScale written to the registry,
// streams fed through the ring. Reduced pictures are compared with ffmpeg's
// decode brought to the same size; the output modes, the refusals and the
// frame path are checked on streams made here.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bitwriter.h"
#include "cpu_features.h"
#include "feeder.h"
#include "interop_util.h"
#include "peers.h"
#include "reference_frames.h"

using namespace vdectools;
using namespace vdectest;
namespace ot = orv::test;

namespace {

// ---- Reduced geometry --------------------------------------------------------

struct Shifts {
  int sx, sy;
};
Shifts ShiftsOf(int downScale) {
  static const Shifts kShifts[6] = {{0, 0}, {1, 0}, {1, 1}, {1, 0}, {2, 0}, {2, 0}};
  return downScale >= 1 && downScale <= 5 ? kShifts[downScale] : kShifts[0];  // others: full size
}

// One shown picture at reduced size: luma, then Cb and Cr planes.
struct Picture {
  int width = 0, height = 0, chromaWidth = 0, chromaHeight = 0;
  std::vector<uint8_t> y, cb, cr;
};

struct Decoded {
  int32_t result = 0;
  std::vector<Picture> pictures;
};

// Reads the shown store: luma lines W >> sx apart; chroma interleaved in
// lines of the same length, or (modes 10 to 15, full size) two planes.
Picture Shown(const VideoStreamContext& ctx, const VideoSequenceInfo& info, int downScale, int32_t outputMode,
              int chromaRows) {
  const Shifts s = ShiftsOf(downScale);
  const int W = (info.horizontalSize + 15) / 16 * 16;
  const int Ws = W >> s.sx;
  Picture p;
  p.width = info.horizontalSize >> s.sx;
  p.height = info.verticalSize >> s.sy;
  p.chromaWidth = (info.horizontalSize / 2) >> s.sx;
  p.chromaHeight = (info.verticalSize / 2) >> s.sy;
  for (int j = 0; j < p.height; ++j) p.y.insert(p.y.end(), ctx.showLuma + j * Ws, ctx.showLuma + j * Ws + p.width);
  const bool planar = outputMode % 100 >= 10;
  for (int j = 0; j < p.chromaHeight; ++j)
    for (int i = 0; i < p.chromaWidth; ++i) {
      if (planar) {
        p.cb.push_back(ctx.showChroma[j * (W / 2) + i]);
        p.cr.push_back(ctx.showChroma[size_t(W / 2) * chromaRows + j * (W / 2) + i]);
      } else {
        p.cb.push_back(ctx.showChroma[j * Ws + 2 * i]);
        p.cr.push_back(ctx.showChroma[j * Ws + 2 * i + 1]);
      }
    }
  return p;
}

class Reduced : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(api.Load("OrvKxVideo.dll", &error)) << error;
  }
  void TearDown() override {
    api.close();
    api.Unload();
  }

  // Puts the whole stream in a fresh ring (with room to spare) and opens it;
  // returns the open's result.
  int32_t OpenWhole(const std::vector<uint8_t>& data) {
    ring.assign(data.size() + 64, 0);
    std::memcpy(ring.data(), data.data(), data.size());
    ctx = VideoStreamContext{};
    ctx.ringBase = ring.data();
    ctx.ringSize = int32_t(data.size() + 60);
    ctx.writeOffset = int32_t(data.size());
    return api.open(&ctx, &info);
  }

  // Decodes the whole stream (held whole in the ring) with DownScale set,
  // on the field path or the frame path (which has no output mode: its
  // chroma is interleaved).
  // With `goOn` the calls go on after a picture fault or a syntax fault, as
  // a player goes on to the next picture.
  Decoded Decode(const std::vector<uint8_t>& data, int downScale, int32_t outputMode = 0, bool framePath = false,
                 bool goOn = false) {
    EXPECT_TRUE(registry.DownScale(uint32_t(downScale)));
    Decoded out;
    out.result = OpenWhole(data);
    if (out.result != VIDEO_OK) return out;
    int progressive = 1;
    api.getSequenceHeaderInfo(&progressive);
    const int chromaRows = 8 * (progressive ? (info.verticalSize + 15) / 16 : 2 * ((info.verticalSize + 31) / 32));
    VideoFieldRequest request{};
    request.outputMode = outputMode;
    int32_t rc = framePath ? api.decodeStart(&ctx) : api.decodeStartField(&ctx, &request);
    auto going = [&](int32_t r) {
      return r == VIDEO_OK || (goOn && (r == VIDEO_PICTURE_FAULT || r == VIDEO_REFERENCE_SYNTAX || r == VIDEO_B_SYNTAX));
    };
    for (int calls = 0; going(rc) && calls < 300; ++calls) {
      ctx.showLuma = ctx.showChroma = nullptr;
      rc = framePath ? api.decode(&ctx) : api.decodeField(&ctx, &request);
      if ((rc == VIDEO_OK || rc == VIDEO_SEQUENCE_END) && ctx.showLuma)
        out.pictures.push_back(Shown(ctx, info, downScale, framePath ? 0 : outputMode, chromaRows));
    }
    out.result = rc;
    api.close();
    return out;
  }

  VideoApi api;
  DecoderSettings registry;
  std::vector<uint8_t> ring;
  VideoStreamContext ctx{};
  VideoSequenceInfo info{};
};

bool Flat(const std::vector<uint8_t>& plane, int value) {
  return std::all_of(plane.begin(), plane.end(), [&](uint8_t v) { return v == value; });
}

// DC-only intra pictures decode to exactly flat reduced pictures: every
// reduced transform keeps the brightness of the DC coefficient.
TEST_F(Reduced, DcOnlyPicturesAreExactlyFlatAtEveryDownScale) {
  struct Case {
    const char* name;
    bool mpeg2;
    int structure;  // 3 frame pictures, 1 field pairs
    int luma, chroma;
  };
  const Case cases[] = {{"mpeg1", false, 3, 37, 201}, {"mpeg2 frames", true, 3, 90, 160}, {"mpeg2 fields", true, 1, 250, 3}};
  for (const Case& c : cases)
    for (int downScale = 1; downScale <= 5; ++downScale)
      for (bool framePath : {false, true}) {
        SCOPED_TRACE(::testing::Message() << c.name << " DownScale " << downScale << " frame path " << framePath);
        Synthetic s;
        s.mpeg2 = c.mpeg2;
        s.width = 80;
        s.height = 64;
        s.lumaDc = c.luma;
        s.chromaDc = c.chroma;
        BitWriter w;
        if (c.structure == 3) {
          for (uint8_t b : MakeStream(s, 3)) w.Put(b, 8);
        } else {
          s.progressiveSequence = s.progressiveFrame = s.framePredFrameDct = 0;
          PutSequence(w, s);
          PutGop(w, s);
          for (int f = 0; f < 3; ++f) {
            s.structure = 1;
            PutPicture(w, s, f);
            s.structure = 2;
            PutPicture(w, s, f);
          }
          w.StartCode(0xB7);
        }
        Decoded d = Decode(w.Bytes(), downScale, 0, framePath);
        ASSERT_EQ(d.result, VIDEO_SEQUENCE_END);
        ASSERT_EQ(d.pictures.size(), 3u);
        for (const Picture& p : d.pictures) {
          EXPECT_EQ(p.width, 80 >> ShiftsOf(downScale).sx);
          EXPECT_TRUE(Flat(p.y, c.luma));
          EXPECT_TRUE(Flat(p.cb, c.chroma));
          EXPECT_TRUE(Flat(p.cr, c.chroma));
        }
      }
}

// A P field picture whose macroblocks are all predicted with zero vectors,
// not coded: field prediction from the field `select[0]` names, or 16x8
// prediction with the upper half from `select[0]` and the lower half from
// `select[1]`.
void PutPredictedField(BitWriter& w, const Synthetic& s, int temporalReference, int structure, bool sixteenByEight,
                       const int select[2]) {
  w.StartCode(0x00);
  w.Put(uint32_t(temporalReference), 10);
  w.Put(2, 3);
  w.Put(0xFFFF, 16);
  w.Put(7, 4);  // full_pel_forward_vector 0, forward_f_code 7
  w.Put(0, 1);
  w.StartCode(0xB5);
  w.Put(8, 4);
  w.Put(0x11FF, 16);  // f_codes: forward 1, 1; backward unused
  w.Put(0, 2);
  w.Put(uint32_t(structure), 2);
  w.Put(0, 1);  // top_field_first
  w.Put(0, 1);  // frame_pred_frame_dct
  w.Put(0, 5);
  w.Put(1, 1);  // chroma_420_type
  w.Put(0, 2);  // progressive_frame, composite_display
  const int mbw = (s.width + 15) / 16, rows = (s.height + 31) / 32;
  for (int row = 0; row < rows; ++row) {
    w.StartCode(uint32_t(row + 1));
    w.Put(8, 5);
    w.Put(0, 1);
    for (int m = 0; m < mbw; ++m) {
      w.Put("1");    // address increment
      w.Put("001");  // forward motion, no coded blocks
      w.Put(sixteenByEight ? "10" : "01");
      for (int r = 0; r < (sixteenByEight ? 2 : 1); ++r) {
        w.Put(uint32_t(select[r]), 1);
        w.Put("1");  // horizontal motion_code 0
        w.Put("1");  // vertical motion_code 0
      }
    }
  }
}

// Field pictures with motion at every DownScale: an I frame of two flat
// fields, then a P frame whose top field takes the I frame's top field and
// whose bottom field takes, by 16x8 halves, the P frame's own top field and
// the I frame's bottom field. Each reduced line holds one known value, on
// both paths, in several output modes and with processor features hidden.
TEST_F(Reduced, PredictedFieldPicturesTakeTheirFieldsAtEveryDownScale) {
  Synthetic s;
  s.width = 64;
  s.height = 64;
  s.progressiveSequence = s.progressiveFrame = s.framePredFrameDct = 0;
  s.fCode[0][0] = s.fCode[0][1] = 1;
  BitWriter w;
  PutSequence(w, s);
  PutGop(w, s);
  const int luma[2] = {60, 180}, chroma[2] = {100, 140};
  for (int structure : {1, 2}) {
    s.structure = structure;
    s.lumaDc = luma[structure - 1];
    s.chromaDc = chroma[structure - 1];
    PutPicture(w, s, 0);
  }
  const int top[2] = {0, 0}, bottom[2] = {0, 1};
  PutPredictedField(w, s, 1, 1, false, top);
  PutPredictedField(w, s, 1, 2, true, bottom);
  w.StartCode(0xB7);
  struct Run {
    bool framePath;
    int32_t mode;
    const char* features;  // nullptr: the processor as it is
  };
  const Run runs[] = {{false, 0, nullptr}, {true, 0, nullptr}, {false, 4, ""}, {false, 3, "mmx"}, {false, 5, "mmx,sse"}};
  for (int downScale = 0; downScale <= 5; ++downScale) {
    for (const Run& r : runs) {
      SCOPED_TRACE(::testing::Message() << "DownScale " << downScale << " frame path " << r.framePath << " mode "
                                        << r.mode << " features " << (r.features ? r.features : "all"));
      ot::ScopedCpuFeatures mask(r.features);
      const Shifts sh = ShiftsOf(downScale);
      const Decoded d = Decode(w.Bytes(), downScale, r.mode, r.framePath);
      ASSERT_EQ(d.result, VIDEO_SEQUENCE_END);
      ASSERT_EQ(d.pictures.size(), 2u);
      const Picture& p = d.pictures[1];
      // Bottom-field lines: the upper half of each macroblock's field lines
      // from the P frame's top field (60), the lower half from the I frame's
      // bottom field (180).
      auto expect = [&](int line, int mbFieldLines, const int values[2]) {
        const int fieldLine = (line / 2) % mbFieldLines;
        return line % 2 == 0 || fieldLine < mbFieldLines / 2 ? values[0] : values[1];
      };
      for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
          ASSERT_EQ(p.y[size_t(y * p.width + x)], expect(y, 16 >> sh.sy, luma)) << y << "," << x;
      for (int y = 0; y < p.chromaHeight; ++y)
        for (int x = 0; x < p.chromaWidth; ++x) {
          ASSERT_EQ(p.cb[size_t(y * p.chromaWidth + x)], expect(y, 8 >> sh.sy, chroma)) << y << "," << x;
          ASSERT_EQ(p.cr[size_t(y * p.chromaWidth + x)], expect(y, 8 >> sh.sy, chroma)) << y << "," << x;
        }
    }
  }
}

// ---- Against ffmpeg -------------------------------------------------------------

constexpr int kWidth = 176, kHeight = 144, kFrames = 12;

ot::fs::path MakeStream(const ot::TempDir& dir, const std::string& name, const ot::Args& codec, bool interlaced) {
  return MakeTestsrcStream(dir, name, kWidth, kHeight, interlaced,
                           {"-frames:v", std::to_string(kFrames), "-pix_fmt", "yuv420p", "-g", "6", "-q:v", "4"}, codec);
}

struct StreamCase {
  const char* name;
  ot::Args codec;
  bool interlaced;
};

// Both decodes end the stream with all kFrames pictures, sample for sample
// the same.
void ExpectSameFrames(const Decoded& a, const Decoded& b) {
  ASSERT_EQ(a.result, VIDEO_SEQUENCE_END);
  ASSERT_EQ(b.result, VIDEO_SEQUENCE_END);
  ASSERT_EQ(a.pictures.size(), size_t(kFrames));
  ASSERT_EQ(b.pictures.size(), size_t(kFrames));
  for (size_t f = 0; f < size_t(kFrames); ++f) {
    EXPECT_EQ(a.pictures[f].y, b.pictures[f].y) << "frame " << f;
    EXPECT_EQ(a.pictures[f].cb, b.pictures[f].cb) << "frame " << f;
    EXPECT_EQ(a.pictures[f].cr, b.pictures[f].cr) << "frame " << f;
  }
}

const std::vector<StreamCase>& StreamCases() {
  static const std::vector<StreamCase> cases = {
      {"mpeg2_ibbp", {"-c:v", "mpeg2video", "-bf", "2", "-maxrate", "9M", "-bufsize", "1835008", "-f", "mpeg2video"}, false},
      {"mpeg2_interlaced", {"-c:v", "mpeg2video", "-bf", "2", "-flags", "+ildct+ilme", "-top", "1", "-maxrate", "9M", "-bufsize", "1835008",
        "-f", "mpeg2video"}, true},
      {"mpeg1_ibbp", {"-c:v", "mpeg1video", "-bf", "2", "-f", "mpeg1video"}, false},
  };
  return cases;
}

// ffmpeg's full-size picture brought to the reduced geometry: horizontal
// means of 2 or 4 samples; at half height, within each 8-line group, line j
// is the mean of lines a and a + 2 of the same field (a = 0, 1, 4, 5), as
// the reduced decoder pairs them.
std::vector<uint8_t> BoxDown(const uint8_t* plane, int w, int h, int sx, int sy) {
  const int rw = w >> sx, rh = h >> sy;
  std::vector<uint8_t> out(size_t(rw) * rh);
  for (int y = 0; y < rh; ++y) {
    int lines[2] = {y, y};
    int nl = 1;
    if (sy) {
      const int a = 8 * (y / 4) + 4 * ((y % 4) / 2) + (y % 2);
      lines[0] = a;
      lines[1] = std::min(a + 2, h - 1);
      nl = 2;
    }
    for (int x = 0; x < rw; ++x) {
      int sum = 0;
      for (int l = 0; l < nl; ++l)
        for (int i = 0; i < (1 << sx); ++i) sum += plane[size_t(lines[l]) * w + (x << sx) + i];
      const int n = nl << sx;
      out[size_t(y) * rw + x] = uint8_t((sum + n / 2) / n);
    }
  }
  return out;
}

// PSNR over the lines kept (every line, or the even lines only).
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width, bool evenLinesOnly) {
  double se = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (evenLinesOnly && (i / size_t(width)) % 2) continue;
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
    ++n;
  }
  if (se == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * double(n) / se);
}

// Tolerance, per DownScale. The reduced decoder is not a scaler: its
// transforms keep only the frequencies the reduced picture can show, and its
// predictions interpolate the reduced references at quarter and eighth
// positions, so it departs from a box-filtered full decode on the sharp
// coloured edges of testsrc2 and drifts along a group of 6 pictures.
// Measured on these streams, the worst plane of the worst frame: about 31 dB
// at half width, 30 dB at quarter width, 26 dB at half height (23 dB on the
// interlaced stream, whose predictions interpolate between lines of one
// field that the reduced store keeps only every other one of). The floors
// sit 3 dB below; a picture placed at a wrong position, read with a wrong
// stride or predicted from a wrong field falls far lower. DownScale 3 and 5
// keep only the top-field lines of B frame pictures: the even lines are
// compared.
constexpr double kMinPsnr[6] = {0, 28.0, 20.0, 28.0, 27.0, 27.0};

class ReducedInterop : public Reduced, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(ReducedInterop, ReducedPicturesMatchABoxDownscaledDecode) {
  const StreamCase& c = GetParam();
  ot::TempDir dir;
  const ot::fs::path path = MakeStream(dir, c.name, c.codec, c.interlaced);
  const auto reference = ReferenceFrames(dir, path, kWidth, kHeight);
  ASSERT_EQ(reference.size(), size_t(kFrames));
  const std::vector<uint8_t> data = ot::ReadFile(path);
  for (int downScale = 1; downScale <= 5; ++downScale) {
    SCOPED_TRACE(::testing::Message() << "DownScale " << downScale);
    const Shifts s = ShiftsOf(downScale);
    const bool even = downScale == 3 || downScale == 5;
    Decoded d = Decode(WithSequenceEnd(data), downScale);
    ASSERT_EQ(d.result, VIDEO_SEQUENCE_END);
    ASSERT_EQ(d.pictures.size(), size_t(kFrames));
    double worst = 99;
    for (int f = 0; f < kFrames; ++f) {
      const uint8_t* y = reference[size_t(f)].data();
      const uint8_t* u = y + kWidth * kHeight;
      const uint8_t* v = u + kWidth * kHeight / 4;
      const Picture& p = d.pictures[size_t(f)];
      worst = std::min({worst, Psnr(p.y, BoxDown(y, kWidth, kHeight, s.sx, s.sy), p.width, even),
                        Psnr(p.cb, BoxDown(u, kWidth / 2, kHeight / 2, s.sx, s.sy), p.chromaWidth, even),
                        Psnr(p.cr, BoxDown(v, kWidth / 2, kHeight / 2, s.sx, s.sy), p.chromaWidth, even)});
    }
    RecordProperty("worst_psnr_" + std::to_string(downScale), std::to_string(worst));
    EXPECT_GE(worst, kMinPsnr[downScale]) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, ReducedInterop, ::testing::ValuesIn(StreamCases()),
                         [](const auto& info) { return std::string(info.param.name); });


// A DownScale above 5 decodes at full size; since it is not 0 the transform
// slots are renewed for every macroblock with the precise set, so even
// output mode 4 (low-frequency transforms at DownScale 0) gives the precise
// I picture of mode 5.
TEST_F(Reduced, DownScaleAbove5DecodesAtFullSizeWithThePreciseTransforms) {
  ot::TempDir dir;
  const StreamCase& c = StreamCases()[2];  // MPEG-1: every block through the slots
  const std::vector<uint8_t> data = WithSequenceEnd(ot::ReadFile(MakeStream(dir, c.name, c.codec, c.interlaced)));
  const Decoded precise = Decode(data, 0, 5);
  const Decoded low = Decode(data, 0, 4);
  ASSERT_EQ(precise.pictures.size(), size_t(kFrames));
  ASSERT_EQ(low.pictures.size(), size_t(kFrames));
  ASSERT_NE(low.pictures[0].y, precise.pictures[0].y);
  const Decoded d = Decode(data, 7, 4);
  ASSERT_EQ(d.result, VIDEO_SEQUENCE_END);
  ASSERT_EQ(d.pictures.size(), size_t(kFrames));
  EXPECT_EQ(d.pictures[0].width, kWidth);
  EXPECT_EQ(d.pictures[0].y, precise.pictures[0].y);
  EXPECT_EQ(d.pictures[0].cb, precise.pictures[0].cb);
  EXPECT_EQ(d.pictures[0].cr, precise.pictures[0].cr);
}

// ---- Output modes ---------------------------------------------------------------

// With DownScale the reduced routines are used whatever the output mode and
// the processor: every mode gives the same reduced pictures, with SSE and
// SSE2 or without them.
TEST_F(Reduced, EveryOutputModeAndProcessorGivesTheSameReducedPictures) {
  ot::TempDir dir;
  const StreamCase& c = StreamCases()[1];  // field DCT, field motion, B pictures
  const std::vector<uint8_t> data = WithSequenceEnd(ot::ReadFile(MakeStream(dir, c.name, c.codec, c.interlaced)));
  struct Run {
    int32_t mode;
    const char* features;  // nullptr: the processor as it is
  };
  const Run runs[] = {{1, nullptr}, {3, nullptr}, {4, nullptr}, {5, nullptr}, {0, "mmx"}, {2, ""}, {4, "mmx,sse"}};
  for (int downScale = 1; downScale <= 5; ++downScale) {
    const Decoded reference = Decode(data, downScale, 0);
    ASSERT_EQ(reference.pictures.size(), size_t(kFrames));
    for (const Run& r : runs) {
      SCOPED_TRACE(::testing::Message() << "DownScale " << downScale << " mode " << r.mode << " features "
                                        << (r.features ? r.features : "all"));
      ot::ScopedCpuFeatures mask(r.features);
      const Decoded d = Decode(data, downScale, r.mode);
      ASSERT_EQ(d.result, VIDEO_SEQUENCE_END);
      ASSERT_EQ(d.pictures.size(), reference.pictures.size());
      for (size_t f = 0; f < d.pictures.size(); ++f) {
        EXPECT_EQ(d.pictures[f].y, reference.pictures[f].y) << "frame " << f;
        EXPECT_EQ(d.pictures[f].cb, reference.pictures[f].cb) << "frame " << f;
        EXPECT_EQ(d.pictures[f].cr, reference.pictures[f].cr) << "frame " << f;
      }
    }
  }
}

// Each output mode k (interleaved chroma) and k + 10 (planar chroma) choose
// the same arithmetic once the SSE routines are out of the way: the same
// samples, 5 and 15 exact, 3 and 13 with the top-field lines of B frame
// pictures.
TEST_F(Reduced, InterleavedAndPlanarModesAgreeWithSseHidden) {
  ot::TempDir dir;
  ot::ScopedCpuFeatures mask("mmx");
  for (size_t i : {size_t(0), size_t(1)}) {
    const StreamCase& c = StreamCases()[i];
    const std::vector<uint8_t> data = WithSequenceEnd(ot::ReadFile(MakeStream(dir, c.name, c.codec, c.interlaced)));
    for (int32_t mode = 0; mode <= 5; ++mode) {
      SCOPED_TRACE(::testing::Message() << c.name << " mode " << mode);
      const Decoded interleaved = Decode(data, 0, mode);
      const Decoded planar = Decode(data, 0, mode + 10);
      ASSERT_NO_FATAL_FAILURE(ExpectSameFrames(interleaved, planar));
    }
  }
}

TEST_F(Reduced, UndefinedOutputModesAndReducedPlanarChromaAreRefused) {
  Synthetic s;
  const std::vector<uint8_t> stream = MakeStream(s, 3);
  struct Case {
    int downScale;
    int32_t mode;
    int32_t result;
  };
  const Case cases[] = {{0, 6, 9},  {0, 9, 9},  {0, 16, 9}, {0, 19, 9},  {0, -1, 9}, {0, 105, 9},
                        {1, 10, 9}, {2, 15, 9}, {5, 12, 9}, {0, 15, 0}, {3, 5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "DownScale " << c.downScale << " mode " << c.mode);
    ASSERT_TRUE(registry.DownScale(uint32_t(c.downScale)));
    ASSERT_EQ(OpenWhole(stream), 0);
    const int32_t at = ctx.readOffset;
    VideoFieldRequest request{};
    request.outputMode = c.mode;
    EXPECT_EQ(api.decodeStartField(&ctx, &request), c.result);
    if (c.result == 9) {
      EXPECT_EQ(ctx.readOffset, at);  // nothing consumed
      request.outputMode = 0;
      ASSERT_EQ(api.decodeStartField(&ctx, &request), VIDEO_OK);
      const int32_t next = ctx.readOffset;
      request.outputMode = c.mode;
      EXPECT_EQ(api.decodeField(&ctx, &request), VIDEO_FAILED);
      EXPECT_EQ(ctx.readOffset, next);
    }
    api.close();
  }
}

// ---- Frame path -----------------------------------------------------------------

// A picture display extension (one frame centre offset, progressive
// sequence) put before the first slice of the picture that starts at `at`.
void AddDisplayExtension(std::vector<uint8_t>& stream, size_t at, int16_t x, int16_t y) {
  BitWriter w;
  w.StartCode(0xB5);
  w.Put(7, 4);
  w.Put(uint16_t(x), 16);
  w.Put(1, 1);
  w.Put(uint16_t(y), 16);
  w.Put(1, 1);
  const std::vector<uint8_t> ext = w.Bytes();
  for (size_t i = at + 4; i + 4 <= stream.size(); ++i)
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && stream[i + 3] == 1) {
      stream.insert(stream.begin() + long(i), ext.begin(), ext.end());
      return;
    }
}

std::vector<size_t> PictureStarts(const std::vector<uint8_t>& stream) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 4 <= stream.size(); ++i)
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && stream[i + 3] == 0) at.push_back(i);
  return at;
}

// Pictures of the given types and temporal references, all intra-coded.
std::vector<uint8_t> TypedStream(const std::vector<std::pair<int, int>>& pictures, Synthetic s = {}) {
  s.fCode[0][0] = s.fCode[0][1] = s.fCode[1][0] = s.fCode[1][1] = 1;
  BitWriter w;
  PutSequence(w, s);
  PutGop(w, s);
  for (const auto& [type, tr] : pictures) {
    s.pictureType = type;
    PutPicture(w, s, tr);
  }
  w.StartCode(0xB7);
  return w.Bytes();
}

class FramePath : public Reduced {
 protected:
  void Open(const std::vector<uint8_t>& stream) {
    ASSERT_TRUE(registry.DownScale(0));
    ASSERT_EQ(OpenWhole(stream), 0);
  }
};

TEST_F(FramePath, DecodeStartDecodesTheIPictureAndStopsBeforeTheP) {
  Open(TypedStream({{1, 2}, {3, 0}, {3, 1}, {2, 5}}));
  ASSERT_EQ(api.decodeStart(&ctx), VIDEO_OK);
  EXPECT_EQ(ctx.decodedTotal, 1);
  EXPECT_EQ(ctx.parsedTotal, 3);
  EXPECT_EQ(ctx.decodedByType[0], 1);
  EXPECT_EQ(ctx.parsedByType[2], 2);
  ASSERT_EQ(api.decode(&ctx), VIDEO_OK);  // the P picture
  EXPECT_EQ(ctx.decodedByType[1], 1);
  EXPECT_EQ(api.decode(&ctx), VIDEO_SEQUENCE_END);
}

TEST_F(FramePath, EachCallDecodesOneFieldOfAFieldPair) {
  Synthetic s;
  s.progressiveSequence = s.progressiveFrame = s.framePredFrameDct = 0;
  s.fCode[0][0] = s.fCode[0][1] = 1;
  BitWriter w;
  PutSequence(w, s);
  PutGop(w, s);
  const int luma[2] = {50, 150};
  for (int frame = 0; frame < 2; ++frame) {
    s.pictureType = frame ? 2 : 1;
    s.lumaDc = luma[frame];
    for (int structure : {1, 2}) {
      s.structure = structure;
      PutPicture(w, s, frame);
    }
  }
  w.StartCode(0xB7);
  Open(w.Bytes());
  ASSERT_EQ(api.decodeStart(&ctx), VIDEO_OK);  // the top field of the I picture only
  EXPECT_EQ(ctx.decodedTotal, 1);
  EXPECT_EQ(ctx.parsedTotal, 1);
  for (int call = 0; call < 3; ++call) {
    SCOPED_TRACE(call);
    ctx.showLuma = nullptr;
    ASSERT_EQ(api.decode(&ctx), VIDEO_OK);
    EXPECT_EQ(ctx.decodedTotal, 1);
    // The I frame is shown once the P frame's second field is complete.
    ASSERT_EQ(ctx.showLuma != nullptr, call == 2);
  }
  for (int i = 0; i < 64 * 32; ++i) ASSERT_EQ(ctx.showLuma[i], 50) << i;
  ASSERT_EQ(api.decode(&ctx), VIDEO_SEQUENCE_END);
  for (int i = 0; i < 64 * 32; ++i) ASSERT_EQ(ctx.showLuma[i], 150) << i;
}

TEST_F(FramePath, PanScanOffsetsAreSixteenthsTruncatedTowardZero) {
  std::vector<uint8_t> stream = TypedStream({{1, 0}, {2, 2}, {3, 1}});
  const int16_t offsets[3][2] = {{-100, 200}, {33, -47}, {-31, 31}};
  for (int p = 2; p >= 0; --p) AddDisplayExtension(stream, PictureStarts(stream)[size_t(p)], offsets[p][0], offsets[p][1]);
  Open(stream);
  VideoPanScanOffsets pan{};
  ASSERT_EQ(api.decodePanScan(&ctx, &pan), VIDEO_OK);  // I: holds its own pair
  ASSERT_EQ(api.decodePanScan(&ctx, &pan), VIDEO_OK);  // P: the I picture's pair
  EXPECT_EQ(pan.panScanX, -6);
  EXPECT_EQ(pan.panScanY, 12);
  ASSERT_EQ(api.decodePanScan(&ctx, &pan), VIDEO_OK);  // B: its own pair
  EXPECT_EQ(pan.panScanX, -1);
  EXPECT_EQ(pan.panScanY, 1);
}

// The frame path decodes with the routine choice of output mode 0: on frame
// pictures it gives the field path's frames, at full size and reduced.
TEST_F(Reduced, FramePathAndFieldPathGiveTheSameFrames) {
  ot::TempDir dir;
  for (const StreamCase& c : StreamCases()) {
    const std::vector<uint8_t> data = WithSequenceEnd(ot::ReadFile(MakeStream(dir, c.name, c.codec, c.interlaced)));
    for (int downScale : {0, 2, 5}) {
      SCOPED_TRACE(::testing::Message() << c.name << " DownScale " << downScale);
      const Decoded field = Decode(data, downScale, 0, false);
      const Decoded frame = Decode(data, downScale, 0, true);
      ASSERT_NO_FATAL_FAILURE(ExpectSameFrames(frame, field));
    }
  }
}

// ---- Hostile input ------------------------------------------------------------

// Streams with the largest f_codes and flipped bits, over every DownScale and
// output mode on both paths: every call ends with a result code, and every
// read stays inside the stores (run under the sanitizers).
TEST_F(Reduced, HostileStreamsEndWithAResultCodeAtEveryDownScaleAndMode) {
  ot::TempDir dir;
  std::vector<std::vector<uint8_t>> bases;
  for (size_t i : {size_t(1), size_t(2)}) {
    const StreamCase& c = StreamCases()[i];
    bases.push_back(ot::ReadFile(MakeStream(dir, c.name, c.codec, c.interlaced)));
  }
  const int32_t modes[] = {0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15};
  const int32_t defined[] = {0, 7, 8, 9, 10, 12, 13, 14};
  constexpr int kRuns = 48;
  for (int run = 0; run < kRuns; ++run) {
    std::mt19937 random(uint32_t(run) * 7919u + 1);
    std::vector<uint8_t> data = bases[size_t(run) % bases.size()];
    // Vectors as large as the headers allow: f_codes of 9 in every picture
    // coding extension, forward and backward codes of 7 in MPEG-1 headers.
    for (size_t i = 0; i + 8 < data.size(); ++i) {
      if (data[i] || data[i + 1] || data[i + 2] != 1) continue;
      if (data[i + 3] == 0xB5 && (data[i + 4] >> 4) == 8 && run % 3 != 0) {
        data[i + 4] = 0x89;
        data[i + 5] = 0x99;
        data[i + 6] = uint8_t((data[i + 6] & 0x0F) | 0x90);
      }
      if (data[i + 3] == 0x00 && run % 3 == 2) {
        const int type = (data[i + 5] >> 3) & 7;
        if (type == 2 || type == 3) data[i + 7] |= 0x03, data[i + 8] |= 0xF8;
      }
    }
    const size_t flips = 2 + random() % 12;
    for (size_t k = 0; k < flips; ++k) data[64 + random() % (data.size() - 64)] ^= uint8_t(1u << (random() % 8));
    const int downScale = run % 6;
    // Planar chroma only at full size (it is refused with DownScale).
    const int32_t mode = modes[downScale ? size_t(run) % 6 : size_t(run / 6 * 5) % 12];
    SCOPED_TRACE(::testing::Message() << "run " << run << " DownScale " << downScale << " mode " << mode);
    const Decoded d = Decode(WithSequenceEnd(data), downScale, mode, run % 4 == 3, true);
    EXPECT_NE(std::find(std::begin(defined), std::end(defined), d.result), std::end(defined)) << d.result;
  }
}
}  // namespace
