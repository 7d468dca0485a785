// Psychoacoustic model 1: one signal-to-mask ratio per coded channel and
// subband for every frame, from a 16-bit fixed-point spectrum and decibel
// tables.
#pragma once

#include <cstdint>
#include <vector>

#include "layer2.h"

namespace orv::audioenc {

// Decibel sum by table.
double AddDb(double a, double b);

// The 1024-point transform, in place on 16-bit values held in 32-bit slots:
// nine stages of the decimation in frequency; the tenth is left to the
// caller (the energies take the sums of neighbouring elements). PsychoFft
// is the portable reference.
void PsychoFft(int32_t* re, int32_t* im);
#if defined(__x86_64__) || defined(__i386__)
void PsychoFftSse2(int32_t* re, int32_t* im);
#endif

// Q15 twiddles w_k = e^(-i k pi / h) of the stage with half-width h (512 ..
// 2), made once by the recurrence the transform has always used: wr[k] and
// wi[k] for k < h start at stage(h).
struct FftTwiddles {
  int32_t wr[1024], wi[1024];
  static int Start(int h) { return 1024 - 2 * h; }
};
const FftTwiddles& PsychoTwiddles();

struct PsychoKernels {
  void (*fft)(int32_t* re, int32_t* im);
};
// Portable kernels first, then the processor's overrides.
void InitPsychoKernels(PsychoKernels* k, uint32_t cpuFeatures);

struct ThresholdRecord {
  double rate;       // critical-band rate (Bark)
  double quiet;      // threshold in quiet (dB)
  double global;     // global masking threshold of the frame (dB)
  int32_t line;
};

struct SpectralLine {
  double level;  // dB
  int32_t type;  // 0 none, 10 non-tonal masker, 20 tonal masker
  int32_t next;  // list link: -1 ends a list, -100 not in a list
  int32_t map;   // threshold record of the line
};

enum : int32_t { kNoMasker = 0, kNonTonal = 10, kTonal = 20 };

class PsychoModel {
 public:
  // Loads the tables of the sampling frequency from the critical-band and
  // threshold resources; false when one is missing.
  bool Begin(const unsigned char* cb, uint32_t cbSize, const unsigned char* th, uint32_t thSize);
  void Model(const int32_t pcm[2][1152], const int32_t largestScale[2][32], double ratio[2][32],
             const AudioFrameParams& params);

  // The steps of one channel, in order (Model runs them all).
  void Spectrum(int ch, const int32_t* pcm);
  void FindTonal();
  void FindNonTonal();
  void Decimate();
  void GlobalThreshold(int32_t bitRatePerChannel);

  // Inspection for tests.
  const double* MinThresholds() const { return minThreshold_; }
  const SpectralLine* Lines() const { return lines_; }
  const double* SubbandLevels(int ch) const { return subbandLevel_[ch]; }
  const std::vector<int32_t>& TonalList() const { return tonal_; }
  const std::vector<int32_t>& NonTonalList() const { return nonTonal_; }
  const std::vector<ThresholdRecord>& Thresholds() const { return th_; }

 private:
  void Channel(int ch, const int32_t* pcm, int32_t bitRatePerChannel);

  PsychoKernels kernels_{PsychoFft};
  std::vector<int32_t> cb_;
  std::vector<ThresholdRecord> th_;
  SpectralLine lines_[512];
  int32_t tail_[2][192];
  float hann_[1024];
  int32_t bitrev_[1024];
  int32_t re_[1024], im_[1024];
  double energy_[512];
  double subbandLevel_[2][32];
  double minThreshold_[32];
  // Lists of the frame; their room is reserved at Begin, so that no frame
  // allocates.
  std::vector<int32_t> tonal_, nonTonal_, candidates_, kept_;
};

}  // namespace orv::audioenc
