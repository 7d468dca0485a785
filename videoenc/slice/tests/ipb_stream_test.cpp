// Full IPB streams of Qz3Video2.dll checked by the real peers: GOP
// structure, temporal references and time codes as ffmpeg's trace shows
// them, clean decodes by ffmpeg and mpeg2dec, decoded frames in their
// place, the quantisers and reconstruction the decoder sees, and the
// vectors of a global translation as ffmpeg's decoder exports them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "exported_vectors.h"
#include "ipb_encode.h"
#include "peers.h"

namespace venc::test {
namespace {

using namespace orv::test;

// A band-limited random texture: noise from a fixed seed, blurred over
// 7 x 7 samples, so that every place has detail of its own and block
// distances rise steadily away from the true displacement.
class TexturePlane {
 public:
  static constexpr int kSize = 512;
  TexturePlane() {
    std::vector<int> noise(kSize * kSize), pass(kSize * kSize);
    uint32_t seed = 12345;
    for (int& v : noise) {
      seed = seed * 1664525u + 1013904223u;
      v = int(seed >> 24);
    }
    auto blur = [](const std::vector<int>& in, std::vector<int>& out) {
      for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
          int sum = 0;
          for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx) sum += in[((y + dy) & (kSize - 1)) * kSize + ((x + dx) & (kSize - 1))];
          out[y * kSize + x] = sum / 49;
        }
    };
    blur(noise, pass);
    samples_.resize(pass.size());
    // Stretch the narrowed range of the blurred noise back to 24..232.
    for (size_t i = 0; i < pass.size(); ++i) samples_[i] = std::clamp(128 + (pass[i] - 128) * 6, 24, 232);
  }
  int At(int x, int y) const { return samples_[(y & (kSize - 1)) * kSize + (x & (kSize - 1))]; }

 private:
  std::vector<int> samples_;
};

int Texture(int x, int y) {
  static const TexturePlane plane;
  return plane.At(x, y);
}

// The texture moved by (k sx, k sy) half samples: frame k at sample (x, y)
// shows the texture at (x, y) - k (sx, sy) / 2, half positions averaged as a
// decoder's half-sample prediction averages them.
int Moved(int x, int y, int ox, int oy) {
  auto floorHalf = [](int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
  const int ix = x - floorHalf(ox + 1), iy = y - floorHalf(oy + 1);
  const bool hx = ox & 1, hy = oy & 1;
  auto t = [](int a, int b) { return Texture(a + 64, b + 64); };
  if (hx && hy) return (t(ix, iy) + t(ix + 1, iy) + t(ix, iy + 1) + t(ix + 1, iy + 1) + 2) >> 2;
  if (hx) return (t(ix, iy) + t(ix + 1, iy) + 1) >> 1;
  if (hy) return (t(ix, iy) + t(ix, iy + 1) + 1) >> 1;
  return t(ix, iy);
}

// Frames of the texture moving by (sx, sy) half samples a frame; chroma a
// slower pattern of its own. With numbered set, the top macroblock row
// carries the frame number as eight black or white bars.
Yuv420Video MovingSource(int w, int h, int frames, int sx, int sy, bool numbered) {
  Yuv420Video v;
  v.width = w;
  v.height = h;
  v.rateNum = 30;
  for (int k = 0; k < frames; ++k) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int s = Moved(x, y, k * sx, k * sy);
        if (numbered && y < 16) s = ((k >> (x * 8 / w)) & 1) ? 235 : 16;
        v.data.push_back(uint8_t(s));
      }
    for (int plane = 0; plane < 2; ++plane)
      for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x)
          v.data.push_back(uint8_t(128 + (plane ? -1 : 1) * (Moved(2 * x, 2 * y, k * sx, k * sy) - 128) / 3));
  }
  return v;
}

fs::path Write(const TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  const fs::path p = dir / name;
  WriteFile(p, bytes);
  return p;
}

// ffmpeg with -xerror prints nothing and exits 0.
void ExpectStrictDecode(const fs::path& stream) {
  const RunResult r = RunCommand({RequirePeer("ffmpeg").string(), "-v", "error", "-xerror", "-i", stream.string(),
                                  "-f", "null", "-"});
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
  EXPECT_EQ(r.err, "");
}

// Pictures mpeg2dec decodes (one PGM each on its pipe output).
int Mpeg2decPictures(const fs::path& stream) {
  RunOptions o;
  o.timeout = std::chrono::milliseconds(30000);
  const RunResult r = RunCommandOk({RequirePeer("mpeg2dec").string(), "-o", "pgmpipe", stream.string()}, o);
  int pictures = 0;
  for (size_t at = r.out.find("P5\n"); at != std::string::npos; at = r.out.find("P5\n", at + 3)) ++pictures;
  return pictures;
}

// --- GOP structure -----------------------------------------------------------------

struct GopCase {
  const char* name;
  int frames;
  const char* display;                 // picture types in display order
  std::vector<int64_t> temporalReferences;  // coding order
  std::vector<int64_t> closedGop;
  std::vector<int64_t> timeCodePictures;    // the pictures field of each GOP's time_code
  size_t sequenceHeaders;
};

// GOP length 15 with two B pictures. The first GOP is closed, later ones
// open (their leading B pictures predict from the previous GOP's last P);
// the B pictures before a GOP's I belong to it and count from 0, so its
// time code names the first of them. A last B of the list left buffered is
// made a P by the flush.
const GopCase kGops[] = {
    {"thirty", 30, "IBBPBBPBBPBBPBBIBBPBBPBBPBBPBP",
     {0, 3, 1, 2, 6, 4, 5, 9, 7, 8, 12, 10, 11, 2, 0, 1, 5, 3, 4, 8, 6, 7, 11, 9, 10, 14, 12, 13, 16, 15},
     {1, 0}, {0, 13}, 2},
    {"nine", 9, "IBBPBBPBP", {0, 3, 1, 2, 6, 4, 5, 8, 7}, {1}, {0}, 1},
};

class GopStructure : public ::testing::TestWithParam<GopCase> {};

TEST_P(GopStructure, HeadersTypesAndFramesAreWhereTheyBelong) {
  const GopCase& c = GetParam();
  constexpr int kW = 176, kH = 144;
  TempDir dir;
  const Yuv420Video source = MovingSource(kW, kH, c.frames, 3, 1, true);
  IpbParams p;
  p.bitRate = 1500000;
  const IpbResult r = EncodeIpb(source, p);
  for (DWORD cell : r.results) EXPECT_EQ(cell, DWORD(VENC_OK));
  const fs::path out = Write(dir, "gop.m2v", r.stream);

  ExpectStrictDecode(out);
  EXPECT_EQ(PictureTypes(out), c.display);
  const HeaderTrace trace = TraceHeaders(out);
  EXPECT_EQ(trace.Values("temporal_reference"), c.temporalReferences);
  EXPECT_EQ(trace.Values("closed_gop"), c.closedGop);
  EXPECT_EQ(trace.Values("broken_link"), std::vector<int64_t>(c.closedGop.size(), 0));
  std::vector<int64_t> pictures;
  for (int64_t t : trace.Values("time_code")) {
    EXPECT_EQ((t >> 12) & 1, 1) << "marker bit";
    EXPECT_EQ(t >> 13, 0) << "hours, minutes and seconds of a short sequence";
    pictures.push_back(t & 63);
  }
  EXPECT_EQ(pictures, c.timeCodePictures);
  EXPECT_EQ(trace.Units("Sequence Header").size(), c.sequenceHeaders);
  EXPECT_EQ(r.stream.size() >= 4 ? r.stream[r.stream.size() - 1] : 0, 0xB7) << "sequence_end_code last";

  EXPECT_EQ(Mpeg2decPictures(out), c.frames);

  // Decoded frame k is source frame k: it is nearer to it than to any other.
  DecodeToYuv(out, dir / "dec.yuv");
  const std::vector<uint8_t> decoded = ReadFile(dir / "dec.yuv");
  const size_t frameBytes = source.FrameBytes();
  ASSERT_EQ(decoded.size(), frameBytes * c.frames);
  for (int k = 0; k < c.frames; ++k) {
    int best = -1;
    double bestPsnr = -1;
    for (int j = 0; j < c.frames; ++j) {
      const double psnr = CompareYuv420(std::span(decoded).subspan(k * frameBytes, frameBytes), source.Frame(j), kW, kH)
                              .mean.all.psnr;
      if (psnr > bestPsnr) bestPsnr = psnr, best = j;
    }
    EXPECT_EQ(best, k) << "decoded frame " << k;
    EXPECT_GT(bestPsnr, 30.0) << "decoded frame " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, GopStructure, ::testing::ValuesIn(kGops),
                         [](const auto& info) { return std::string(info.param.name); });


// Other GOP lengths and B counts: the display-order types repeat the
// list of one GOP (an I, then groups of B pictures closed by a P), a last
// buffered B becomes a P, and every decoded frame is in its place.
struct ShapeCase {
  const char* name;
  int gop, bCount, frames;
};

std::string ExpectedTypes(int gop, int bCount, int frames) {
  std::string list(size_t(gop) + bCount + 2, 'B');
  list[0] = 'I';
  for (int k = 1, position = 1; position < gop; position += bCount + 1, k += bCount + 1)
    list[size_t(k + bCount)] = 'P';
  std::string types;
  for (int k = 0; k < frames; ++k) types += list[size_t(k % gop)];
  if (types.back() == 'B') types.back() = 'P';
  return types;
}

const ShapeCase kShapes[] = {
    {"gop12_b3", 12, 3, 20}, {"gop6_b1", 6, 1, 14}, {"gop4_b0", 4, 0, 10}, {"gop1", 1, 0, 5},
};

class GopShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(GopShapes, DecodeInPlace) {
  const ShapeCase& c = GetParam();
  constexpr int kW = 176, kH = 144;
  TempDir dir;
  const Yuv420Video source = MovingSource(kW, kH, c.frames, 3, 1, true);
  IpbParams p;
  p.gop = c.gop;
  p.bCount = c.bCount;
  const IpbResult r = EncodeIpb(source, p);
  for (DWORD cell : r.results) EXPECT_EQ(cell, DWORD(VENC_OK));
  const fs::path out = Write(dir, "shape.m2v", r.stream);
  ExpectStrictDecode(out);
  EXPECT_EQ(PictureTypes(out), ExpectedTypes(c.gop, c.bCount, c.frames));
  DecodeToYuv(out, dir / "dec.yuv");
  const std::vector<uint8_t> decoded = ReadFile(dir / "dec.yuv");
  const size_t frameBytes = source.FrameBytes();
  ASSERT_EQ(decoded.size(), frameBytes * c.frames);
  for (int k = 0; k < c.frames; ++k) {
    const auto picture = std::span(decoded).subspan(k * frameBytes, frameBytes);
    const double own = CompareYuv420(picture, source.Frame(k), kW, kH).mean.all.psnr;
    EXPECT_GT(own, 27.0) << "frame " << k;
    for (int j : {k - 1, k + 1})
      if (j >= 0 && j < c.frames) EXPECT_GT(own, CompareYuv420(picture, source.Frame(j), kW, kH).mean.all.psnr) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, GopShapes, ::testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

// --- quantisers and reconstruction ------------------------------------------------

// The qscale map of every decoded picture as ffmpeg's -debug qp prints it,
// in decoding order: rows of two-digit values (with repeated log lines
// kept: equal rows would otherwise be folded into one).
std::vector<std::vector<int>> DecoderQuantisers(const fs::path& stream, int columns) {
  const RunResult r = RunCommandOk({RequirePeer("ffmpeg").string(), "-hide_banner", "-nostats", "-loglevel", "repeat+debug", "-debug", "qp", "-i",
                                    stream.string(), "-f", "null", "-"});
  std::vector<std::vector<int>> pictures;
  std::istringstream lines(r.err);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t from = line.find("[mpeg2video @ ");
    const size_t bracket = from == std::string::npos ? from : line.find("] ", from);
    if (bracket == std::string::npos) continue;
    const std::string text = line.substr(bracket + 2);
    if (text.rfind("New frame", 0) == 0) {
      pictures.emplace_back();
      continue;
    }
    if (pictures.empty() || text.size() != size_t(2 * columns) ||
        text.find_first_not_of(" 0123456789") != std::string::npos)
      continue;
    for (int c = 0; c < columns; ++c) pictures.back().push_back(std::stoi(text.substr(2 * c, 2)));
  }
  return pictures;
}

// The quantiser_scale values of the non-linear table (q_scale_type 1).
bool NonLinearScale(int q) {
  static const int kScales[] = {1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 14, 16, 18, 20, 22, 24,
                                28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112};
  for (int s : kScales)
    if (s == q) return true;
  return false;
}

struct ReconCase {
  const char* name;
  int bitRate;
  int intTransform;
};

// The encoder's own picture of every I and P picture (its VideoCallBack)
// against ffmpeg's decode of the stream. Intra pictures differ only by the
// two inverse transforms (one level, two at most). Predicted pictures add
// their own transform's difference to the one they predict from, so the
// difference can only widen towards the end of a GOP; each I picture
// restarts it.
const ReconCase kRecons[] = {{"default_transform", 1500000, 0}, {"integer_transform", 1500000, 1}};

class Reconstruction : public ::testing::TestWithParam<ReconCase> {};

TEST_P(Reconstruction, DecoderUsesTheEncodersQuantisersAndPictures) {
  const ReconCase& c = GetParam();
  constexpr int kW = 176, kH = 144, kFrames = 30;
  TempDir dir;
  const Yuv420Video source = MovingSource(kW, kH, kFrames, 3, 1, false);
  IpbParams p;
  p.bitRate = c.bitRate;
  p.intTransform = c.intTransform;
  const IpbResult r = EncodeIpb(source, p);
  const fs::path out = Write(dir, "recon.m2v", r.stream);
  const std::string types = PictureTypes(out);
  ASSERT_EQ(types.size(), size_t(kFrames));

  // -debug qp: a full map per picture, every value a quantiser_scale of the
  // non-linear table within the slice encoders' range.
  const std::vector<std::vector<int>> maps = DecoderQuantisers(out, kW / 16);
  // ffmpeg prints no map for the pictures it hands out when the stream
  // ends (the last anchor, and the B picture before it when one waits).
  ASSERT_GE(maps.size(), size_t(kFrames - 2));
  for (const auto& map : maps) {
    ASSERT_EQ(map.size(), size_t(kW / 16 * kH / 16));
    for (int q : map) EXPECT_TRUE(NonLinearScale(q) && q >= 1 && q <= 112) << q;
  }

  DecodeToYuv(out, dir / "dec.yuv");
  const std::vector<uint8_t> decoded = ReadFile(dir / "dec.yuv");
  const size_t frameBytes = source.FrameBytes();
  std::vector<int> anchors;
  for (int k = 0; k < kFrames; ++k)
    if (types[k] != 'B') anchors.push_back(k);
  ASSERT_EQ(r.recon.size(), anchors.size());
  int since = 0;
  for (size_t j = 0; j < anchors.size(); ++j) {
    const int k = anchors[j];
    since = types[k] == 'I' ? 0 : since + 1;
    const YuvComparison cmp =
        CompareYuv420(std::span(decoded).subspan(k * frameBytes, frameBytes), r.recon[j], kW, kH);
    EXPECT_LE(cmp.mean.all.maxAbsDiff, 2 + since) << "frame " << k;
    EXPECT_GT(cmp.mean.all.psnr, 45.0) << "frame " << k;
  }
  EXPECT_EQ(r.callbackCounts.front(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Transforms, Reconstruction, ::testing::ValuesIn(kRecons),
                         [](const auto& info) { return std::string(info.param.name); });

// --- global translation ------------------------------------------------------------

struct TranslationCase {
  const char* name;
  int mcMode;
  int sx, sy;  // half samples per frame
  bool exact;  // every interior vector exact, else within a half sample
};

// Interior macroblocks (one macroblock away from every edge, so that every
// candidate block of the right vector lies inside the picture) of every P
// and B picture carry the translation times their distance. The
// coarse-grid searches (MCMode 1 and 3) choose the half sample from their
// full-sample distances without interpolating, and a predictor that lands
// on a full-sample neighbour of a half-sample displacement keeps its bias of
// 96 against the estimate: there the vector may stay half a sample short.
const TranslationCase kTranslations[] = {
    {"mode1_integer", 1, 2, -2, true}, {"mode2_integer", 2, 2, -2, true}, {"mode3_integer", 3, 2, -2, true},
    {"mode1_half", 1, 1, 1, false},    {"mode2_half", 2, 1, 1, true},     {"mode3_half", 3, 1, 1, false},
};

class Translation : public ::testing::TestWithParam<TranslationCase> {};

TEST_P(Translation, InteriorMacroblocksCarryTheMotion) {
  const TranslationCase& c = GetParam();
  constexpr int kW = 176, kH = 144, kFrames = 13;
  const Yuv420Video source = MovingSource(kW, kH, kFrames, c.sx, c.sy, false);
  IpbParams p;
  p.bitRate = 3000000;
  p.mcMode = c.mcMode;
  p.halfPel = 1;
  const IpbResult r = EncodeIpb(source, p);
  const std::vector<ExportedPicture> pictures = DecodeExportedVectors(r.stream);
  ASSERT_EQ(pictures.size(), size_t(kFrames));
  // Display order I B B P B B P B B P B B P: the anchors before and after
  // each picture. The last P is left out: ffmpeg exports no vectors for the
  // picture it hands out when the stream ends.
  int checked = 0, exact = 0;
  for (int k = 0; k + 1 < kFrames; ++k) {
    const ExportedPicture& pic = pictures[k];
    if (pic.type == 'I') continue;
    const int previous = k / 3 * 3 == k ? k - 3 : k / 3 * 3;
    const int next = pic.type == 'B' ? (k / 3 + 1) * 3 : k;
    std::map<std::pair<int, int>, std::vector<const ExportedVector*>> byBlock;
    for (const ExportedVector& v : pic.vectors) byBlock[{v.blockX, v.blockY}].push_back(&v);
    for (int by = 16; by + 32 <= kH; by += 16)
      for (int bx = 16; bx + 32 <= kW; bx += 16) {
        const auto found = byBlock.find({bx, by});
        ASSERT_NE(found, byBlock.end()) << "frame " << k << " block " << bx << "," << by << " has no vector";
        for (const ExportedVector* v : found->second) {
          const int d = v->direction < 0 ? -(k - previous) : next - k;
          const bool same = v->x == d * c.sx && v->y == d * c.sy;
          if (c.exact) {
            EXPECT_TRUE(same) << "frame " << k << " block " << bx << "," << by << " direction " << v->direction
                              << ": (" << v->x << ", " << v->y << ") for (" << d * c.sx << ", " << d * c.sy << ")";
          } else {
            EXPECT_LE(std::abs(v->x - d * c.sx), 1) << "frame " << k << " block " << bx << "," << by;
            EXPECT_LE(std::abs(v->y - d * c.sy), 1) << "frame " << k << " block " << bx << "," << by;
          }
          exact += same;
          ++checked;
        }
      }
  }
  EXPECT_GT(checked, 9 * 7 * 10);
  EXPECT_GE(exact, checked * 9 / 10);
}

INSTANTIATE_TEST_SUITE_P(Modes, Translation, ::testing::ValuesIn(kTranslations),
                         [](const auto& info) { return std::string(info.param.name); });

// MCMode 0 estimates nothing: every P and B macroblock predicts with the
// zero vector, and the stream still decodes cleanly.
TEST(NoMotionEstimation, EveryVectorIsZero) {
  constexpr int kW = 176, kH = 144, kFrames = 10;
  const Yuv420Video source = MovingSource(kW, kH, kFrames, 2, -2, false);
  IpbParams p;
  p.mcMode = 0;
  const IpbResult r = EncodeIpb(source, p);
  TempDir dir;
  ExpectStrictDecode(Write(dir, "mc0.m2v", r.stream));
  int vectors = 0;
  for (const ExportedPicture& picture : DecodeExportedVectors(r.stream))
    for (const ExportedVector& v : picture.vectors) {
      EXPECT_EQ(v.x, 0);
      EXPECT_EQ(v.y, 0);
      ++vectors;
    }
  EXPECT_GT(vectors, 0);
}

// A frame handed over with the identity of the frame before it is that
// frame again, whatever pixels come with it; as a B picture repeating the
// anchor before it, it is not searched: its forward vectors are zero
// wherever it predicts forward, and the rest of the segment still carries
// the motion.
TEST(RepeatedFrame, BPictureRepeatingTheAnchorPredictsWithZeroVectors) {
  constexpr int kW = 176, kH = 144, kFrames = 13;
  const Yuv420Video source = MovingSource(kW, kH, kFrames, 2, -2, false);
  const size_t frameBytes = source.FrameBytes();
  IpbParams p;
  p.bitRate = 3000000;
  p.identities = {1, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  const IpbResult r = EncodeIpb(source, p);
  const std::vector<ExportedPicture> pictures = DecodeExportedVectors(r.stream);
  ASSERT_EQ(pictures.size(), size_t(kFrames));
  ASSERT_EQ(pictures[1].type, 'B');
  TempDir dir;
  DecodeToYuv(Write(dir, "repeat.m2v", r.stream), dir / "dec.yuv");
  const std::vector<uint8_t> decoded = ReadFile(dir / "dec.yuv");
  ASSERT_EQ(decoded.size(), frameBytes * kFrames);
  const auto second = std::span(decoded).subspan(frameBytes, frameBytes);
  EXPECT_GT(CompareYuv420(second, source.Frame(0), kW, kH).mean.all.psnr, 35.0);
  EXPECT_LT(CompareYuv420(second, source.Frame(1), kW, kH).mean.all.psnr, 25.0);
  int forward = 0;
  for (const ExportedVector& v : pictures[1].vectors) {
    if (v.direction > 0 || v.blockX < 16 || v.blockY < 16 || v.blockX + 32 > kW || v.blockY + 32 > kH) continue;
    EXPECT_EQ(v.x, 0) << v.blockX << "," << v.blockY;
    EXPECT_EQ(v.y, 0) << v.blockX << "," << v.blockY;
    ++forward;
  }
  EXPECT_GT(forward, 9 * 7 / 2);
  // Frame 2 (not repeated) is searched: two frames of motion from frame 0.
  int moved = 0;
  for (const ExportedVector& v : pictures[2].vectors)
    if (v.direction < 0 && v.blockX >= 16 && v.blockY >= 16 && v.blockX + 32 <= kW && v.blockY + 32 <= kH)
      moved += v.x == -4 && v.y == 4;
  EXPECT_GT(moved, 9 * 7 / 2);
}

}  // namespace
}  // namespace venc::test
