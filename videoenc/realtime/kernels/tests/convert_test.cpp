// Packed YUV input converters: the smoothing's known lines, the chroma of
// line pairs, the three formats alike, line doubling and halving, and an
// independent per-pixel model of every member on random frames of every
// size relation, including frames whose height is not a multiple of 32 or
// whose width is not a multiple of 16. Frames end at an unreadable page,
// so a member that reads past its frame faults.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "realtime/kernels/convert.h"
#include "realtime/kernels/tests/kernel_cases.h"
#include "realtime/kernels/tests/tables.h"

namespace {

using namespace rtvenc;
using rtvenctest::ConverterName;

// A frame's bytes ending where readable memory ends.
class FencedFrame {
 public:
  // Rounds the size up to whole pages and maps one more page, which mprotect then makes
  // inaccessible. The frame is placed against that fence rather than at the start of the mapping:
  // with 4096-byte pages, a 48x16 YUY2 frame of 1536 bytes begins at offset 2560 and its last byte
  // is at 4095.
  explicit FencedFrame(size_t bytes) : bytes_(bytes) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    readable_ = (bytes + page - 1) / page * page;
    base_ = static_cast<uint8_t*>(mmap(nullptr, readable_ + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base_ + readable_, page, PROT_NONE);
  }
  // The length must include the fence page, as it was part of the same mapping.
  ~FencedFrame() { munmap(base_, readable_ + size_t(sysconf(_SC_PAGESIZE))); }
  // The object owns its mapping, so a copy would unmap the same pages a second time.
  FencedFrame(const FencedFrame&) = delete;
  FencedFrame& operator=(const FencedFrame&) = delete;
  // Counted back from the fence, so the start has no particular alignment: it depends on the
  // frame's size.
  uint8_t* data() const { return base_ + readable_ - bytes_; }

 private:
  size_t bytes_, readable_;
  uint8_t* base_;
};

// A frame as the model sees it: luma and the covering Cb and Cr of every
// pixel of every line.
struct Frame {
  PackedFormat format;
  int width, height;
  // Chroma is held at full pixel resolution, with each sample repeated over the pixels it covers.
  // Pack and Model can therefore index it by pixel number whatever the format's sharing is.
  std::vector<std::vector<uint8_t>> y, cb, cr;  // [line][pixel]
};

using PixelFn = std::function<int(int line, int x)>;
// Builds a frame by calling the functions line by line and pixel by pixel. The order matters for
// callers that pass a random generator, since each call then draws the next number and the frame
// depends on the sequence.
Frame MakeFrame(PackedFormat f, int w, int h, const PixelFn& y, const PixelFn& cb, const PixelFn& cr) {
  Frame fr{f, w, h, {}, {}, {}};
  const int share = f == kFormatY41p ? 4 : 2;  // pixels one chroma sample covers
  for (int j = 0; j < h; ++j) {
    fr.y.emplace_back(), fr.cb.emplace_back(), fr.cr.emplace_back();
    for (int x = 0; x < w; ++x) {
      fr.y[j].push_back(uint8_t(y(j, x)));
      // A generator called for every pixel would give different values to pixels that share a
      // sample. Pixel 0 is always a first one, so back() below never meets an empty line.
      const bool first = x % share == 0;  // the covering sample is read once
      fr.cb[j].push_back(first ? uint8_t(cb(j, x)) : fr.cb[j].back());
      fr.cr[j].push_back(first ? uint8_t(cr(j, x)) : fr.cr[j].back());
    }
  }
  return fr;
}

// The frame's bytes in its format's order (YUY2: Y0 Cb Y1 Cr; UYVY: Cb Y0
// Cr Y1; Y41P: Cb Y0 Cr Y1 Cb Y2 Cr Y3 Y4 Y5 Y6 Y7), each line at the
// frame's own length.
std::vector<uint8_t> Pack(const Frame& f) {
  // Lines are appended one after another with no padding between them, so the last byte of the
  // result is the last byte of the last line. That is what lets FencedFrame put the fence directly
  // behind the frame.
  std::vector<uint8_t> out;
  for (int j = 0; j < f.height; ++j) {
    const auto &y = f.y[j], &cb = f.cb[j], &cr = f.cr[j];
    const size_t start = out.size();
    if (f.format == kFormatY41p) {
      for (int g = 0; g + 8 <= f.width; g += 8) {
        // A group of 8 pixels has two chroma samples of each kind, taken at pixels g and g + 4,
        // which cover four pixels each.
        const uint8_t bytes[12] = {cb[g],     y[g],         cr[g],         y[g + 1],     cb[g + 4],     y[g + 2],
                                   cr[g + 4], y[g + 3],     y[g + 4],      y[g + 5],     y[g + 6],      y[g + 7]};
        out.insert(out.end(), bytes, bytes + 12);
      }
      // Twelve bytes per 8 pixels makes 3/2 bytes per pixel: 48 pixels take 72 bytes. Pixels after
      // the last whole group are not packed; their bytes are filled with zeros here.
      out.resize(start + size_t(f.width) * 3 / 2);
    } else {
      for (int x = 0; x < f.width; x += 2) {
        // At an odd width the last pair has no second pixel, so a zero stands in for it.
        const uint8_t y1 = x + 1 < f.width ? y[x + 1] : 0;
        const uint8_t yuy2[4] = {y[x], cb[x], y1, cr[x]}, uyvy[4] = {cb[x], y[x], cr[x], y1};
        out.insert(out.end(), f.format == kFormatYuy2 ? yuy2 : uyvy, (f.format == kFormatYuy2 ? yuy2 : uyvy) + 4);
      }
      // Cuts the surplus of an odd width: 5 pixels produce three groups of 4 bytes, 12 in all,
      // which are trimmed to 10.
      out.resize(start + size_t(f.width) * 2);
    }
  }
  return out;
}

// A converted picture: w16 x h32 luma bytes, followed by h32 / 2 rows of w16 bytes in which Cb and
// Cr alternate. In a 48x32 picture the chroma begins at byte 1536, and Cb(1, 2) is at 1536 + 48 +
// 4 = 1588. The accessors check no bounds.
struct Picture {
  int w16, h32;
  std::vector<uint8_t> bytes;
  int Y(int line, int x) const { return bytes[size_t(line) * w16 + x]; }
  int Cb(int row, int pair) const { return bytes[size_t(w16) * h32 + size_t(row) * w16 + 2 * pair]; }
  int Cr(int row, int pair) const { return bytes[size_t(w16) * h32 + size_t(row) * w16 + 2 * pair + 1]; }
};

// Runs one converter on a fenced copy of the packed frame, so a read past the frame stops the
// test. Writes past the picture are looked for afterwards in a guard area.
Picture Convert(ConvertFn fn, const Frame& f, int outWidth, int outHeight) {
  const std::vector<uint8_t> packed = Pack(f);
  FencedFrame frame(packed.size());
  std::copy(packed.begin(), packed.end(), frame.data());
  const PictureGeometry g = GeometryFor(uint32_t(f.width), uint32_t(f.height), uint32_t(outWidth), uint32_t(outHeight));
  // The 64 bytes after the picture are the guard area. They stay in the returned vector, so
  // got.bytes is longer than the picture itself.
  Picture p{int(g.mbAcross * 16), int(g.chromaRows * 2), std::vector<uint8_t>(size_t(g.lumaSize) * 3 / 2 + 64, 0xEE)};
  fn(frame.data(), p.bytes.data(), g);
  // A changed guard byte is a non-fatal failure, so the picture is still returned and compared.
  for (size_t i = size_t(g.lumaSize) * 3 / 2; i < p.bytes.size(); ++i)
    if (p.bytes[i] != 0xEE) ADD_FAILURE() << "wrote past the picture";
  return p;
}

// ---- The model --------------------------------------------------------------------

int Avg(int a, int b) { return (a + b + 1) >> 1; }
// Before rounding, filter 4 weighs the pixel 3/4 and each neighbour 1/8, and filter 6 weighs them
// 1/2 and 1/4. Every Avg rounds up, so the nesting must be kept as it is: a single 1 among zeros
// still gives 1 on itself and on both neighbours. For a lone 255, filter 4 gives Avg(255, 128) =
// 192 on the pixel and Avg(0, 64) = 32 beside it.
int Smooth(LumaSmoothing s, int l, int x, int r) {
  if (s == kSmoothFilter4) return Avg(x, Avg(Avg(r, x), Avg(l, x)));
  if (s == kSmoothFilter6) return Avg(x, Avg(r, l));
  return x;
}

// The picture a member should make: picture line j from frame line j (j/2
// when doubling), chroma row k from frame line 2k (2 (k/2) when doubling);
// lines and rows past the frame repeat the last ones; pixels past the
// frame's whole pixels (whole 8-pixel groups for Y41P) repeat the last,
// pairs past its whole pairs the last pair.
Picture Model(const Frame& f, ConvertWalk walk, LumaSmoothing s, int outWidth, int outHeight) {
  // Width is rounded up to a multiple of 16 and height to a multiple of 32: 344x240 becomes
  // 352x256. Without the rounding here the model and the converter's picture would differ in size.
  Picture p{(outWidth + 15) / 16 * 16, (outHeight + 31) / 32 * 32, {}};
  p.bytes.assign(size_t(p.w16) * p.h32 * 3 / 2, 0);
  const int pixels = f.format == kFormatY41p ? f.width / 8 * 8 : f.width, pairs = pixels / 2;
  // The last line that can supply chroma, as chroma is taken from even lines: 238 for a height of
  // 240, 32 for a height of 33.
  const int lastEven = (f.height - 1) / 2 * 2;
  for (int j = 0; j < p.h32; ++j)
    for (int x = 0; x < p.w16; ++x) {
      int v;
      if (walk == kWalkHalve) {
        // Nothing is clamped in this walk, so the frame must be at least twice as wide as the
        // rounded picture and as high as it. At 640x480 the last pixel read is 638.
        v = f.y[j][2 * x];
      } else {
        const auto& line = f.y[std::min(walk == kWalkLineDouble ? j / 2 : j, f.height - 1)];
        // Columns past the frame are smoothed as if they were the last pixel. They therefore
        // repeat its smoothed value, not the raw sample.
        const int at = std::min(x, pixels - 1);
        // At either end of the line the missing neighbour is the pixel itself.
        v = Smooth(s, line[std::max(at - 1, 0)], line[at], line[std::min(at + 1, pixels - 1)]);
      }
      p.bytes[size_t(j) * p.w16 + x] = uint8_t(v);
    }
  for (int k = 0; k < p.h32 / 2; ++k)
    for (int q = 0; q < p.w16 / 2; ++q) {
      int line, pixel;
      if (walk == kWalkHalve) line = 2 * k, pixel = 4 * q;
      else line = std::min(walk == kWalkLineDouble ? k / 2 * 2 : 2 * k, lastEven), pixel = 2 * std::min(q, pairs - 1);
      const size_t at = size_t(p.w16) * p.h32 + size_t(k) * p.w16 + 2 * size_t(q);
      p.bytes[at] = f.cb[line][pixel];
      p.bytes[at + 1] = f.cr[line][pixel];
    }
  return p;
}

// One converter of the kernel table: the three indices that select it, and a name for failure
// messages.
struct Member {
  PackedFormat format;
  ConvertWalk walk;
  LumaSmoothing smoothing;
  std::string name;
};
// Lists the combinations to test.
std::vector<Member> Members() {
  std::vector<Member> m;
  for (int f = 0; f < kPackedFormatCount; ++f)
    for (int w = 0; w < kConvertWalkCount; ++w)
      for (int s = 0; s < kLumaSmoothingCount; ++s) {
        // Y41P has no line doubling, and halving comes only without smoothing. Tests that loop
        // over formats and walks themselves must leave out the same combinations.
        if ((f == kFormatY41p && w == kWalkLineDouble) || (w == kWalkHalve && s != kSmoothNone)) continue;
        m.push_back({PackedFormat(f), ConvertWalk(w), LumaSmoothing(s),
                     ConverterName(PackedFormat(f), ConvertWalk(w), LumaSmoothing(s))});
      }
  return m;
}

// Each test runs once per TableChoice, on a table filled for that choice's features, so a failure
// shows which choice it belongs to.
class Converters : public ::testing::TestWithParam<rtvenctest::TableChoice> {
 protected:
  // GoogleTest makes a new fixture for every test, so the table is filled afresh each time.
  void SetUp() override { InitConvertKernels(&k, GetParam().features); }
  ConvertFn Fn(const Member& m) const { return k.member[m.format][m.walk][m.smoothing]; }
  ConvertFn Fn(PackedFormat f, ConvertWalk w, LumaSmoothing s) const { return k.member[f][w][s]; }
  ConvertKernels k;
};

// Compares whole pictures, padding lines and columns included, with the model's.
TEST_P(Converters, EveryMemberEqualsThePerPixelModel) {
  struct Size {
    int w, h;
  };
  // The sizes cover a single macroblock across (16), widths that end half way through a macroblock
  // (344 and 40), heights that need padding to 32 lines (16, 18, 240, 288) and an odd height (33),
  // whose last line has no partner yet supplies chroma. 720x576 and 720x480 need no padding.
  const Size same[] = {{48, 16}, {16, 16}, {32, 18}, {352, 288}, {344, 240}, {352, 240}, {40, 33}, {720, 576}, {720, 480}};
  const Size doubled[] = {{352, 240}, {344, 120}, {48, 17}};
  std::mt19937 random(9);
  // Ignores the coordinates: every call draws the next byte. One generator with a fixed seed runs
  // through all members and sizes, so the frames are the same on each run but depend on the order
  // of the loops.
  auto noise = [&](int, int) { return int(random() & 255); };
  for (const Member& m : Members()) {
    std::vector<Size> sizes;
    if (m.walk == kWalkSameSize) sizes.assign(std::begin(same), std::end(same));
    if (m.walk == kWalkLineDouble) sizes.assign(std::begin(doubled), std::end(doubled));
    // The model's halving does not clamp, so the picture must already be a multiple of 16 by 32:
    // 320x480 is.
    if (m.walk == kWalkHalve) sizes = {{640, 480}};
    for (const Size& s : sizes) {
      const Frame f = MakeFrame(m.format, s.w, s.h, noise, noise, noise);
      const int outW = m.walk == kWalkHalve ? 320 : s.w, outH = m.walk == kWalkLineDouble ? 2 * s.h : s.h;
      const Picture got = Convert(Fn(m), f, outW, outH), want = Model(f, m.walk, m.smoothing, outW, outH);
      // The model's bytes must be the first range. The converted vector also has the guard bytes,
      // so its end is not the picture's end.
      const auto differ = std::mismatch(want.bytes.begin(), want.bytes.end(), got.bytes.begin());
      ASSERT_TRUE(differ.first == want.bytes.end())
          << m.name << " " << s.w << "x" << s.h << ": byte " << (differ.first - want.bytes.begin()) << " is "
          << int(*differ.second) << ", the model gives " << int(*differ.first);
    }
  }
}

// Known luma lines (L353 to L364), on every line of a 48x16 frame.
TEST_P(Converters, SmoothingGivesTheKnownLines) {
  struct Case {
    std::string name;
    PixelFn line;
    std::vector<std::pair<int, int>> filter4, filter6;  // (pixel, value)
  };
  // The values can be worked out from Smooth. On the ramp, pixel 0 has l = x = 0 and r = 5, so
  // filter 4 gives Avg(3, 0) = 2, then Avg(0, 2) = 1, and filter 6 gives Avg(0, 3) = 2. The cases
  // at pixels 15 and 16 check that neighbours are taken across the edge between 16-pixel groups.
  const Case cases[] = {
      {"a flat line", [](int, int) { return 77; }, {{0, 77}, {20, 77}, {47, 77}}, {{0, 77}, {20, 77}, {47, 77}}},
      {"a single 255", [](int, int x) { return x == 20 ? 255 : 0; }, {{19, 32}, {20, 192}, {21, 32}, {22, 0}},
       {{19, 64}, {20, 128}, {21, 64}, {18, 0}}},
      {"a first pixel of 255", [](int, int x) { return x == 0 ? 255 : 0; }, {{0, 224}, {1, 32}, {2, 0}},
       {{0, 192}, {1, 64}, {2, 0}}},
      {"a last pixel of 255", [](int, int x) { return x == 47 ? 255 : 0; }, {{47, 224}, {46, 32}, {45, 0}},
       {{47, 192}, {46, 64}, {45, 0}}},
      {"a single 1", [](int, int x) { return x == 30 ? 1 : 0; }, {{29, 1}, {30, 1}, {31, 1}, {28, 0}},
       {{29, 1}, {30, 1}, {31, 1}, {32, 0}}},
      {"a ramp of 5", [](int, int x) { return 5 * x; }, {{0, 1}, {1, 6}, {2, 11}, {30, 151}},
       {{0, 2}, {1, 5}, {2, 10}, {30, 150}}},
      {"255 on the last pixel of a 16-pixel group", [](int, int x) { return x == 15 ? 255 : 0; },
       {{14, 32}, {15, 192}, {16, 32}}, {{14, 64}, {15, 128}, {16, 64}}},
      {"255 on the first pixel of a 16-pixel group", [](int, int x) { return x == 16 ? 255 : 0; },
       {{15, 32}, {16, 192}, {17, 32}}, {{15, 64}, {16, 128}, {17, 64}}},
  };
  const auto grey = [](int, int) { return 128; };
  for (const Case& c : cases)
    for (PackedFormat f : {kFormatYuy2, kFormatUyvy, kFormatY41p})
      for (ConvertWalk w : {kWalkSameSize, kWalkLineDouble}) {
        if (f == kFormatY41p && w == kWalkLineDouble) continue;
        const Frame frame = MakeFrame(f, 48, 16, c.line, grey, grey);
        for (LumaSmoothing s : {kSmoothFilter4, kSmoothFilter6}) {
          const Picture p = Convert(Fn(f, w, s), frame, 48, w == kWalkLineDouble ? 32 : 16);
          for (auto [x, v] : s == kSmoothFilter4 ? c.filter4 : c.filter6)
            for (int line = 0; line < p.h32; ++line)
              ASSERT_EQ(p.Y(line, x), v) << c.name << ", " << ConverterName(f, w, s) << " line " << line << " pixel " << x;
        }
      }
}

// Also shows that the smoothing leaves chroma alone, as the smoothed members are included.
TEST_P(Converters, ChromaComesFromTheFirstLineOfEachPair) {
  // Odd lines alone carry a colour.
  for (const Member& m : Members()) {
    const int w = m.walk == kWalkHalve ? 640 : 48, h = m.walk == kWalkHalve ? 480 : 16;
    const auto colour = [](int line, int) { return line % 2 ? 200 : 100; };
    const Frame f = MakeFrame(m.format, w, h, colour, colour, colour);
    const Picture p = Convert(Fn(m), f, m.walk == kWalkHalve ? 320 : w, m.walk == kWalkLineDouble ? 2 * h : h);
    for (int row = 0; row < p.h32 / 2; ++row)
      for (int q = 0; q < p.w16 / 2; ++q) ASSERT_TRUE(p.Cb(row, q) == 100 && p.Cr(row, q) == 100) << m.name;
  }
}

TEST_P(Converters, TheThreeFormatsGiveTheSamePictureOfTheSamePixels) {
  std::mt19937 random(4);
  // Three planes of 48 x 16 = 768 samples: luma from 0, Cb from 768, Cr from 1536.
  std::vector<int> samples(48 * 16 * 3);
  for (int& v : samples) v = int(random() & 255);
  // One chroma sample per 4 pixels, so that Y41P can carry the same pixels.
  const auto y = [&](int line, int x) { return samples[size_t(line * 48 + x)]; };
  const auto cb = [&](int line, int x) { return samples[size_t(768 + line * 48 + x / 4 * 4)]; };
  const auto cr = [&](int line, int x) { return samples[size_t(1536 + line * 48 + x / 4 * 4)]; };
  for (ConvertWalk w : {kWalkSameSize, kWalkHalve})
    for (LumaSmoothing s : {kSmoothNone, kSmoothFilter4, kSmoothFilter6}) {
      if (w == kWalkHalve && s != kSmoothNone) continue;
      const int fw = w == kWalkHalve ? 640 : 48, fh = w == kWalkHalve ? 480 : 16, ow = w == kWalkHalve ? 320 : 48;
      // Tiles the 48x16 samples over a larger frame. 48 is a multiple of 4, so the groups that
      // share a chroma sample stay whole across tiles. The inner lambda holds fn by value because
      // the PixelFn made from the argument is gone by the time the lambda is called.
      auto wrap = [&](const PixelFn& fn) { return [&, fn](int line, int x) { return fn(line % 16, x % 48); }; };
      Picture pictures[3];
      for (int f = 0; f < 3; ++f)
        pictures[f] = Convert(Fn(PackedFormat(f), w, s), MakeFrame(PackedFormat(f), fw, fh, wrap(y), wrap(cb), wrap(cr)), ow, fh);
      // The vectors include the guard bytes, which match as long as neither converter wrote there.
      EXPECT_EQ(pictures[0].bytes, pictures[1].bytes) << "YUY2 and UYVY, " << ConverterName(kFormatYuy2, w, s);
      EXPECT_EQ(pictures[0].bytes, pictures[2].bytes) << "YUY2 and Y41P, " << ConverterName(kFormatYuy2, w, s);
      // Y41P's samples each give two equal pairs.
      if (w == kWalkSameSize)
        for (int q = 0; q < 24; q += 2) EXPECT_EQ(pictures[2].Cb(0, q), pictures[2].Cb(0, q + 1));
    }
}

// Compares the picture with itself, so it holds without relying on the model. 240 lines double to
// 480, a multiple of 32, so no padding line takes part.
TEST_P(Converters, LineDoublingWritesEveryLineAndRowTwice) {
  std::mt19937 random(6);
  auto noise = [&](int, int) { return int(random() & 255); };
  for (PackedFormat f : {kFormatYuy2, kFormatUyvy})
    for (LumaSmoothing s : {kSmoothNone, kSmoothFilter4, kSmoothFilter6}) {
      const Picture p = Convert(Fn(f, kWalkLineDouble, s), MakeFrame(f, 352, 240, noise, noise, noise), 352, 480);
      for (int j = 0; j < 480; j += 2)
        for (int x = 0; x < 352; ++x) ASSERT_EQ(p.Y(j, x), p.Y(j + 1, x)) << ConverterName(f, kWalkLineDouble, s);
      // Rows r and r + 1 both come from frame line r, as r is even here.
      for (int r = 0; r < 240; r += 2)
        for (int q = 0; q < 176; ++q) ASSERT_TRUE(p.Cb(r, q) == p.Cb(r + 1, q) && p.Cr(r, q) == p.Cr(r + 1, q));
    }
}

// The samples that must not be used carry marker values: odd pixels are 255, and chroma away from
// every fourth pixel is 0 for Cb and 255 for Cr. Mixing them in would shift the results. Pixel 2x
// of line j holds (x + j) & 255, which is what picture pixel x must show.
TEST_P(Converters, HalvingTakesEvenPixelsAndTheChromaOfEveryFourthUnsmoothed) {
  const auto y = [](int line, int x) { return x % 2 ? 255 : (x / 2 + line) & 255; };
  const auto cb = [](int, int x) { return x % 4 ? 0 : x / 4; };
  const auto cr = [](int line, int x) { return x % 4 ? 255 : line; };
  for (PackedFormat f : {kFormatYuy2, kFormatUyvy, kFormatY41p}) {
    const Picture p = Convert(Fn(f, kWalkHalve, kSmoothNone), MakeFrame(f, 640, 480, y, cb, cr), 320, 480);
    // Checks a sample of the lines. The odd step visits both even and odd ones: 0, 37, 74 and so
    // on.
    for (int j = 0; j < 480; j += 37)
      for (int x = 0; x < 320; ++x) ASSERT_EQ(p.Y(j, x), (x + j) & 255) << ConverterName(f, kWalkHalve, kSmoothNone);
    for (int r = 0; r < 240; r += 17)
      for (int q = 0; q < 160; ++q) ASSERT_TRUE(p.Cb(r, q) == q && p.Cr(r, q) == (2 * r & 255)) << "row " << r << " pair " << q;
  }
}

// Frames that the picture does not fit exactly: rows below the frame and
// columns past it repeat the last ones, and nothing past the frame is read.
TEST_P(Converters, PicturesLargerThanTheFrameRepeatItsLastLinesAndColumns) {
  std::mt19937 random(8);
  auto noise = [&](int, int) { return int(random() & 255); };
  struct Case {
    PackedFormat format;
    ConvertWalk walk;
    int w, h;
  };
  // Each case gives 240 picture lines, padded to 256. A width of 344 is also padded to 352, while
  // 352 needs no extra columns.
  const Case cases[] = {{kFormatYuy2, kWalkSameSize, 352, 240}, {kFormatUyvy, kWalkLineDouble, 352, 120},
                        {kFormatYuy2, kWalkSameSize, 344, 240}, {kFormatY41p, kWalkSameSize, 344, 240},
                        {kFormatYuy2, kWalkLineDouble, 344, 120}};
  for (const Case& c : cases)
    for (LumaSmoothing s : {kSmoothNone, kSmoothFilter4}) {
      const int outH = c.walk == kWalkLineDouble ? 2 * c.h : c.h;
      const Picture p = Convert(Fn(c.format, c.walk, s), MakeFrame(c.format, c.w, c.h, noise, noise, noise), c.w, outH);
      const std::string name = ConverterName(c.format, c.walk, s) + " " + std::to_string(c.w);
      // The loops below run to fixed limits of 256 lines and 128 rows, so the height must be
      // settled first.
      ASSERT_EQ(p.h32, 256);
      for (int j = outH; j < 256; ++j)
        for (int x = 0; x < p.w16; ++x) ASSERT_EQ(p.Y(j, x), p.Y(outH - 1, x)) << name << " line " << j;
      // Chroma rows 120 to 127 repeat row 119.
      for (int r = outH / 2; r < 128; ++r)
        for (int q = 0; q < p.w16 / 2; ++q) ASSERT_EQ(p.Cb(r, q), p.Cb(outH / 2 - 1, q)) << name << " row " << r;
      // Column 343 is compared as the converter wrote it, so with smoothing the repeated value is
      // the smoothed one. The padding lines are included, which covers the bottom right corner.
      for (int j = 0; j < 256; ++j)
        for (int x = c.w; x < p.w16; ++x) ASSERT_EQ(p.Y(j, x), p.Y(j, c.w - 1)) << name << " column " << x;
      // At a width of 344, pairs 172 to 175 repeat pair 171; at 352 the inner loop has nothing to
      // do.
      for (int r = 0; r < 128; ++r)
        for (int q = c.w / 2; q < p.w16 / 2; ++q)
          ASSERT_TRUE(p.Cb(r, q) == p.Cb(r, c.w / 2 - 1) && p.Cr(r, q) == p.Cr(r, c.w / 2 - 1)) << name;
    }
}

// The choice's name becomes part of the test's name, so it must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Realtime, Converters, ::testing::ValuesIn(rtvenctest::TableChoices()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
