// PSNR of planar 4:2:0 pictures and SNR of 16-bit PCM.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "peers.h"

namespace orv::test {

namespace {

// Squared-error sum, sample count and largest difference of one plane.
struct Accum {
  uint64_t sq = 0;
  uint64_t n = 0;
  int maxAbs = 0;

  void Add(const uint8_t* a, const uint8_t* b, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      int d = std::abs(int(a[i]) - int(b[i]));
      sq += static_cast<uint64_t>(d * d);
      maxAbs = std::max(maxAbs, d);
    }
    n += count;
  }
  // Merges sums and counts, not finished figures, so each plane weighs in the combined mean
  // squared error by its number of samples.
  void Add(const Accum& o) {
    sq += o.sq;
    n += o.n;
    maxAbs = std::max(maxAbs, o.maxAbs);
  }
  PlaneStats Stats() const {
    PlaneStats s;
    // With no samples the error counts as 0, which avoids a division by zero and comes out as
    // kIdenticalPsnr.
    s.mse = n ? static_cast<double>(sq) / static_cast<double>(n) : 0.0;
    s.psnr = PsnrFromMse(s.mse);
    s.maxAbsDiff = maxAbs;
    return s;
  }
};

}  // namespace

double PsnrFromMse(double mse) {
  if (mse <= 0) return kIdenticalPsnr;
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Starts from kIdenticalPsnr, so a comparison of no frames gives the same answer as a perfect
// match; look at frames to tell the two apart.
double YuvComparison::MinFramePsnr() const {
  double m = kIdenticalPsnr;
  for (const auto& f : perFrame) m = std::min(m, f.all.psnr);
  return m;
}

YuvComparison CompareYuv420(std::span<const uint8_t> a, std::span<const uint8_t> b, int width,
                            int height) {
  if (width <= 0 || height <= 0) throw PeerError("CompareYuv420: bad picture size");
  const size_t luma = static_cast<size_t>(width) * height;
  // Odd sizes round up in the chroma planes: a 5x3 picture has 15 luma samples and 3x2 = 6 in each
  // chroma plane, so a frame is 27 bytes.
  const size_t chroma = ((static_cast<size_t>(width) + 1) / 2) * ((static_cast<size_t>(height) + 1) / 2);
  const size_t frame = luma + 2 * chroma;
  // Empty input passes this test, since 0 bytes are 0 whole frames.
  if (a.size() % frame || b.size() % frame) {
    throw PeerError("CompareYuv420: " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
                    " bytes are not whole frames of " + std::to_string(width) + "x" +
                    std::to_string(height));
  }
  YuvComparison c;
  c.framesA = a.size() / frame;
  c.framesB = b.size() / frame;
  // Only the frames both inputs have are compared. A difference in length is no error here; it
  // shows only in framesA and framesB.
  c.frames = std::min(c.framesA, c.framesB);
  Accum total[4];
  for (size_t f = 0; f < c.frames; ++f) {
    const uint8_t* pa = a.data() + f * frame;
    const uint8_t* pb = b.data() + f * frame;
    Accum y, u, v, all;
    y.Add(pa, pb, luma);
    u.Add(pa + luma, pb + luma, chroma);
    v.Add(pa + luma + chroma, pb + luma + chroma, chroma);
    all.Add(y);
    all.Add(u);
    all.Add(v);
    c.perFrame.push_back({y.Stats(), u.Stats(), v.Stats(), all.Stats()});
    total[0].Add(y);
    total[1].Add(u);
    total[2].Add(v);
    total[3].Add(all);
  }
  // These figures come from the squared error pooled over the frames, not from averaging the
  // per-frame PSNR values, so one bad frame pulls them down strongly.
  c.mean = {total[0].Stats(), total[1].Stats(), total[2].Stats(), total[3].Stats()};
  return c;
}

YuvComparison CompareYuv420Files(const fs::path& a, const fs::path& b, int width, int height) {
  return CompareYuv420(ReadFile(a), ReadFile(b), width, height);
}

int MaxAbsDiff(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  Accum acc;
  acc.Add(a.data(), b.data(), std::min(a.size(), b.size()));
  return acc.maxAbs;
}

SnrResult PcmSnr(std::span<const int16_t> reference, std::span<const int16_t> test, int channels,
                 int maxLag) {
  if (channels <= 0 || maxLag < 0) throw PeerError("PcmSnr: bad channel count or lag range");
  const long nr = static_cast<long>(reference.size() / channels);
  const long nt = static_cast<long>(test.size() / channels);
  SnrResult best;
  best.snrDb = -kIdenticalPsnr;
  bool found = false;
  // Lags are tried nearest first, so that ties go to the smallest delay.
  for (long step = 0; step <= 2L * maxLag; ++step) {
    // Steps 0, 1, 2, 3, 4 give lags 0, -1, 1, -2, 2. A positive lag means the test signal runs
    // late: reference frame i is compared with test frame i + lag.
    long lag = (step & 1) ? -(step + 1) / 2 : step / 2;
    // A negative lag skips the first -lag reference frames, which would otherwise pair with test
    // frames before index 0.
    long first = std::max(0L, -lag);
    long last = std::min(nr, nt - lag);  // one past the last reference frame
    if (last <= first) continue;
    int64_t signal = 0, error = 0;
    const int16_t* r = reference.data() + first * channels;
    const int16_t* t = test.data() + (first + lag) * channels;
    const long count = (last - first) * channels;
    for (long i = 0; i < count; ++i) {
      int64_t s = r[i];
      int64_t d = s - t[i];
      signal += s * s;
      error += d * d;
    }
    // The zero-error check comes first, so silence against silence counts as identical and not as
    // the worst result.
    double snr = error == 0 ? kIdenticalPsnr
                 : signal == 0 ? -kIdenticalPsnr
                               : 10.0 * std::log10(static_cast<double>(signal) / static_cast<double>(error));
    // The found flag lets the first overlapping lag in even when its SNR equals the starting value
    // of -kIdenticalPsnr, which the strict comparison alone would reject.
    if (!found || snr > best.snrDb) {
      best = {snr, static_cast<int>(lag), static_cast<size_t>(last - first)};
      found = true;
    }
  }
  if (!found) throw PeerError("PcmSnr: the two signals do not overlap at any lag");
  return best;
}

}  // namespace orv::test
