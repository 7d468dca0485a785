// The UYVY-order output, the planar output and the letterbox squeezes,
// portable and SSE2, against the test's own model and the cases that pin
// their row choices; and the YUY2 letterbox's reading bounds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/convert/convert.h"
#include "display/tests/guarded.h"
#include "display/tests/model.h"
#include "win32/system.h"

using namespace disp;

namespace {

constexpr uint8_t kUntouched = 0xEE;

std::vector<uint32_t> FeatureSets() { return {0u, uint32_t(ORV_CPU_SSE2)}; }

DvPlanes PlanesOf(model::Picture& p) { return {p.luma.data(), p.chroma.data()}; }

// A packed conversion into rows of `pitch` bytes; every row of the result.
std::vector<std::vector<uint8_t>> ConvertRows(ConvertFn f, model::Picture& p, uint32_t pitch) {
  std::vector<uint8_t> dst(size_t(pitch) * p.h, kUntouched);
  f(PackedSource(PlanesOf(p), p.w), p.w, p.h, dst.data(), int32_t(pitch));
  std::vector<std::vector<uint8_t>> rows;
  for (uint32_t r = 0; r < p.h; ++r) rows.emplace_back(dst.begin() + size_t(r) * pitch, dst.begin() + size_t(r + 1) * pitch);
  return rows;
}

void ExpectRows(const std::vector<std::vector<uint8_t>>& got, const model::Rows& want, const std::string& what) {
  for (uint32_t r = 0; r < got.size(); ++r) {
    const auto it = want.find(r);
    for (size_t x = 0; x < got[r].size(); ++x) {
      const bool written = it != want.end() && x < it->second.size();
      ASSERT_EQ(int(got[r][x]), int(written ? it->second[x] : kUntouched)) << what << " row " << r << " byte " << x;
    }
  }
}

model::Picture Flat(uint32_t w, uint32_t h, uint8_t luma, uint8_t chroma) {
  model::Picture p;
  p.w = w, p.h = h;
  p.luma.assign(size_t(w) * h, luma);
  p.chroma.assign(size_t(w) * (h / 2), chroma);
  return p;
}

// ---- UYVY ----------------------------------------------------------------------

TEST(UyvyConversions, EveryMemberWritesTheModelsRows) {
  const std::pair<uint32_t, uint32_t> sizes[] = {{16, 2}, {16, 9}, {32, 10}, {48, 11}, {64, 16}, {720, 480}, {96, 7}};
  for (uint32_t features : FeatureSets()) {
    UyvyConversions k;
    InitUyvyConversions(&k, features);
    for (auto [w, h] : sizes) {
      model::Picture p = model::RandomPicture(w, h, w + h);
      const std::string at = std::to_string(w) + "x" + std::to_string(h) + " features " + std::to_string(features);
      ExpectRows(ConvertRows(k.frame, p, 2 * w + 32), model::UyvyFrame(p), "frame " + at);
      ExpectRows(ConvertRows(k.medianField, p, 2 * w + 32), model::UyvyField(p), "field " + at);
    }
  }
}

TEST(UyvyConversions, RowChoicesAndByteOrder) {
  for (uint32_t features : FeatureSets()) {
    UyvyConversions k;
    InitUyvyConversions(&k, features);
    // Luma 10 and 20 under Cb 100 and Cr 200: 100, 10, 200, 20.
    model::Picture order = Flat(16, 2, 0, 0);
    for (uint32_t x = 0; x < 16; x += 2) order.luma[x] = 10, order.luma[x + 1] = 20;
    for (uint32_t x = 0; x < 16; x += 2) order.chroma[x] = 100, order.chroma[x + 1] = 200;
    const auto rows = ConvertRows(k.frame, order, 32);
    EXPECT_EQ(std::vector<uint8_t>(rows[0].begin(), rows[0].begin() + 4), (std::vector<uint8_t>{100, 10, 200, 20}));

    // 720 x 480 with a pitch of 1536: the last 96 bytes of each row stay.
    model::Picture big = model::RandomPicture(720, 480, 1);
    for (const auto& row : ConvertRows(k.frame, big, 1536))
      ASSERT_EQ(std::vector<uint8_t>(row.begin() + 1440, row.end()), std::vector<uint8_t>(96, kUntouched));

    // Field mode, H = 10: row 6 takes the median of chroma rows 2, 3 and 4;
    // rows 8 and 9 stay.
    model::Picture ten = Flat(16, 10, 50, 0);
    const uint8_t chroma[5] = {10, 90, 30, 20, 60};
    for (uint32_t k2 = 0; k2 < 5; ++k2)
      for (uint32_t x = 0; x < 16; ++x) ten.chroma[k2 * 16 + x] = chroma[k2];
    const auto field = ConvertRows(k.medianField, ten, 32);
    EXPECT_EQ(field[6][0], 30);  // median(30, 20, 60)
    EXPECT_EQ(field[8][0], kUntouched);
    EXPECT_EQ(field[9][0], kUntouched);

    // Luma 16, 235, 16 in rows 4g to 4g+2: row 4g+1 shows 16.
    model::Picture spike = Flat(16, 8, 16, 128);
    for (uint32_t x = 0; x < 16; ++x) spike.luma[5 * 16 + x] = 235;
    EXPECT_EQ(ConvertRows(k.medianField, spike, 32)[5][1], 16);

    // Equal rows: frame and field give the same bytes.
    model::Picture flat = Flat(32, 16, 77, 99);
    EXPECT_EQ(ConvertRows(k.frame, flat, 64), ConvertRows(k.medianField, flat, 64));
  }
}

// ---- Planar --------------------------------------------------------------------

struct PlanarRun {
  std::vector<uint8_t> bytes;
  int32_t pitch;
};

PlanarRun RunPlanar(ConvertFn f, model::PlanarPicture& p, int32_t pitch) {
  std::vector<uint8_t> chroma(p.u);
  chroma.resize(size_t(p.w) * p.h / 4, 0);  // the V plane begins w * h / 4 bytes on
  chroma.insert(chroma.end(), p.v.begin(), p.v.end());
  const DvPlanes planes{p.y.data(), chroma.data()};
  const size_t size = size_t(p.h) * pitch + size_t(p.h / 2) * (pitch / 2) * 2 + 64;
  PlanarRun run{std::vector<uint8_t>(size, kUntouched), pitch};
  f(PlanarSource(planes, p.w, p.h), p.w, p.h, run.bytes.data(), pitch);
  return run;
}

std::vector<uint8_t> Expected(const model::Writes& writes, size_t size) {
  std::vector<uint8_t> b(size, kUntouched);
  for (const auto& [offset, bytes] : writes) std::copy(bytes.begin(), bytes.end(), b.begin() + offset);
  return b;
}

TEST(PlanarConversions, EveryMemberWritesTheModelsPlanes) {
  const std::pair<uint32_t, uint32_t> sizes[] = {{16, 1}, {16, 2}, {16, 3}, {32, 6}, {48, 8}, {64, 13}, {720, 480}};
  for (uint32_t features : FeatureSets()) {
    PlanarConversions k;
    InitPlanarConversions(&k, features);
    for (auto [w, h] : sizes) {
      model::PlanarPicture p = model::RandomPlanar(w, h, w * 7 + h);
      for (int32_t pitch : {int32_t(w), int32_t(2 * w), int32_t(w + 40)}) {
        for (bool field : {false, true}) {
          const PlanarRun run = RunPlanar(field ? k.field : k.frameCopy, p, pitch);
          EXPECT_EQ(run.bytes, Expected(model::Planar(p, pitch, field), run.bytes.size()))
              << w << "x" << h << " pitch " << pitch << (field ? " field" : " frame");
        }
      }
    }
  }
}

TEST(PlanarConversions, FieldCases) {
  for (uint32_t features : FeatureSets()) {
    PlanarConversions k;
    InitPlanarConversions(&k, features);
    const uint32_t w = 16, h = 8;
    // Odd rows white, even rows black: the field conversion shows black
    // (but the last two rows, copied); the frame copy keeps the stripes.
    model::PlanarPicture stripes = model::RandomPlanar(w, h, 3);
    for (uint32_t r = 0; r < h; ++r)
      for (uint32_t x = 0; x < w; ++x) stripes.y[r * w + x] = r % 2 ? 235 : 16;
    const PlanarRun field = RunPlanar(k.field, stripes, w);
    const PlanarRun frame = RunPlanar(k.frameCopy, stripes, w);
    for (uint32_t r = 0; r < h; ++r) {
      EXPECT_EQ(field.bytes[r * w], r == h - 1 ? 235 : 16) << "field row " << r;
      EXPECT_EQ(frame.bytes[r * w], r % 2 ? 235 : 16) << "frame row " << r;
    }
    // One white pixel in row 2 stays there and does not spread.
    model::PlanarPicture dot = model::RandomPlanar(w, h, 4);
    std::fill(dot.y.begin(), dot.y.end(), 16);
    dot.y[2 * w + 5] = 235;
    const PlanarRun d = RunPlanar(k.field, dot, w);
    EXPECT_EQ(d.bytes[2 * w + 5], 235);
    EXPECT_EQ(d.bytes[1 * w + 5], 16);
    EXPECT_EQ(d.bytes[3 * w + 5], 16);
    // With p = 2w the V plane begins at h * 2w, its rows w apart, and odd
    // chroma rows come out as they are (lowest bits included).
    model::PlanarPicture odd = model::RandomPlanar(w, h, 5);
    for (auto& b : odd.v) b |= 1;
    const PlanarRun wide = RunPlanar(k.field, odd, 2 * w);
    for (uint32_t r = 0; r < h / 2; ++r)
      for (uint32_t x = 0; x < w / 2; ++x)
        ASSERT_EQ(wide.bytes[h * 2 * w + r * w + x], odd.v[r * (w / 2) + x]) << "V row " << r;
  }
}

// ---- Letterbox squeezes --------------------------------------------------------

struct Squeezed {
  std::vector<uint8_t> luma, chroma;  // chroma: interleaved, or U then V
};

Squeezed RunSqueeze(bool planes, const model::Picture& p, uint32_t features) {
  Squeezes q;
  InitSqueezes(&q, features);
  Squeezed out{std::vector<uint8_t>(size_t(p.w) * p.h, kUntouched), std::vector<uint8_t>(size_t(p.w) * p.h / 2, kUntouched)};
  const DvPlanes src{const_cast<uint8_t*>(p.luma.data()), const_cast<uint8_t*>(p.chroma.data())};
  if (planes)
    q.planes(PlanarSource(src, p.w, p.h), p.w, p.h, {out.luma.data(), out.chroma.data(), out.chroma.data() + size_t(p.w) * p.h / 4});
  else
    q.packed(PackedSource(src, p.w), p.w, p.h, {out.luma.data(), out.chroma.data(), nullptr});
  return out;
}

TEST(LetterboxSqueezes, BothSqueezesWriteTheModelsPlanes) {
  // h = 498 and 540 are the heights that are not multiples of 8.
  const uint32_t heights[] = {8, 12, 20, 240, 480, 498, 540, 576};
  for (uint32_t features : FeatureSets()) {
    for (uint32_t h : heights) {
      const uint32_t w = 32;
      const model::Picture p = model::RandomPicture(w, h, h);
      const std::vector<uint8_t> chroma(p.chroma.begin(), p.chroma.end());
      const Squeezed packed = RunSqueeze(false, p, features);
      EXPECT_EQ(packed.luma, model::SqueezePlane(p.luma, h, w, h / 8, false, 0)) << "packed luma h " << h;
      EXPECT_EQ(packed.chroma, model::SqueezePlane(chroma, h / 2, w, h / 16, false, 128)) << "packed chroma h " << h;

      const Squeezed planes = RunSqueeze(true, p, features);
      EXPECT_EQ(planes.luma, model::SqueezePlane(p.luma, h, w, h / 8, true, 0)) << "planes luma h " << h;
      const size_t plane = size_t(w / 2) * (h / 2), vAt = size_t(w) * h / 4;
      const std::vector<uint8_t> u(chroma.begin(), chroma.begin() + plane), v(chroma.begin() + vAt, chroma.begin() + vAt + plane);
      EXPECT_EQ(std::vector<uint8_t>(planes.chroma.begin(), planes.chroma.begin() + plane),
                model::SqueezePlane(u, h / 2, w / 2, h / 16, true, 128)) << "U h " << h;
      EXPECT_EQ(std::vector<uint8_t>(planes.chroma.begin() + vAt, planes.chroma.begin() + vAt + plane),
                model::SqueezePlane(v, h / 2, w / 2, h / 16, true, 128)) << "V h " << h;
    }
  }
}

TEST(LetterboxSqueezes, BarsAndRowCounts) {
  struct Case {
    uint32_t h, bar, picture;  // luma rows; chroma rows are half of each
  };
  const Case cases[] = {{480, 60, 360}, {576, 72, 432}, {240, 30, 180}};
  for (uint32_t features : FeatureSets()) {
    for (const Case& c : cases) {
      // A mid-grey picture: the bars are luma 0 and chroma 128, the picture
      // rows 100 and 60.
      const model::Picture p = Flat(16, c.h, 100, 60);
      for (bool planes : {false, true}) {
        const Squeezed s = RunSqueeze(planes, p, features);
        const uint32_t cw = planes ? 8 : 16;
        for (uint32_t r = 0; r < c.h; ++r) {
          const bool bar = r < c.bar || r >= c.bar + c.picture;
          ASSERT_EQ(s.luma[r * 16], bar ? 0 : 100) << c.h << " luma row " << r << (planes ? " planes" : " packed");
        }
        for (uint32_t r = 0; r < c.h / 2; ++r) {
          const bool bar = r < c.bar / 2 || r >= (c.bar + c.picture) / 2;
          ASSERT_EQ(s.chroma[r * cw], bar ? 128 : 60) << c.h << " chroma row " << r << (planes ? " planes" : " packed");
        }
      }
    }
  }
}

TEST(LetterboxSqueezes, DroppedRowsLeaveNoTrace) {
  // Rows 4k+3 white, the others black.
  model::Picture p = Flat(16, 64, 16, 128);
  for (uint32_t r = 3; r < 64; r += 4)
    for (uint32_t x = 0; x < 16; ++x) p.luma[r * 16 + x] = 235;
  for (uint32_t features : FeatureSets()) {
    const Squeezed packed = RunSqueeze(false, p, features);
    for (uint32_t r = 0; r < 64; ++r) EXPECT_NE(packed.luma[r * 16], 235) << "packed row " << r;
    // LetterboxPlanes: white only in its last squeezed row (row 63 has no
    // row below; its median is itself).
    const Squeezed planes = RunSqueeze(true, p, features);
    const uint32_t lastSqueezed = 64 / 8 + 48 - 1;
    for (uint32_t r = 0; r < 64; ++r) EXPECT_EQ(planes.luma[r * 16] == 235, r == lastSqueezed) << "planes row " << r;
  }
}

// ---- The YUY2 letterbox reads only the rows it shows ---------------------------

TEST(Yuy2Letterbox, Height498ReadsNoSourceRowFrom495On) {
  const uint32_t w = 32, h = 498;
  for (int c = 0; c < kCpuClasses; ++c) {
    for (uint32_t features : FeatureSets()) {
      Yuy2Conversions k;
      InitYuy2Conversions(&k, CpuClass(c), features);
      // Planes that end after luma row 494 and chroma row 246.
      disptest::Guarded luma(size_t(w) * 495, disptest::Guarded::kAfter, 50);
      disptest::Guarded chroma(size_t(w) * 247, disptest::Guarded::kAfter, 128);
      std::vector<uint8_t> dst(size_t(2 * w) * 330, kUntouched);
      const DvPlanes planes{luma.data(), chroma.data()};
      k.blackSkip(PackedSource(planes, w), w, h, dst.data(), int32_t(2 * w));
      // B = 41, P = 248: the bottom bar is rows 289 to 329.
      EXPECT_EQ(dst[size_t(2 * w) * 288], 50);
      EXPECT_EQ(dst[size_t(2 * w) * 289], 0);
      EXPECT_EQ(dst[size_t(2 * w) * 329 + 1], 0x80);
    }
  }
}

}  // namespace
