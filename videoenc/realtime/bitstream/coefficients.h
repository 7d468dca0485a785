// Table-driven coefficient coding of the real-time encoder: quantised
// blocks into the MPEG-2 block syntax eight scan positions at a time.
//
// The zero mask of a group of eight levels (bit i set when level i is 0)
// selects one of 296 handlers, which writes a (run, level) code for every
// non-zero level of its positions, carrying the zero run in and out:
//   0..255    the mask itself: all eight positions (255 only adds 8)
//   256..263  (mask & 15) >> 1: positions 1..3, the run counted from 1
//   264..279  mask & 15: positions 0..3
//   280..295  mask >> 4: positions 4..7
// Intra blocks code with DCT coefficient table one and end with 0110,
// non-intra blocks with table zero and end with 10. Pairs the tables lack, runs above 31 and
// levels beyond 64 go out as the 24-bit escape (000001, run in 6 bits,
// level in 12-bit two's complement). All bits go through the encoder's bit
// writer, taken over by each coding routine for its duration.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bitstream/vlc_codes.h"
#include "bitstream/bitwriter.h"

namespace rtvenc {

// One entry of a code table: the VLC with its sign bit (or the escape
// sequence), right-aligned, and its length.
struct CoefficientCode {
  uint32_t code;
  uint16_t length;
  uint16_t zero;
};
static_assert(sizeof(CoefficientCode) == 8);

// [sign: 0 positive, 1 negative][run 0..31][|level| - 1, 0..63]: 32768 bytes.
struct CoefficientCodeTable {
  CoefficientCode entry[2][32][64];
};
const CoefficientCodeTable& IntraCoefficientCodeTable();  // DCT coefficient table one
const CoefficientCodeTable& InterCoefficientCodeTable();  // table zero (11s for run 0, level 1)

// A handler: the group's eight levels, its zero mask and the incoming zero
// run; writes the codes and returns the outgoing run.
typedef uint32_t (*CoefficientGroupHandler)(const int16_t* levels, uint32_t mask, uint32_t run,
                                            venc::BitWriter& writer);
inline constexpr int kCoefficientHandlerCount = 296;
inline constexpr uint32_t kFirstGroupTail = 256;  // + ((mask & 15) >> 1): positions 1..3
inline constexpr uint32_t kLowNibble = 264;       // + (mask & 15): positions 0..3
inline constexpr uint32_t kHighNibble = 280;      // + (mask >> 4): positions 4..7
inline constexpr uint32_t kAllZero = 255;

const CoefficientGroupHandler* IntraCoefficientHandlers();
const CoefficientGroupHandler* InterCoefficientHandlers();

// Zero mask of eight levels.
inline uint32_t ZeroMask(const int16_t* levels) {
  uint32_t mask = 0;
  for (int i = 0; i < 8; ++i) mask |= uint32_t(levels[i] == 0) << i;
  return mask;
}

// Predictors of the intra DC: Y, Cb, Cr; 128 at every slice start and
// after every non-intra or skipped macroblock.
inline constexpr int32_t kDcPredictorReset = 128;

// Appends the low n bits of v (n = 1..48) after the held bits; a full
// accumulator goes out as one 64-bit word.
inline void AppendBits(venc::BitWriter& w, uint32_t n, uint64_t v) {
  const uint32_t total = w.fill + n;
  if (total < 64) {
    w.accumulator |= v << (64 - total);
    w.fill = total;
    return;
  }
  const uint32_t rest = total - 64;
  const uint64_t full = w.accumulator | (v >> rest);
  if (w.limit - w.output >= 8) {
    // Room for the word: stored most significant byte first.
    const uint64_t bytes = __builtin_bswap64(full);
    std::memcpy(w.output, &bytes, 8);
    w.output += 8;
    w.byteCount += 8;
  } else {
    venc::StoreFullAccumulator(w, full);
  }
  w.fill = rest;
  w.accumulator = rest == 0 ? 0 : v << (64 - rest);
}

// Significant bits of a DC differential's magnitude, by magnitude.
struct DcSizeTable {
  uint8_t size[2048];
  constexpr DcSizeTable() : size{} {
    for (int m = 1; m < 2048; ++m) size[m] = uint8_t(size[m / 2] + 1);
  }
};
inline constexpr DcSizeTable kDcSizes;

// Intra blocks, as the intra quantisers drive them: the DC differential of
// component cc (0 luma, 1 Cb, 2 Cr) against its predictor, which becomes
// dcq; the first group's positions 1..7; each later group; the end of block.
inline void PutIntraDc(venc::BitWriter& w, int32_t* dcPredictor, int cc, int32_t dcq) {
  const int32_t diff = dcq - dcPredictor[cc];
  dcPredictor[cc] = dcq;
  const uint32_t magnitude = uint32_t(std::abs(diff));
  const uint32_t size = magnitude < 2048 ? kDcSizes.size[magnitude] : 11;
  const venc::VlcCode& code = (cc == 0 ? venc::kDcSizeLuma : venc::kDcSizeChroma)[size];
  const uint32_t bits = uint32_t(diff >= 0 ? diff : diff + (1 << size) - 1) & ((1u << size) - 1);
  AppendBits(w, code.length + size, (uint64_t(code.code) << size) | bits);
}
inline uint32_t PutIntraFirstGroup(venc::BitWriter& w, const int16_t* levels, uint32_t mask) {
  const CoefficientGroupHandler* h = IntraCoefficientHandlers();
  const uint32_t run = h[kFirstGroupTail + ((mask & 15) >> 1)](levels, mask, 0, w);
  return h[kHighNibble + (mask >> 4)](levels, mask, run, w);
}
inline void PutIntraEndOfBlock(venc::BitWriter& w) {
  AppendBits(w, venc::kTableOneEob.length, venc::kTableOneEob.code);
}

// Non-intra macroblock: blocks b = 0..5 (Y0..Y3, Cb, Cr) with
// groupCount[b] groups of levels[b] each (0: the block is not coded); then
// all three DC predictors return to 128.
void CodeInterBlocks(venc::BitWriter& w, const int16_t (*levels)[64], const int32_t* groupCount,
                     int32_t* dcPredictor);

}  // namespace rtvenc
