// The Layer II frame coder: records, per-frame working storage and run
// state shared by the filter bank, the psychoacoustic model, the
// allocation and the bit stream writer.
#pragma once

#include <cstdint>

#include "audioenc/audioenc.h"

namespace orv::audioenc {

// Header fields of the frame being coded, in stream order.
struct AudioFrameHeader {
  int32_t id;
  int32_t layer;
  int32_t errorProtection;
  int32_t bitRateIndex;
  int32_t samplingFrequency;
  int32_t padding;
  int32_t privateBit;
  int32_t mode;
  int32_t modeExtension;
  int32_t copyright;
  int32_t original;
  int32_t emphasis;
};
static_assert(sizeof(AudioFrameHeader) == 48);

// One entry of the allocation table in memory.
struct AllocEntry {
  int32_t steps;  // quantisation levels (0 for index 0)
  int32_t bits;   // index 0: allocation field width; else bits per code
  int32_t group;  // 3: three codes per granule; 1: one grouped code
  int32_t quant;  // quantisation class
  int32_t msb;    // 2^(m-1), 2^m >= steps
};
using AllocTable = AllocEntry[32][16];

struct AudioFrameParams {
  AudioFrameHeader* header;
  AllocTable* alloc;
  int32_t actualMode;
  int32_t tableInUse;  // -1: none
  int32_t channels;
  int32_t jsbound;
  int32_t sblimit;
};

enum : int32_t { kModeStereo = 0, kModeJoint = 1, kModeDual = 2, kModeSingle = 3 };

// Channel flag of the streaming interface: how the input's channel count
// differs from the coded frame.
enum : int32_t { kChannelsAsIs = 0, kStereoToMono = 1, kMonoToStereo = 2 };

// The bit writer of the run.
struct AudioBitWriter {
  uint8_t* out;
  uint64_t totalBits;  // never reset within a run
  uint32_t capacity;
  uint32_t byteIndex;
  int freeBits;  // 8 = current byte empty
  bool overflow;

  void Attach(uint8_t* buffer, uint32_t cap) {
    out = buffer;
    capacity = cap;
    byteIndex = 0;
  }
  // The low n bits of value (n <= 32), most significant first: as many at
  // once as the current byte takes; bit by bit once the buffer is full.
  void Put(uint32_t value, int n) {
    while (n > 0) {
      if (byteIndex >= capacity || out == nullptr) {
        PutBit((value >> (n - 1)) & 1u);
        --n;
        continue;
      }
      const int k = n < freeBits ? n : freeBits;
      const uint32_t bits = (value >> (n - k)) & ((1u << k) - 1u);
      if (freeBits == 8) out[byteIndex] = 0;
      out[byteIndex] |= static_cast<uint8_t>(bits << (freeBits - k));
      totalBits += static_cast<uint64_t>(k);
      n -= k;
      freeBits -= k;
      if (freeBits == 0) {
        freeBits = 8;
        ++byteIndex;
      }
    }
  }
  void PutBit(uint32_t bit) {
    if (byteIndex >= capacity || out == nullptr) {
      overflow = true;
    } else {
      if (freeBits == 8) out[byteIndex] = 0;
      out[byteIndex] |= static_cast<uint8_t>(bit << (freeBits - 1));
    }
    ++totalBits;
    if (--freeBits == 0) {
      freeBits = 8;
      ++byteIndex;
    }
  }
};

// Working storage of one encoding run (one per process).
struct FrameWork {
  int32_t pcm[2][1152];
  int32_t sample[2][3][12][32];  // channel, part, block, subband (Q20)
  int32_t joint[3][12][32];
  int32_t scfIndex[2][3][32];
  int32_t jointScfIndex[3][32];
  int32_t largestScale[2][32];
  int32_t scfsi[2][32];
  int32_t allocation[2][32];
  double ratio[2][32];
  uint32_t code[2][3][12][32];
  uint16_t crc;
  int32_t leftoverBits;  // what the allocation left of the budget
  int32_t fillBits;      // the zero bits that completed the frame
};

// Which allocation table a run uses (0..3).
int ChooseAllocTable(int samplingFrequency, int bitRateIndex, int mode);
// Joint-stereo bound of a mode extension (0 when out of range).
int JointBound(int layer, int modeExtension);
// Fills the in-memory table from an allocation-table resource; returns its
// sblimit, 0 when the resource is missing.
int ReadAllocTable(int tableNumber, AllocTable* destination);
// Derives the frame parameters from the header (reads the table when its
// number differs from the one in use).
void SetupFrameParams(AudioFrameParams* params);

// The largest frame of a run, padding slot included: the least output a
// caller must offer per frame.
uint32_t LargestFrameLength(int bitRateIndex, int samplingFrequency);

// Scale-factor index of a subband maximum (Q20).
int ScaleFactorIndex(int32_t maxAbs);
// Scale-factor selection of one subband: rewrites the three indices and
// returns the scfsi.
int SelectScaleFactors(int32_t index[3]);
// Quantised code of one Q20 sample.
uint32_t QuantiseSample(int32_t sample, int scfIndex, const AllocEntry& entry);
// CRC-16 (polynomial 0x8005) over n bits of value.
void CrcUpdate(uint16_t* crc, uint32_t value, int n);

// CRC of a protected frame: the header fields after the protection bit,
// the allocation and the scfsi of the allocated subbands.
uint16_t FrameCrc(const AudioFrameHeader& h, const FrameWork& w, const AllocTable& t, int sblimit,
                  int channels, int bound);

// Writes the frame header, the CRC word when the frame is protected, the
// allocation and the scfsi; both frame paths share it, each with its writer.
template <class Writer>
void PutHeaderAllocationAndScfsi(Writer& bw, const AudioFrameHeader& h, const FrameWork& w,
                                 const AllocTable& t, int sblimit, int channels, int bound) {
  bw.Put(0xFFF, 12);
  bw.Put(1, 1);
  bw.Put(4 - h.layer, 2);
  bw.Put(h.errorProtection ? 0 : 1, 1);
  bw.Put(h.bitRateIndex, 4);
  bw.Put(h.samplingFrequency, 2);
  bw.Put(h.padding, 1);
  bw.Put(h.privateBit, 1);
  bw.Put(h.mode, 2);
  bw.Put(h.modeExtension, 2);
  bw.Put(h.copyright, 1);
  bw.Put(h.original, 1);
  bw.Put(h.emphasis, 2);
  if (h.errorProtection) bw.Put(w.crc, 16);
  for (int sb = 0; sb < sblimit; ++sb)
    for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) bw.Put(w.allocation[ch][sb], t[sb][0].bits);
  for (int sb = 0; sb < sblimit; ++sb)
    for (int ch = 0; ch < channels; ++ch)
      if (w.allocation[ch][sb]) bw.Put(w.scfsi[ch][sb], 2);
}

// The largest magnitude of one subband over the twelve blocks of a part.
inline int32_t SubbandMaxAbs(const int32_t (*s)[32], int sb) {
  int32_t m = 0;
  for (int b = 0; b < 12; ++b) {
    int32_t v = s[b][sb] < 0 ? -s[b][sb] : s[b][sb];
    if (v > m) m = v;
  }
  return m;
}

// The joint samples (the mean of the two channels) and their scale-factor
// indices; subbands at or past sblimit are zero, index 63.
void JoinChannels(FrameWork& w, int sblimit);

// Writes the scale factors the scfsi of each allocated subband sends.
template <class Writer>
void PutScaleFactors(Writer& bw, const FrameWork& w, int sblimit, int channels) {
  for (int sb = 0; sb < sblimit; ++sb)
    for (int ch = 0; ch < channels; ++ch) {
      if (!w.allocation[ch][sb]) continue;
      switch (w.scfsi[ch][sb]) {
        case 0:
          bw.Put(w.scfIndex[ch][0][sb], 6);
          bw.Put(w.scfIndex[ch][1][sb], 6);
          bw.Put(w.scfIndex[ch][2][sb], 6);
          break;
        case 1:
        case 3:
          bw.Put(w.scfIndex[ch][0][sb], 6);
          bw.Put(w.scfIndex[ch][2][sb], 6);
          break;
        default:
          bw.Put(w.scfIndex[ch][0][sb], 6);
          break;
      }
    }
}

// Fills w.code with the quantised samples (zero where nothing is allocated);
// the subbands of a joint frame from `bound` on take the joint samples, in
// channel 0. `quantise(sample, scfIndex, entry)` gives one code.
template <class Quantise>
void QuantiseFrame(FrameWork& w, const AllocTable& t, int sblimit, int channels, int bound, bool jointFrame,
                   Quantise quantise) {
  for (int ch = 0; ch < 2; ++ch)
    for (int part = 0; part < 3; ++part)
      for (int b = 0; b < 12; ++b)
        for (int sb = 0; sb < 32; ++sb) {
          uint32_t code = 0;
          if (ch < channels && sb < sblimit && w.allocation[ch][sb]) {
            if (jointFrame && sb >= bound) {
              if (ch == 0) code = quantise(w.joint[part][b][sb], w.jointScfIndex[part][sb], t[sb][w.allocation[0][sb]]);
            } else {
              code = quantise(w.sample[ch][part][b][sb], w.scfIndex[ch][part][sb], t[sb][w.allocation[ch][sb]]);
            }
          }
          w.code[ch][part][b][sb] = code;
        }
}

// Writes the codes granule by granule: three codes per sample, or one
// grouped code where the class groups them.
template <class Writer>
void PutSamples(Writer& bw, const FrameWork& w, const AllocTable& t, int sblimit, int channels, int bound) {
  for (int part = 0; part < 3; ++part)
    for (int g = 0; g < 4; ++g)
      for (int sb = 0; sb < sblimit; ++sb)
        for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) {
          int a = w.allocation[ch][sb];
          if (!a) continue;
          const AllocEntry& e = t[sb][a];
          uint32_t c0 = w.code[ch][part][3 * g][sb], c1 = w.code[ch][part][3 * g + 1][sb],
                   c2 = w.code[ch][part][3 * g + 2][sb];
          if (e.group == 3) {
            bw.Put(c0, e.bits);
            bw.Put(c1, e.bits);
            bw.Put(c2, e.bits);
          } else {
            bw.Put(c0 + e.steps * (c1 + e.steps * c2), e.bits);
          }
        }
}

}  // namespace orv::audioenc
