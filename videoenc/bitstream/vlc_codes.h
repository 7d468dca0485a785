// Variable-length code tables of the coefficient and DC-size writers,
// generated at build time from the codes transcribed from the MPEG-2 video
// standard (data/vlc_codes.txt).
#pragma once

#include <cstddef>
#include <cstdint>

namespace venc {

struct VlcCode {
  int16_t run;     // run, or the table key for tables without runs
  int16_t level;   // level (coefficient tables), 0 elsewhere
  uint16_t code;   // right-aligned, without sign bit
  uint8_t length;
};

// Coefficient tables without the special entries: DCT coefficient table zero
// with run 0 level 1 in its "11" form, and table one.
extern const VlcCode kTableZeroCodes[];
extern const size_t kTableZeroCount;
extern const VlcCode kTableOneCodes[];
extern const size_t kTableOneCount;
// end_of_block and escape of each table.
extern const VlcCode kTableZeroEob, kTableOneEob, kEscapeCode;

// dct_dc_size codes by size 0..11 (luminance, chrominance).
extern const VlcCode kDcSizeLuma[12];
extern const VlcCode kDcSizeChroma[12];

// FNV-1a of the transcribed data file, as the generator read it.
extern const uint32_t kVlcCodesDataChecksum;

}  // namespace venc
