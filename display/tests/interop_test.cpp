// The packed and RGB outputs beside ffmpeg's own conversion (swscale) of the
// same 4:2:0 picture: testsrc2 at 720 x 480 and a sweep of studio-range
// levels, converted by the peer to yuyv422, uyvy422 and bgra.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "display/tests/disp_api.h"
#include "peers.h"

namespace {

namespace ot = orv::test;
using disptest::DispApi;

constexpr int kWidth = 720, kHeight = 480;

struct Planar {
  std::vector<uint8_t> y, u, v;  // yuv420p planes
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> b(y);
    b.insert(b.end(), u.begin(), u.end());
    b.insert(b.end(), v.begin(), v.end());
    return b;
  }
  // The display calls' source: luma, then U and V interleaved per chroma row.
  std::vector<uint8_t> Interleaved() const {
    std::vector<uint8_t> c(u.size() * 2);
    for (size_t i = 0; i < u.size(); ++i) c[2 * i] = u[i], c[2 * i + 1] = v[i];
    return c;
  }
};

Planar Testsrc(const ot::TempDir& dir) {
  ot::MakeTestsrcYuv({.width = kWidth, .height = kHeight, .frames = 1}, dir / "src.yuv");
  const std::vector<uint8_t> b = ot::ReadFile(dir / "src.yuv");
  const size_t luma = size_t(kWidth) * kHeight, chroma = luma / 4;
  return {{b.begin(), b.begin() + luma}, {b.begin() + luma, b.begin() + luma + chroma},
          {b.begin() + luma + chroma, b.begin() + luma + 2 * chroma}};
}

// The levels of the studio range in many combinations: luma 16 to 235
// along the rows, U and V 16 to 240 in different steps per pair and row.
Planar LevelSweep() {
  Planar p;
  p.y.resize(size_t(kWidth) * kHeight);
  p.u.resize(p.y.size() / 4);
  p.v.resize(p.y.size() / 4);
  for (int r = 0; r < kHeight; ++r)
    for (int x = 0; x < kWidth; ++x) p.y[size_t(r) * kWidth + x] = uint8_t(16 + (x + r * 7) % 220);
  for (int k = 0; k < kHeight / 2; ++k)
    for (int m = 0; m < kWidth / 2; ++m) {
      p.u[size_t(k) * kWidth / 2 + m] = uint8_t(16 + (m * 3 + k * 5) % 225);
      p.v[size_t(k) * kWidth / 2 + m] = uint8_t(16 + (m * 11 + k * 13) % 225);
    }
  return p;
}

// The peer's conversion with chroma taken from the nearest sample (no
// interpolation), as the display conversions take it.
std::vector<uint8_t> PeerConvert(const ot::TempDir& dir, const Planar& p, const std::string& format,
                                 const std::string& flags = "neighbor") {
  ot::WriteFile(dir / "in.yuv", p.Bytes());
  ot::Ffmpeg({"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "720x480", "-i", dir / "in.yuv", "-sws_flags", flags,
              "-f", "rawvideo", "-pix_fmt", format, dir / "out.raw"});
  return ot::ReadFile(dir / "out.raw");
}

class DisplayPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(api.Load("OrvKxDisp.dll", &error)) << error;
  }
  void TearDown() override { api.Unload(); }
  DispApi api;
  ot::TempDir dir{"orvdisppeer"};
};

// With nearest-sample chroma, swscale repeats each chroma row for its two
// luma rows, as the frame conversions do: the bytes are the same, in both
// packed orders.
TEST_F(DisplayPeer, PackedFrameConversionsEqualThePeer) {
  const std::pair<int32_t, const char*> outputs[] = {{DISP_OUTPUT_YUY2, "yuyv422"}, {DISP_OUTPUT_UYVY, "uyvy422"}};
  for (const Planar& p : {Testsrc(dir), LevelSweep()}) {
    for (auto [type, format] : outputs) {
      const std::vector<uint8_t> peer = PeerConvert(dir, p, format);
      ASSERT_EQ(peer.size(), size_t(kWidth) * kHeight * 2);
      std::vector<uint8_t> luma(p.y), chroma(p.Interleaved());
      DvPlanes planes{luma.data(), chroma.data()};
      std::vector<uint8_t> ours(peer.size());
      ASSERT_EQ(api.init(type, kWidth * 2, kWidth, kHeight), 0);
      ASSERT_EQ(api.draw(&planes, 0, 0, ours.data(), DISP_MODE_PACKED, 0), 0);
      size_t differing = 0;
      for (size_t i = 0; i < ours.size(); ++i) differing += ours[i] != peer[i];
      EXPECT_EQ(differing, 0u) << format;
    }
  }
}

struct Difference {
  int max = 0;
  double mean = 0, psnr = 0;
};

Difference CompareBgr(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& peer) {
  Difference d;
  double sum = 0, sumSq = 0;
  size_t n = 0;
  for (size_t i = 0; i < ours.size(); i += 4)
    for (int ch = 0; ch < 3; ++ch, ++n) {
      const int e = int(ours[i + ch]) - int(peer[i + ch]);
      d.max = std::max(d.max, std::abs(e));
      sum += e;
      sumSq += double(e) * e;
    }
  d.mean = sum / double(n);
  d.psnr = sumSq == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (sumSq / double(n)));
  return d;
}

// RGB32 beside swscale's yuv420p to bgra (studio-range BT.601, chroma from
// the nearest sample), on studio-range input. Ours halves the chroma
// differences before multiplying and floors the sums, so it lies within 4
// levels of the peer (white is 254 here, 255 there). Luma outside 16 to 235
// is clipped before the chroma is added, which the peer does not do: there
// saturated colours differ by up to 25 levels.
TEST_F(DisplayPeer, Rgb32IsWithinAFewLevelsOfThePeer) {
  struct Case {
    const char* name;
    Planar picture;
  };
  const Case cases[] = {{"testsrc2", Testsrc(dir)}, {"level sweep", LevelSweep()}};
  for (const Case& c : cases) {
    std::vector<uint8_t> luma(c.picture.y), chroma(c.picture.Interleaved());
    DvPlanes planes{luma.data(), chroma.data()};
    std::vector<uint8_t> ours(size_t(kWidth) * kHeight * 4);
    api.drawRgb(&planes, ours.data(), kWidth, kHeight, 0, 0, kWidth * 4, 0, RGB_OUTPUT_32);
    for (const char* flags : {"neighbor", "neighbor+accurate_rnd"}) {
      const std::vector<uint8_t> peer = PeerConvert(dir, c.picture, "bgra", flags);
      ASSERT_EQ(peer.size(), ours.size());
      const Difference d = CompareBgr(ours, peer);
      std::printf("%s, %s: max %d, mean %+.3f, PSNR %.1f dB\n", c.name, flags, d.max, d.mean, d.psnr);
      EXPECT_LE(d.max, 4) << c.name << " " << flags;
      EXPECT_GT(d.psnr, 45.0) << c.name << " " << flags;
    }
  }
}

}  // namespace
