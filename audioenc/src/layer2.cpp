// The Layer II frame coder: scale factors and their selection, the frame
// length and padding rule, quantisation, CRC and frame packing.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "coder.h"
#include "resources.h"
#include "tables.h"
#include "win32/system.h"

namespace orv::audioenc {

namespace {

// Owned here: StartRun creates it and FinishRun deletes it, so a pointer from CurrentRun dies with
// FinishRun or the next StartRun.
CoderRun* g_run = nullptr;
int32_t g_channelFlag = kChannelsAsIs;

inline int ReadU16(const unsigned char* p) { return p[0] | (p[1] << 8); }

}  // namespace

// The choice rests on the bit rate per channel: 192 kbit/s in a two-channel mode counts as 96,
// which selects table 1 at 44.1 kHz but table 0 at 48 kHz.
int ChooseAllocTable(int samplingFrequency, int bitRateIndex, int mode) {
  int r = BitRateKbps(bitRateIndex);
  if (mode != kModeSingle) r /= 2;
  switch (samplingFrequency) {
    case 0: return r < 56 ? 2 : r < 96 ? 0 : 1;
    case 1: return r < 56 ? 2 : 0;
    default: return r < 56 ? 3 : r < 96 ? 0 : 1;
  }
}

int JointBound(int layer, int modeExtension) {
  if (layer != 2 || modeExtension < 0 || modeExtension > 3) return 0;
  return 4 * (modeExtension + 1);
}

// Fills the table from a resource of little-endian 16-bit words: a subband limit, an entry count,
// then 12-byte entries. Returns the subband limit, capped at 32, or 0 with the destination
// untouched when the resource is absent or shorter than 4 bytes.
int ReadAllocTable(int tableNumber, AllocTable* destination) {
  char name[16];
  std::snprintf(name, sizeof name, "TBLalloc_%d", tableNumber);
  uint32_t size = 0;
  const unsigned char* res = LockBinResource(name, &size);
  if (!res || size < 4) return 0;
  std::memset(destination, 0, sizeof(AllocTable));
  int sblimit = static_cast<int16_t>(ReadU16(res));
  int count = static_cast<int16_t>(ReadU16(res + 2));
  for (int i = 0; i < count && 4u + 12u * (i + 1) <= size; ++i) {
    const unsigned char* r = res + 4 + 12 * i;
    int sb = ReadU16(r), idx = ReadU16(r + 2);
    if (sb >= 32 || idx >= 16) continue;
    AllocEntry& e = (*destination)[sb][idx];
    e.steps = ReadU16(r + 4);
    e.bits = ReadU16(r + 6);
    e.group = ReadU16(r + 8);
    e.quant = ReadU16(r + 10);
    // m becomes the smallest width with 2^m >= steps, and msb the top bit of that width: 9 steps
    // give m = 4 and msb = 8.
    int m = 0;
    while ((1 << m) < e.steps) ++m;
    e.msb = e.steps ? 1 << (m - 1) : 0;
  }
  return sblimit > 32 ? 32 : sblimit;
}

// actualMode and channels keep the configured mode, because MainBitAllocation rewrites h->mode
// from frame to frame in joint stereo. The table is read again only when its number changes; it is
// stored through params->alloc, which must already point to the run's table.
void SetupFrameParams(AudioFrameParams* params) {
  AudioFrameHeader* h = params->header;
  params->actualMode = h->mode;
  params->channels = h->mode == kModeSingle ? 1 : 2;
  int table = ChooseAllocTable(h->samplingFrequency, h->bitRateIndex, h->mode);
  if (table != params->tableInUse) {
    params->sblimit = ReadAllocTable(table, params->alloc);
    params->tableInUse = table;
  }
  params->jsbound = h->mode == kModeJoint ? JointBound(h->layer, h->modeExtension) : params->sblimit;
}

// Rounds up, so the result also has room for a padded frame: 128 kbit/s at 44.1 kHz averages
// 417.96 bytes and gives 418, while 48 kHz gives exactly 384.
uint32_t LargestFrameLength(int bitRateIndex, int samplingFrequency) {
  double avg = (BitRateKbps(bitRateIndex) / 8.0) * (1152.0 / kSampleRateKHz[samplingFrequency]);
  uint32_t whole = static_cast<uint32_t>(avg);
  return whole + (avg - whole != 0.0 ? 1u : 0u);
}

// Finds the highest index, hence the smallest scale factor, that still covers maxAbs. The table
// falls as the index rises, so comparing with entries 25 and 33 first shortens the search; a peak
// above entry 0 yields 0.
int ScaleFactorIndex(int32_t maxAbs) {
  int start = maxAbs >= kScaleQ20[25] ? 25 : maxAbs < kScaleQ20[33] ? 62 : 33;
  for (int i = start; i >= 0; --i)
    if (kScaleQ20[i] >= maxAbs) return i;
  return 0;
}

// Sorts the two index steps into classes, lets parts share a scale factor where the pattern says
// so and returns the scfsi code. The indices are rewritten in place, so later steps use the shared
// values. A shared value is the smallest index of its group, so it covers the peak of each part in
// it. For 20, 21, 25 the steps -1 and -4 pick 113, giving 20, 20, 25 and code 1.
int SelectScaleFactors(int32_t index[3]) {
  auto cls = [](int d) { return d <= -3 ? 0 : d <= -1 ? 1 : d == 0 ? 2 : d <= 2 ? 3 : 4; };
  // Patterns: 123, 122, 133, 113, 111, 222, 333, 444.
  static const int kPattern[5][5] = {
      {123, 122, 122, 133, 123}, {113, 111, 111, 444, 113}, {111, 111, 111, 333, 113},
      {222, 222, 222, 333, 123}, {123, 122, 122, 133, 123}};
  int p = kPattern[cls(index[0] - index[1])][cls(index[1] - index[2])];
  switch (p) {
    case 122: index[2] = index[1]; return 3;
    case 133: index[1] = index[2]; return 3;
    case 113: index[1] = index[0]; return 1;
    case 111: index[1] = index[2] = index[0]; return 2;
    case 222: index[0] = index[2] = index[1]; return 2;
    case 333: index[0] = index[1] = index[2]; return 2;
    case 444: {
      int m = index[0] < index[2] ? index[0] : index[2];
      index[0] = index[1] = index[2] = m;
      return 2;
    }
    default: return 0;
  }
}

uint32_t QuantiseSample(int32_t sample, int scfIndex, const AllocEntry& e) {
  float d = static_cast<float>(static_cast<double>(sample) / static_cast<double>(kScaleQ20[scfIndex]));
  d = d * kQuantA[e.quant] + kQuantB[e.quant];
  // The top bit of the code marks d >= 0. With steps 3 and msb 2, values of d of -1, -0.3, 0.2 and
  // 0.5 at this point give 0, 1, 2 and 3, the last lowered to 2.
  uint32_t code;
  if (d >= 0.0f)
    code = static_cast<uint32_t>(static_cast<int32_t>(d * static_cast<float>(e.msb))) | static_cast<uint32_t>(e.msb);
  else
    code = static_cast<uint32_t>(static_cast<int32_t>(static_cast<float>(e.msb) * (d + 1.0f)));
  // A sample equal to its scale factor would give one code past the last
  // level (all ones, which the stream forbids): keep it on the last level.
  if (code > static_cast<uint32_t>(e.steps - 1)) code = static_cast<uint32_t>(e.steps - 1);
  return code;
}

void CrcUpdate(uint16_t* crc, uint32_t value, int n) {
  for (int i = n - 1; i >= 0; --i) {
    uint32_t bit = (value >> i) & 1u;
    uint32_t out = (*crc >> 15) & 1u;
    *crc = static_cast<uint16_t>(*crc << 1);
    if (bit != out) *crc ^= 0x8005;
  }
}

// Covers the header's last 16 bits, the allocation and the scfsi codes, in that order; scale
// factors and samples stay outside. It must run after padding, mode, extension and allocation are
// settled, or the CRC would not match the header that is written.
uint16_t FrameCrc(const AudioFrameHeader& h, const FrameWork& w, const AllocTable& t, int sblimit,
                  int channels, int bound) {
  uint16_t crc = 0xFFFF;
  CrcUpdate(&crc, h.bitRateIndex, 4);
  CrcUpdate(&crc, h.samplingFrequency, 2);
  CrcUpdate(&crc, h.padding, 1);
  CrcUpdate(&crc, h.privateBit, 1);
  CrcUpdate(&crc, h.mode, 2);
  CrcUpdate(&crc, h.modeExtension, 2);
  CrcUpdate(&crc, h.copyright, 1);
  CrcUpdate(&crc, h.original, 1);
  CrcUpdate(&crc, h.emphasis, 2);
  for (int sb = 0; sb < sblimit; ++sb)
    for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) CrcUpdate(&crc, w.allocation[ch][sb], t[sb][0].bits);
  for (int sb = 0; sb < sblimit; ++sb)
    for (int ch = 0; ch < channels; ++ch)
      if (w.allocation[ch][sb]) CrcUpdate(&crc, w.scfsi[ch][sb], 2);
  return crc;
}

void SetChannelFlag(int32_t flag) { g_channelFlag = flag; }
int32_t ChannelFlag() { return g_channelFlag; }

// The channels argument is the coded count, and the channel flag overrides how the input is read:
// kStereoToMono takes 2304 input samples per frame, kMonoToStereo 1152.
void AnalyseFrame(CoderRun* run, const int16_t* in, int channels) {
  FrameWork& w = run->work;
  for (int n = 0; n < 1152; ++n) {
    if (g_channelFlag == kStereoToMono) {
      w.pcm[0][n] = (in[2 * n] + in[2 * n + 1]) / 2;
      w.pcm[1][n] = 0;
    } else if (g_channelFlag == kMonoToStereo) {
      w.pcm[0][n] = w.pcm[1][n] = in[n];
    } else if (channels == 2) {
      w.pcm[0][n] = in[2 * n];
      w.pcm[1][n] = in[2 * n + 1];
    } else {
      w.pcm[0][n] = in[n];
      w.pcm[1][n] = 0;
    }
  }
  // The filter bank's outputs are the standard's subband samples negated
  // (the window table holds the coefficients negated); they are turned back
  // here, or the decoded signal would come out with inverted polarity.
  for (int ch = 0; ch < channels; ++ch) {
    // The 36 calls use up the 1152 samples, since windowSubband advances p by 32. History and
    // offset belong to the channel and continue from the previous frame.
    const int32_t* p = w.pcm[ch];
    for (int part = 0; part < 3; ++part)
      for (int blk = 0; blk < 12; ++blk) {
        int32_t* s = w.sample[ch][part][blk];
        run->kernels.windowSubband(&p, run->products, run->history[ch], &run->offset[ch], run->window);
        run->kernels.matrixSubband(run->products, run->cosines, s);
        for (int sb = 0; sb < 32; ++sb) s[sb] = -s[sb];
      }
  }
}

namespace {

// QuantiseFrame with QuantiseSample, a part of a channel per kernel call.
void QuantiseFrameByParts(const QuantiseKernels& k, FrameWork& w, const AllocTable& t, int sblimit, int channels,
                          int bound, bool jointFrame) {
  const int32_t jointFrom = jointFrame ? bound : 32;
  for (int ch = 0; ch < 2; ++ch) {
    int32_t quant[32], msb[32], steps[32];
    for (int sb = 0; sb < 32; ++sb) {
      // Past the bound of a joint frame the joint samples go in channel 0
      // with its allocation; channel 1 codes nothing there.
      bool coded = ch < channels && sb < sblimit && w.allocation[ch][sb];
      if (coded && sb >= jointFrom && ch != 0) coded = false;
      const AllocEntry& e = t[sb][coded ? w.allocation[ch][sb] : 0];
      quant[sb] = coded ? e.quant : -1;
      msb[sb] = e.msb;
      steps[sb] = e.steps;
    }
    for (int part = 0; part < 3; ++part) {
      int32_t scf[32];
      // Joint samples are scaled by the index of their own peak, not by that of either channel.
      for (int sb = 0; sb < 32; ++sb) scf[sb] = sb >= jointFrom ? w.jointScfIndex[part][sb] : w.scfIndex[ch][part][sb];
      k.quantisePart(&w.sample[ch][part][0][0], &w.joint[part][0][0], jointFrom, scf, quant, msb, steps,
                     &w.code[ch][part][0][0]);
    }
  }
}

}  // namespace

CoderRun* CurrentRun() { return g_run; }

CoderRun* StartRun(AudioFrameParams* params) {
  // One run exists at a time, so an earlier one is deleted first, even if the allocation below
  // then fails.
  FinishRun();
  CoderRun* run = new (std::nothrow) CoderRun();
  if (!run) return nullptr;
  run->params = params;
  // The table lives inside the run, so this pointer is valid only until FinishRun, and
  // SetupFrameParams has to fill the table after this assignment.
  params->alloc = &run->allocTable;
  std::memset(run->window, 0, sizeof run->window);
  std::memset(run->cosines, 0, sizeof run->cosines);
  std::memset(run->history, 0, sizeof run->history);
  run->offset[0] = run->offset[1] = 0;
  uint32_t size = 0;
  // A missing window or cosine table leaves it zero (the run codes silence).
  if (const unsigned char* w = LockBinResource("TBLANAWIN", &size); w && size >= sizeof run->window)
    std::memcpy(run->window, w, sizeof run->window);
  if (const unsigned char* c = LockBinResource("TBLSBFCOS", &size); c && size >= sizeof run->cosines)
    std::memcpy(run->cosines, c, sizeof run->cosines);
  InitFilterBankKernels(&run->kernels, OrvCpuFeatures());
  InitQuantiseKernels(&run->quantKernels, OrvCpuFeatures());
  g_run = run;
  return run;
}

void FinishRun() {
  delete g_run;
  g_run = nullptr;
}

// Averages the channels in each subband below sblimit, since MainBitAllocation chooses the bound
// only later. Subbands from sblimit up get zero samples and index 63, which ScaleFactorIndex never
// returns.
void JoinChannels(FrameWork& w, int sblimit) {
  for (int part = 0; part < 3; ++part)
    for (int sb = 0; sb < 32; ++sb) {
      for (int b = 0; b < 12; ++b)
        w.joint[part][b][sb] = sb < sblimit ? (w.sample[0][part][b][sb] + w.sample[1][part][b][sb]) / 2 : 0;
      w.jointScfIndex[part][sb] = sb < sblimit ? ScaleFactorIndex(SubbandMaxAbs(w.joint[part], sb)) : 63;
    }
}

int PadFrame(CoderRun* run, AudioFrameHeader* h) {
  if (!run->started) {
    double avg = (BitRateKbps(h->bitRateIndex) / 8.0) * (1152.0 / kSampleRateKHz[h->samplingFrequency]);
    run->whole = static_cast<int32_t>(avg);
    run->frac = avg - run->whole;
    // slotLag is minus the fraction of a byte still owed. At 128 kbit/s and 44.1 kHz, whole is 417
    // and frac about 0.96; the lag of -0.96 is below frac - 1 = -0.04, so the first frame is
    // padded to 418 bytes, or 3344 bits, and the lag eases to about -0.92.
    run->slotLag = -run->frac;
    if (run->frac == 0.0) h->padding = 0;
    run->started = true;
  }
  if (run->frac == 0.0) {
    run->paddingSlot = 0;
  } else if (run->slotLag <= run->frac - 1.0) {
    run->paddingSlot = 1;
    run->slotLag += 1.0 - run->frac;
  } else {
    run->slotLag -= run->frac;
    run->paddingSlot = 0;
  }
  h->padding = run->paddingSlot;
  return (run->whole + run->paddingSlot) * 8;
}

int32_t EncodeLayer2Frame(CoderRun* run, MPAudioFrameIO* io) {
  AudioFrameParams* params = run->params;
  AudioFrameHeader* h = params->header;
  FrameWork& w = run->work;
  AudioBitWriter& bw = run->writer;

  // This has to come before PadFrame, which sets started; after it the writer's setup would be
  // skipped.
  if (!run->started) {
    bw = AudioBitWriter{};
    bw.freeBits = 8;
  }
  // Padding and bit budget.
  const int frameBits = PadFrame(run, h);
  int budget = frameBits;
  // The writer on the caller's buffer.
  bw.Attach(static_cast<uint8_t*>(io->output), io->outputBytes);
  bw.overflow = false;
  // totalBits runs on from frame to frame, so this frame's length is the difference from here.
  const uint64_t startBits = bw.totalBits;

  // PCM intake and filter bank.
  const int channels = params->channels;
  AnalyseFrame(run, static_cast<const int16_t*>(io->pcm), channels);
  // Scale factors and largest scale values.
  const int sblimit = params->sblimit;
  for (int ch = 0; ch < 2; ++ch)
    for (int sb = 0; sb < 32; ++sb) {
      for (int part = 0; part < 3; ++part)
        w.scfIndex[ch][part][sb] =
            (ch < channels && sb < sblimit) ? ScaleFactorIndex(SubbandMaxAbs(w.sample[ch][part], sb)) : 63;
      // The smallest index of the three parts means the largest scale factor; it is taken before
      // selection rewrites the indices.
      int lo = w.scfIndex[ch][0][sb];
      if (w.scfIndex[ch][1][sb] < lo) lo = w.scfIndex[ch][1][sb];
      if (w.scfIndex[ch][2][sb] < lo) lo = w.scfIndex[ch][2][sb];
      w.largestScale[ch][sb] = (ch < channels && sb < sblimit) ? kScaleQ20[lo] : 0;
    }
  // Joint samples.
  if (params->actualMode == kModeJoint) JoinChannels(w, sblimit);
  // Psychoacoustic model.
  run->psycho.Model(w.pcm, w.largestScale, w.ratio, *params);
  // Scale-factor selection.
  for (int ch = 0; ch < 2; ++ch)
    for (int sb = 0; sb < 32; ++sb) {
      if (ch < channels && sb < sblimit) {
        int32_t idx[3] = {w.scfIndex[ch][0][sb], w.scfIndex[ch][1][sb], w.scfIndex[ch][2][sb]};
        w.scfsi[ch][sb] = SelectScaleFactors(idx);
        for (int part = 0; part < 3; ++part) w.scfIndex[ch][part][sb] = idx[part];
      } else {
        w.scfsi[ch][sb] = 0;
      }
    }
  // Joint-stereo decision and bit allocation.
  MainBitAllocation(w.ratio, w.scfsi, w.allocation, &budget, params, &run->allocRun);
  // Read only now, because MainBitAllocation may have changed the bound, mode and extension for
  // this frame.
  const int bound = params->jsbound;
  const AllocTable& t = *params->alloc;

  // CRC.
  w.crc = h->errorProtection ? FrameCrc(*h, w, t, sblimit, channels, bound) : 0xFFFF;
  // Header, CRC word, allocation, scfsi; then scale factors.
  PutHeaderAllocationAndScfsi(bw, *h, w, t, sblimit, channels, bound);
  PutScaleFactors(bw, w, sblimit, channels);
  // Quantisation and samples.
  const bool jointFrame = h->mode == kModeJoint && channels == 2;
  QuantiseFrameByParts(run->quantKernels, w, t, sblimit, channels, bound, jointFrame);
  PutSamples(bw, w, t, sblimit, channels, bound);
  // Zero fill to the frame's exact length: the bits the allocation left.
  int64_t written = static_cast<int64_t>(bw.totalBits - startBits);
  w.leftoverBits = budget;
  w.fillBits = static_cast<int32_t>(frameBits - written);
  // Writes at most 32 zero bits at a time: 70 remaining bits go out as 32, 32 and 6.
  for (int64_t left = frameBits - written; left > 0; left -= 32) bw.Put(0, left < 32 ? static_cast<int>(left) : 32);
  // Length: the bytes that reached the buffer.
  uint32_t length = static_cast<uint32_t>((bw.totalBits - startBits + 7) / 8);
  // The frame counts as failed, and the reported length is held to the buffer's capacity.
  if (bw.overflow) {
    io->outputBytes = length < io->outputBytes ? length : io->outputBytes;
    return MPA_INVALID;
  }
  io->outputBytes = length;
  return MPA_OK;
}

}  // namespace orv::audioenc
