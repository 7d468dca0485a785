/*
 * Codes one Layer II frame from PCM to finished bytes. The filter bank output yields scale
 * factors, these feed a search for one global step size, and the resulting allocation drives
 * quantising and writing. The indices in run->bisectIndex outlive the frame and seed the next
 * search. Joint subbands must have their common index before the CRC, the header and the samples
 * are produced, as all of these read w.allocation.
 */
#include "layer2_rt.h"

#include <cmath>
#include <cstring>

#include "tables.h"

namespace orv::audioenc {

// Each weight divides a subband's largest scale value, so a larger weight means fewer levels: at
// equal scale, weight 5.0 gets a fifth of the levels of weight 1.0.
const double kRealTimeWeights[32] = {1.3, 1.2, 1.0, 1.1, 1.2, 1.2, 1.3, 1.3, 1.3, 1.2, 1.2, 1.2, 1.2, 1.3, 1.3, 1.5,
                                     1.5, 1.5, 1.7, 1.9, 4.5, 4.5, 4.5, 5.0, 5.0, 5.0, 5.0, 5.0, 5.0, 5.0, 5.0, 5.0};

// Sends the top bytes of word, highest first. At the capacity it drops the rest and sets overflow,
// while total in Put keeps counting.
void AccumulatorWriter::Emit(uint64_t word, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    if (out == nullptr || written >= capacity) {
      overflow = true;
      return;
    }
    out[written++] = static_cast<uint8_t>(word >> (56 - 8 * i));
  }
}

void AccumulatorWriter::Put(uint32_t v, int n) {
  if (n <= 0) return;
  const uint64_t value = n >= 32 ? v : (v & ((1u << n) - 1u));
  total += static_cast<uint64_t>(n);
  // Pending bits sit at the top of acc. A sum of exactly 64 must take the path below, so that bits
  // stays within 0..63.
  if (bits + n < 64) {
    acc |= value << (64 - bits - n);
    bits += n;
    return;
  }
  // With 60 bits pending and n = 10, fit is 4 and rest is 6: four bits complete the word and six
  // open the next. A rest of 0 is handled apart because a shift by 64 is undefined.
  const int fit = 64 - bits;  // 1..n
  const int rest = n - fit;
  acc |= value >> rest;
  Emit(acc, 8);
  acc = rest ? value << (64 - rest) : 0;
  bits = rest;
}

void AccumulatorWriter::Flush() {
  Emit(acc, (bits + 7) / 8);
  acc = 0;
  bits = 0;
}

namespace {

// A frame has 12 granules per subband, each with e.group codes: 5-bit grouped codes cost 60 bits,
// three 3-bit codes cost 108.
inline int SampleBits(const AllocEntry& e) { return 12 * e.group * e.bits; }

// The index whose class holds the level; -1 when none does.
int IndexOfLevel(const AllocEntry* row, int64_t level) {
  for (int a = 0; a < 15; ++a)
    if (row[a].steps <= level && level < row[a + 1].steps) return a;
  return -1;
}

uint32_t QuantiseExtended(int32_t sample, int scfIndex, const AllocEntry& e) {
  long double d = static_cast<long double>(sample) / static_cast<long double>(kScaleQ20[scfIndex]);
  d = d * static_cast<long double>(kQuantA[e.quant]) + static_cast<long double>(kQuantB[e.quant]);
  uint32_t code;
  if (d >= 0.0L)
    code = static_cast<uint32_t>(static_cast<int32_t>(d * e.msb)) | static_cast<uint32_t>(e.msb);
  else
    code = static_cast<uint32_t>(static_cast<int32_t>(e.msb * (d + 1.0L)));
  // With steps 7 and msb 4, d = 0.8 gives 3 | 4 = 7, which is cut to 6, the highest valid code.
  if (code > static_cast<uint32_t>(e.steps - 1)) code = static_cast<uint32_t>(e.steps - 1);
  return code;
}

}  // namespace

int32_t BisectAllocation(const int32_t largest[2][32], const int32_t scfsi[2][32], const AllocTable& t, int channels,
                         int sblimit, int32_t budget, int32_t previous[2][32]) {
  int32_t m = 0;
  for (int ch = 0; ch < channels; ++ch)
    for (int sb = 0; sb < sblimit; ++sb)
      if (largest[ch][sb] > m) m = largest[ch][sb];
  // The division is in integers, so a maximum below 127 starts with step 0. Every level is then 0,
  // and the NaN test below ends the search.
  double step = static_cast<double>(m / 127);
  double low = static_cast<double>(m / 65535);
  double high = static_cast<double>(m);
  int32_t index[2][32] = {};
  int32_t kept[2][32] = {};
  int32_t keptBits = 0;
  bool haveFit = false;
  for (int round = 0; round < 200; ++round) {
    int32_t used = 0;
    for (int ch = 0; ch < channels; ++ch)
      for (int sb = 0; sb < sblimit; ++sb) {
        int64_t level = 0;
        // A smaller step gives more levels: with m = 1048576 the first step is 8256, and a subband
        // at m gets level 127 at weight 1.0 but 25 at weight 5.0.
        if (step != 0.0) level = static_cast<int64_t>(largest[ch][sb] / kRealTimeWeights[sb] / step);
        if (level == 1 || level == 2) level = 3;
        int a = IndexOfLevel(t[sb], level);
        // A level outside the row keeps the entry's index from the last round, or from the last
        // frame in round one.
        index[ch][sb] = a < 0 ? previous[ch][sb] : a;
        previous[ch][sb] = index[ch][sb];
        if (index[ch][sb]) used += SampleBits(t[sb][index[ch][sb]]) + 2 + 6 * kScalesSent[scfsi[ch][sb]];
      }
    if (used > budget) {
      low = step;
      step = (step + high) / 2;
      continue;
    }
    std::memcpy(kept, index, sizeof kept);
    keptBits = used;
    haveFit = true;
    high = step;
    const double next = (step + low) / 2;
    step = next;
    // Stops once low exceeds 0.8 of the last fitting step: high 100 and low 85 give 92.5, a ratio
    // of 0.925, and that step is not tried.
    const double ratio = next / high;
    if (!(ratio == ratio) || ratio > 0.9 || ratio == 0.0) break;
  }
  // The rounds leave their latest trial in previous, which may be over budget, so the last fitting
  // set replaces it; without a fit everything is zero.
  for (int ch = 0; ch < 2; ++ch)
    for (int sb = 0; sb < 32; ++sb)
      previous[ch][sb] = (haveFit && ch < channels && sb < sblimit) ? kept[ch][sb] : 0;
  return haveFit ? keptBits : 0;
}

int32_t EncodeLayer2FrameRT(CoderRun* run, MPAudioFrameIO* io) {
  AudioFrameParams* params = run->params;
  AudioFrameHeader* h = params->header;
  FrameWork& w = run->work;
  // Padding, bit budget and the writer.
  const int frameBits = PadFrame(run, h);
  AccumulatorWriter bw;
  bw.Reset(static_cast<uint8_t*>(io->output), io->outputBytes);
  const int channels = params->channels;
  // PCM intake and filter bank, as on the offline path.
  AnalyseFrame(run, static_cast<const int16_t*>(io->pcm), channels);
  // Scale factors, selection and largest scale values in one pass.
  const int sblimit = params->sblimit;
  for (int ch = 0; ch < 2; ++ch)
    for (int sb = 0; sb < 32; ++sb) {
      if (ch < channels && sb < sblimit) {
        int32_t idx[3];
        for (int part = 0; part < 3; ++part) idx[part] = ScaleFactorIndex(SubbandMaxAbs(w.sample[ch][part], sb));
        w.scfsi[ch][sb] = SelectScaleFactors(idx);
        // Taken after SelectScaleFactors has rewritten the indices, so the allocation works from
        // the scale factors really sent. The lowest index is the largest scale.
        int lo = idx[0] < idx[1] ? idx[0] : idx[1];
        if (idx[2] < lo) lo = idx[2];
        for (int part = 0; part < 3; ++part) w.scfIndex[ch][part][sb] = idx[part];
        w.largestScale[ch][sb] = kScaleQ20[lo];
      } else {
        for (int part = 0; part < 3; ++part) w.scfIndex[ch][part][sb] = 63;
        w.scfsi[ch][sb] = 0;
        w.largestScale[ch][sb] = 0;
      }
    }
  // Joint samples; the header keeps its mode and extension.
  if (params->actualMode == kModeJoint) JoinChannels(w, sblimit);
  // Allocation by bisection.
  const AllocTable& t = *params->alloc;
  const int bound = params->jsbound < sblimit ? params->jsbound : sblimit;
  // The CRC word is counted whenever this frame's header announces it, so
  // that a parameter change within the run never makes a frame overrun its
  // slot.
  const int32_t protectionBits = h->errorProtection ? 16 : 0;
  // The 32 bits are the fixed header fields. Allocation fields are charged here, once per joint
  // subband; scfsi and scale factors are charged in the bisection.
  int32_t budget = frameBits - protectionBits - 32;
  for (int sb = 0; sb < sblimit; ++sb) budget -= (sb < bound ? channels : 1) * t[sb][0].bits;
  BisectAllocation(w.largestScale, w.scfsi, t, channels, sblimit, budget, run->bisectIndex);
  // Works on a copy, so the joint reduction below does not alter the indices kept for the next
  // frame.
  for (int ch = 0; ch < 2; ++ch)
    for (int sb = 0; sb < 32; ++sb) w.allocation[ch][sb] = run->bisectIndex[ch][sb];
  // One allocation is sent per joint subband: both channels take the
  // smaller index, which never costs more than the bisection counted.
  const bool jointFrame = h->mode == kModeJoint && channels == 2;
  if (jointFrame)
    for (int sb = bound; sb < sblimit; ++sb) {
      int a = w.allocation[0][sb] < w.allocation[1][sb] ? w.allocation[0][sb] : w.allocation[1][sb];
      w.allocation[0][sb] = w.allocation[1][sb] = a;
    }
  // CRC, header, allocation, scfsi, scale factors, samples.
  w.crc = h->errorProtection ? FrameCrc(*h, w, t, sblimit, channels, bound) : 0xFFFF;
  PutHeaderAllocationAndScfsi(bw, *h, w, t, sblimit, channels, bound);
  PutScaleFactors(bw, w, sblimit, channels);
  QuantiseFrame(w, t, sblimit, channels, bound, jointFrame, QuantiseExtended);
  PutSamples(bw, w, t, sblimit, channels, bound);
  // Zero fill to the frame's exact length, then the final flush.
  int64_t fill = frameBits - static_cast<int64_t>(bw.total);
  w.fillBits = static_cast<int32_t>(fill);
  while (fill > 0) {
    // Put takes at most 32 bits at a time: a fill of 70 goes out as 32, 32 and 6.
    int n = fill > 32 ? 32 : static_cast<int>(fill);
    bw.Put(0, n);
    fill -= n;
  }
  bw.Flush();
  // On entry this field was the buffer's capacity; now it returns the bytes written, so it must be
  // read after Flush.
  io->outputBytes = bw.written;
  return bw.overflow ? MPA_INVALID : MPA_OK;
}

}  // namespace orv::audioenc
