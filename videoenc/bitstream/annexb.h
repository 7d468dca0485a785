// Code tables of the coefficient and DC-size writers, generated at build
// time from the transcribed Annex B data (data/annexb_codes.txt).
#pragma once

#include <cstddef>
#include <cstdint>

namespace venc {

struct AnnexBCode {
  int16_t run;     // run, or the table key for tables without runs
  int16_t level;   // level (coefficient tables), 0 elsewhere
  uint16_t code;   // right-aligned, without sign bit
  uint8_t length;
};

// Coefficient tables without the special entries: table zero (B.14) with
// run 0 level 1 in its "11" form, and table one (B.15).
extern const AnnexBCode kTableZeroCodes[];
extern const size_t kTableZeroCount;
extern const AnnexBCode kTableOneCodes[];
extern const size_t kTableOneCount;
// end_of_block and escape of each table.
extern const AnnexBCode kTableZeroEob, kTableOneEob, kEscapeCode;

// dct_dc_size codes by size 0..11 (B.12 luminance, B.13 chrominance).
extern const AnnexBCode kDcSizeLuma[12];
extern const AnnexBCode kDcSizeChroma[12];

// FNV-1a of the transcribed data file, as the generator read it.
extern const uint32_t kAnnexBDataChecksum;

}  // namespace venc
