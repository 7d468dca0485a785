// What the slice encoder tests build their small pictures with: plane sets
// over plain memory, the tables and bit writer every slice codes with, the
// slice coder set up for a picture, and stored vectors brought into the
// motion arrays the way a second pass brings them (through a vector file
// and LoadStoredVectors).
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "bitstream/vlc_tables.h"
#include "slice/slice.h"
#include "transform/dct.h"
#include "transform/scan.h"
#include "twopass/twopass.h"
#include "win32/win32.h"

namespace venc {

// A plane set of width x height luma samples over mem: Y, Cb and Cr back
// to back, every sample fill.
inline void MakePlanes(PlaneSet& set, std::vector<uint8_t>& mem, int width, int height, uint8_t fill = 0) {
  const DWORD ySize = DWORD(width * height), cSize = ySize / 4;
  mem.assign(ySize + 2 * cSize, fill);
  set.plane[0] = {nullptr, ySize, DWORD(width), DWORD(height), mem.data()};
  set.plane[1] = {nullptr, cSize, DWORD(width / 2), DWORD(height / 2), mem.data() + ySize};
  set.plane[2] = {nullptr, cSize, DWORD(width / 2), DWORD(height / 2), mem.data() + ySize + cSize};
}

// The tables a slice codes with (the default matrices), a bit writer over
// a stream buffer, the sequence settings and the intra reference of 128s;
// alternate scan off and the exact transform pair.
struct SliceTables {
  std::vector<uint8_t> stream = std::vector<uint8_t>(1 << 16);
  BitWriter writer;
  StreamSettings settings;
  QuantiserTables quant;
  VlcTables tables;
  int16_t intraReference[384];

  SliceTables() {
    for (auto& v : intraReference) v = 128;
    EXPECT_EQ(LoadVlcTables(tables, nullptr), 0);
    EXPECT_EQ(LoadBinResource(quant.intraReciprocal, "FINTQTBL", nullptr), 0);
    EXPECT_EQ(LoadBinResource(quant.nonIntraReciprocal, "FNONQTBL", nullptr), 0);
    for (int k = 0; k < 64; ++k) {
      quant.intraMatrix[k] = kDefaultIntraMatrix[kZigzagScan[k]];
      quant.nonIntraMatrix[k] = kBuiltinNonIntraMatrix[kZigzagScan[k]];
    }
    SetBitWriterOutput(writer, stream.data(), stream.size());
    ResetBitWriter(writer);
    g_alternateScan = 0;
    SelectTransformPair(0);
  }

  // g_slice anew for a picture of cols x rows macroblocks coded from
  // current into reconstruction with these tables, each slice at the
  // quantiser the function given returns. The caller sets the rest
  // (references, motion arrays, picture type) and the slice position.
  SliceCoder& ResetSliceCoder(int cols, int rows, const PlaneSet* current, PlaneSet* reconstruction,
                              MacroblockBlocks* blocks, MacroblockBlocks* sliceRecon, int32_t* records,
                              int32_t (*sliceQuantiser)(int32_t, int32_t)) {
    SliceCoder& s = g_slice;
    s = SliceCoder{};
    s.mbColumns = cols;
    s.mbRows = rows;
    s.macroblocks = cols * rows;
    s.current = current;
    s.reconstruction = reconstruction;
    s.pictureBlocks = blocks;
    s.sliceRecon = sliceRecon;
    s.fieldRecords = records;
    s.intraReference = intraReference;
    s.settings = &settings;
    s.ctx.writer = &writer;
    s.ctx.tables = &tables;
    s.ctx.quant = &quant;
    s.rate.sliceQuantiser = sliceQuantiser;
    return s;
  }
};

// One VecRecord per macroblock of a cols x rows picture into the sixteen
// motion arrays as a second pass loads them: written to a vector file and
// read back by LoadStoredVectors for a picture of the type, f_codes and
// family given (which keeps the words of that family and type and drops a
// record that reaches outside the picture or its f_code's range).
inline void LoadThroughVectorFile(const std::vector<VecRecord>& records, int32_t* const* arrays, int cols, int rows,
                                  DWORD pictureCodingType, DWORD forwardFCode, DWORD backwardFCode, bool field) {
  ASSERT_EQ(records.size(), size_t(cols) * rows);
  char name[] = "/tmp/orv_slice_vecXXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  const size_t bytes = records.size() * sizeof(VecRecord);
  ASSERT_EQ(write(fd, records.data(), bytes), ssize_t(bytes));
  close(fd);

  TwoPassParams p;
  p.mbColumns = DWORD(cols);
  p.mbRows = DWORD(rows);
  p.macroblocks = DWORD(cols * rows);
  p.lumaWidth = DWORD(16 * cols);
  p.lumaHeight = DWORD(16 * rows);
  p.fieldFamily = field;
  TwoPassState s;
  s.storedMotion = true;
  std::vector<BYTE> buffer(bytes);
  TwoPassFiles& f = s.files;
  f.vec = CreateFileA(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  f.vecBuffer = buffer.data();

  LoadStoredVectors(s, p, arrays, pictureCodingType, forwardFCode, backwardFCode);
  EXPECT_TRUE(f.storedVectorsLoaded);

  CloseHandle(f.vec);
  unlink(name);
}

}  // namespace venc
