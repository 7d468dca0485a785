/*
 * Turns each channel's PCM into one signal-to-mask ratio per subband. Begin must succeed first, as
 * it fills the tables, the window and the line-to-record map. Model then runs the steps channel by
 * channel: Spectrum writes lines_, the masker searches rewrite it in place and list line indices,
 * Decimate prunes those lists, and GlobalThreshold turns them into thresholds. These are shared by
 * both channels, so Model reads the thresholds before the next channel starts; tail_ and
 * subbandLevel_ are kept per channel. A level of -200 dB stands for an emptied line.
 */
#include "psycho.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tables.h"
#include "win32/system.h"

namespace orv::audioenc {

namespace {

inline int32_t Sat16(int32_t v) { return v > 32767 ? 32767 : (v < -32768 ? -32768 : v); }
inline int32_t Low16(int32_t v) { return static_cast<int16_t>(v); }
inline int16_t ReadI16(const unsigned char* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }
inline double ReadF64(const unsigned char* p) {
  uint64_t u = 0;
  for (int i = 7; i >= 0; --i) u = (u << 8) | p[i];
  double d;
  std::memcpy(&d, &u, sizeof d);
  return d;
}

}  // namespace

// The table is indexed by half decibels, truncated: 60 and 57.2 give d = 5.6, so entry 5 is added
// to 60. Beyond 19.5 dB apart the louder level returns unchanged, which keeps the index within 0
// to 39.
double AddDb(double a, double b) {
  double d = 2.0 * (a - b);
  if (d > 39.0) return a;
  if (d < -39.0) return b;
  if (d > 0.0) return a + kAddDbTable[static_cast<int>(d)];
  return b + kAddDbTable[static_cast<int>(-d)];
}

const FftTwiddles& PsychoTwiddles() {
  static const FftTwiddles table = [] {
    FftTwiddles t{};
    for (int h = 512; h >= 2; h >>= 1) {
      int32_t* wr = t.wr + FftTwiddles::Start(h);
      int32_t* wi = t.wi + FftTwiddles::Start(h);
      double angle = M_PI / h;
      int32_t sr = static_cast<int32_t>(std::lround(32768.0 * std::cos(angle)));
      if (sr > 32767) sr = 32767;
      int32_t si = -static_cast<int32_t>(std::lround(32768.0 * std::sin(angle)));
      wr[0] = 32767;
      wi[0] = 0;
      // Each twiddle is the previous one turned by the stage's angle, so truncation builds up
      // along k. Direct cosines would give other bits. For h = 2, sr = 0 and si = -32768 give w_1
      // = (0, -32767).
      for (int k = 1; k < h; ++k) {
        wr[k] = Sat16((wr[k - 1] * sr - wi[k - 1] * si) >> 15);
        wi[k] = Sat16((wr[k - 1] * si + wi[k - 1] * sr) >> 15);
      }
    }
    return t;
  }();
  return table;
}

void PsychoFft(int32_t* re, int32_t* im) {
  const FftTwiddles& tw = PsychoTwiddles();
  for (int h = 512; h >= 2; h >>= 1) {
    const int32_t* wr = tw.wr + FftTwiddles::Start(h);
    const int32_t* wi = tw.wi + FftTwiddles::Start(h);
    for (int s = 0; s < 1024; s += 2 * h) {
      for (int k = 0; k < h; ++k) {
        // A rotated difference is not saturated and can reach about 46340, which the next stage
        // must read wrapped, as -19196, to agree with the 16-bit lanes of the SSE2 twin.
        int32_t ar = Low16(re[s + k]), ai = Low16(im[s + k]);
        int32_t br = Low16(re[s + k + h]), bi = Low16(im[s + k + h]);
        re[s + k] = Sat16(ar + br);
        im[s + k] = Sat16(ai + bi);
        int64_t dr = Sat16(ar - br), di = Sat16(ai - bi);
        re[s + k + h] = static_cast<int32_t>(static_cast<uint32_t>(dr * wr[k] - di * wi[k])) >> 15;
        im[s + k + h] = static_cast<int32_t>(static_cast<uint32_t>(dr * wi[k] + di * wr[k])) >> 15;
      }
    }
  }
}

void InitPsychoKernels(PsychoKernels* k, uint32_t cpuFeatures) {
  k->fft = PsychoFft;
#if defined(__x86_64__) || defined(__i386__)
  if (cpuFeatures & ORV_CPU_SSE2) k->fft = PsychoFftSse2;
#else
  (void)cpuFeatures;
#endif
}

bool PsychoModel::Begin(const unsigned char* cb, uint32_t cbSize, const unsigned char* th, uint32_t thSize) {
  if (!cb || !th || cbSize < 2 || thSize < 2) return false;
  InitPsychoKernels(&kernels_, OrvCpuFeatures());
  int cbCount = ReadI16(cb);
  if (cbCount < 2 || 2u + 2u * cbCount > cbSize) return false;
  cb_.assign(cbCount, 0);
  for (int i = 0; i < cbCount; ++i) cb_[i] = ReadI16(cb + 2 + 2 * i);

  int count = ReadI16(th);
  if (count < 2) return false;
  th_.assign(count, ThresholdRecord{0.0, 0.0, 0.0, 0});
  for (int i = 1; i < count; ++i) {
    // Records are 18 bytes after the 16-bit count: line, rate, quiet. Record 1 starts at byte 20;
    // record 0 is not read and stays zero.
    uint32_t at = 2u + 18u * i;
    if (at + 18u > thSize) break;  // beyond the resource: zeros
    th_[i].line = ReadI16(th + at);
    th_[i].rate = ReadF64(th + at + 2);
    th_[i].quiet = ReadF64(th + at + 10);
  }
  for (auto& l : lines_) l = SpectralLine{-200.0, kNoMasker, -100, 0};
  for (int i = 1; i < count; ++i)
    for (int j = th_[i - 1].line; j <= th_[i].line && j < 512; ++j) lines_[j].map = i;

  for (auto* list : {&tonal_, &nonTonal_, &candidates_, &kept_}) {
    list->clear();
    list->reserve(512);
  }
  std::memset(tail_, 0, sizeof tail_);
  // The root of 8/3 makes up for the power the Hann window removes.
  const double scale = std::sqrt(8.0 / 3.0) * 0.5 / 1024.0;
  for (int n = 0; n < 1024; ++n) hann_[n] = static_cast<float>((1.0 - std::cos(n * 6.283 / 1024.0)) * scale);
  for (int n = 0; n < 1024; ++n) {
    int r = 0;
    for (int b = 0; b < 10; ++b) r |= ((n >> b) & 1) << (9 - b);
    bitrev_[n] = r;
  }
  return true;
}

// The window joins the channel's saved 192 samples to the first 832 of this frame, so a channel's
// frames must come in order.
void PsychoModel::Spectrum(int ch, const int32_t* pcm) {
  int32_t buffer[1024];
  std::memcpy(buffer, tail_[ch], sizeof tail_[ch]);
  std::memcpy(buffer + 192, pcm, 832 * sizeof(int32_t));
  for (int n = 0; n < 1024; ++n) {
    // The cast truncates toward zero after the half is added, so 1.6 becomes 2 but -1.6 becomes
    // -1.
    double v = static_cast<double>(static_cast<float>(buffer[n]) * hann_[n]) * 16.0 + 0.5;
    re_[n] = static_cast<int32_t>(v);
    im_[n] = 0;
  }
  std::memcpy(tail_[ch], pcm + 960, sizeof tail_[ch]);
  kernels_.fft(re_, im_);
  // The sum of each pair is the even half of the tenth stage. An even k reverses to an index below
  // 512, so these sums fill energy_ exactly; k = 2 goes to 256.
  for (int k = 0; k < 1024; k += 2) {
    double r = static_cast<double>(static_cast<int64_t>(re_[k]) + re_[k + 1]) / 524288.0;
    double i = static_cast<double>(static_cast<int64_t>(im_[k]) + im_[k + 1]) / 524288.0;
    energy_[bitrev_[k]] = r * r + i * i;
  }
  for (int j = 0; j < 512; ++j) {
    double idx = std::trunc(energy_[j] * 69.0462299 + 0.5);
    // The 16-bit transform keeps the index small; a larger one (not
    // reachable from 16-bit input) takes the logarithm itself.
    double d = idx <= 256.0 ? kLevelD[static_cast<int>(idx)] : 10.0 * std::log10(idx);
    lines_[j].level = d + 71.9096;
    lines_[j].type = kNoMasker;
    lines_[j].next = -100;
  }
  // Taken now, because the masker searches go on to merge and clear these levels.
  for (int n = 0; n < 32; ++n) {
    double s = -200.0;
    for (int j = 16 * n; j < 16 * n + 16; ++j) s = AddDb(s, lines_[j].level);
    subbandLevel_[ch][n] = s;
  }
}

void PsychoModel::FindTonal() {
  SpectralLine* x = lines_;
  std::vector<int32_t>& candidates = candidates_;
  candidates.clear();
  // Strict on the left only, so a plateau yields its first line. Stopping at 499 keeps j + 12
  // within the 512 lines.
  for (int j = 2; j < 500; ++j)
    if (x[j - 1].level < x[j].level && x[j + 1].level <= x[j].level) {
      x[j].type = kTonal;
      candidates.push_back(j);
    }
  tonal_.clear();
  int skipThrough = -1;
  for (int j : candidates) {
    if (j <= skipThrough) continue;  // linked past by a kept masker
    int width = (j < 3 || j > 500) ? 0 : j < 63 ? 2 : j < 127 ? 3 : j < 255 ? 6 : 12;
    bool tonal = true;
    for (int k = 2; k <= width && tonal; ++k)
      if (!(x[j].level - 7.0 >= x[j - k].level && x[j].level - 7.0 >= x[j + k].level)) tonal = false;
    if (!tonal) {
      x[j].type = kNoMasker;
      continue;
    }
    // Happens where the width grows: 62 skips through 64, but 65 has width 3 and reaches back to
    // 62, so it replaces it.
    if (!tonal_.empty() && j - tonal_.back() <= width) tonal_.pop_back();
    tonal_.push_back(j);
    skipThrough = j + width;
    if (j > 1 && j < 500) x[j].level = AddDb(x[j].level, AddDb(x[j - 1].level, x[j + 1].level));
    // Clearing keeps FindNonTonal from counting the tone's energy again. The map is carried over
    // because Begin alone sets it.
    for (int k = 1; k <= width; ++k) {
      x[j - k] = SpectralLine{-200.0, kNoMasker, -100, x[j - k].map};
      x[j + k] = SpectralLine{-200.0, kNoMasker, -100, x[j + k].map};
    }
  }
  // Candidates that were linked past and not cleared stay out of the list.
  for (int j : candidates)
    if (x[j].type == kTonal && !std::binary_search(tonal_.begin(), tonal_.end(), j)) x[j].type = kNoMasker;
}

void PsychoModel::FindNonTonal() {
  SpectralLine* x = lines_;
  nonTonal_.clear();
  int count = static_cast<int>(cb_.size());
  for (int i = 0; i + 1 < count; ++i) {
    double sum = -200.0;
    for (int j = cb_[i]; j < cb_[i + 1] && j < 512; ++j) {
      if (x[j].type != kTonal && x[j].level != -200.0) {
        sum = AddDb(sum, x[j].level);
        x[j].level = -200.0;
      }
    }
    // Geometric mean of the band's first and last line: 8 to 11 gives 9.
    int c = static_cast<int>(std::sqrt(static_cast<double>(cb_[i + 1] - 1) * cb_[i]));
    if (c < 0 || c > 511) continue;
    if (x[c].type == kTonal) c = (c + 1 < 512 && x[c + 1].type == kTonal) ? c + 1 : c - 1;
    if (c < 0) continue;
    x[c].level = sum;
    x[c].type = kNonTonal;
    if (!nonTonal_.empty() && nonTonal_.back() == c) continue;  // the previous band's masker takes the level
    nonTonal_.push_back(c);
  }
}

void PsychoModel::Decimate() {
  SpectralLine* x = lines_;
  auto belowQuiet = [&](int32_t j) {
    if (x[j].level < th_[x[j].map].quiet) {
      x[j].level = -200.0;
      x[j].type = kNoMasker;
      return true;
    }
    return false;
  };
  std::erase_if(tonal_, belowQuiet);
  std::erase_if(nonTonal_, belowQuiet);
  std::vector<int32_t>& kept = kept_;
  kept.clear();
  // Of tonal maskers under 0.5 Bark apart the louder stays, and the earlier on a tie. Rates 5.0,
  // 5.3, 5.7 at 60, 62, 61 dB leave only 5.3.
  for (int32_t j : tonal_) {
    if (!kept.empty()) {
      int32_t first = kept.back();
      if (std::fabs(th_[x[j].map].rate - th_[x[first].map].rate) < 0.5) {
        if (x[j].level <= x[first].level) {
          x[j].level = -200.0;
          x[j].type = kNoMasker;
          continue;
        }
        x[first].level = -200.0;
        x[first].type = kNoMasker;
        kept.pop_back();
      }
    }
    kept.push_back(j);
  }
  tonal_.swap(kept);
}

void PsychoModel::GlobalThreshold(int32_t bitRatePerChannel) {
  const SpectralLine* x = lines_;
  int count = static_cast<int>(th_.size());
  for (int k = 1; k < count; ++k) {
    double g = -200.0;
    double zk = th_[k].rate;
    for (int pass = 0; pass < 2; ++pass) {
      const auto& list = pass == 0 ? tonal_ : nonTonal_;
      for (int32_t t : list) {
        double zt = th_[x[t].map].rate;
        double dz = zk - zt;
        if (dz < -3.0 || dz >= 8.0) continue;
        double lt = x[t].level;
        // A tonal masker of 60 dB at 10 Bark, seen from 12 Bark, has av = -8.775 and vf = -25, so
        // it adds 26.225 dB.
        double av = pass == 0 ? -1.525 - 0.275 * zt - 4.5 : -1.525 - 0.175 * zt - 0.5;
        double vf;
        if (dz < -1.0)
          vf = 17.0 * (dz + 1.0) - (0.4 * lt + 6.0);
        else if (dz < 0.0)
          vf = (0.4 * lt + 6.0) * dz;
        else if (dz < 1.0)
          vf = -17.0 * dz;
        else
          vf = -(dz - 1.0) * (17.0 - 0.15 * lt) - 17.0;
        g = AddDb(g, lt + av + vf);
      }
    }
    th_[k].global = bitRatePerChannel < 96 ? AddDb(th_[k].quiet, g) : AddDb(th_[k].quiet - 12.0, g);
  }
}

void PsychoModel::Channel(int ch, const int32_t* pcm, int32_t bitRatePerChannel) {
  Spectrum(ch, pcm);
  FindTonal();
  FindNonTonal();
  Decimate();
  GlobalThreshold(bitRatePerChannel);
}

void PsychoModel::Model(const int32_t pcm[2][1152], const int32_t largestScale[2][32], double ratio[2][32],
                        const AudioFrameParams& params) {
  int br = BitRateKbps(params.header->bitRateIndex) / params.channels;
  int count = static_cast<int>(th_.size());
  for (int ch = 0; ch < params.channels; ++ch) {
    Channel(ch, pcm[ch], br);
    int j = 1;
    for (int n = 0; n < params.sblimit; ++n) {
      double m;
      if (j < count - 1) {
        m = th_[j].global;
        while (j < count - 1 && th_[j].line / 16 == n) {
          m = std::min(m, th_[j].global);
          ++j;
        }
      } else {
        m = th_[count - 1].quiet;
      }
      minThreshold_[n] = m;
      // The peak gives a second level estimate, 50.2 dB for 32768. Below 1 the logarithm is
      // avoided and -320 lets the spectrum's level win.
      double ls = largestScale[ch][n] >= 1 ? 20.0 * std::log10(largestScale[ch][n] / 32.0) - 10.0 : -320.0;
      ratio[ch][n] = std::max(subbandLevel_[ch][n], ls) - m;
    }
  }
}

}  // namespace orv::audioenc
