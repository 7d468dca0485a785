// Variable-length code tables of ISO/IEC 11172-2 and 13818-2, held as
// lookup tables indexed by the next bits of the stream.
#pragma once

#include <cstdint>

namespace vdec {

struct VlcEntry {
  int16_t value;
  int8_t length;  // 0: no code starts with these bits
};

// One lookup of `bits` bits.
struct VlcTable {
  int bits;
  const VlcEntry* entries;
};

// Coefficient tables: two levels, each indexed by a code and the sign bit
// that follows it: the first by 11 bits, the second (for codes that start
// with seven zeros) by the low 10 of 17 bits.
struct DctEntry {
  uint8_t run;      // kEob, kEscape, kNoCode or the run
  uint8_t taken;    // bits of a run/level code with its sign, of an end of block or escape; 0: no code
  uint8_t level;    // magnitude (at most 40)
  int8_t negative;  // -1 for a negative level, else 0
};
constexpr uint8_t kEob = 64;
constexpr uint8_t kEscape = 65;
constexpr uint8_t kNoCode = 66;  // with taken 0: every run/level code has a run below kEob

struct DctTable {
  DctEntry first[2048];
  DctEntry second[1024];
};

// Every lookup table, expanded from the code lists once, when the library
// is loaded.
struct CodeTables {
  VlcEntry addressIncrement[1 << 11];
  VlcEntry typeI[1 << 6], typeP[1 << 6], typeB[1 << 6];
  VlcEntry codedBlockPattern[1 << 9];
  VlcEntry motionCode[1 << 11];
  VlcEntry dcLuma[1 << 10], dcChroma[1 << 10];
  DctTable coefficients[2];
  CodeTables();
};
extern const CodeTables gCodeTables;

// 11 bits; value 100 escape, 101 stuffing.
inline VlcTable AddressIncrementTable() { return {11, gCodeTables.addressIncrement}; }
// 6 bits.
inline VlcTable MacroblockTypeTable(int pictureType) {
  return {6, pictureType == 2 ? gCodeTables.typeP : pictureType == 3 ? gCodeTables.typeB : gCodeTables.typeI};
}
inline VlcTable CodedBlockPatternTable() { return {9, gCodeTables.codedBlockPattern}; }
// 11 bits, signed value.
inline VlcTable MotionCodeTable() { return {11, gCodeTables.motionCode}; }
inline VlcTable DcSizeTable(bool chroma) { return {10, chroma ? gCodeTables.dcChroma : gCodeTables.dcLuma}; }
// 0: table zero, 1: table one.
inline const DctTable& CoefficientTable(int which) { return gCodeTables.coefficients[which ? 1 : 0]; }

// Scans in the decoder's transposed order (index 8u + v).
extern const uint8_t kZigzagScan[64];
extern const uint8_t kAlternateScan[64];
extern const uint8_t kDefaultIntraMatrix[64];  // transposed order
extern const uint8_t kNonLinearQuantiserScale[32];

}  // namespace vdec
