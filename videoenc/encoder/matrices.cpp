// The quantiser matrices of the MPEG-2 coder: each side held in the scan
// order in effect and in zigzag order, with its reciprocal table (the
// library's built-in table for the built-in matrices, else computed).
#include <cstring>

#include "bitstream/quantise.h"
#include "bitstream/vlc_tables.h"
#include "encoder/coding_stage.h"
#include "encoder/handle_lock.h"
#include "encoder/matrices.h"
#include "encoder/params.h"

namespace venc {

namespace {

bool Equal(const WORD* a, const WORD* b) { return std::memcmp(a, b, 64 * sizeof(WORD)) == 0; }

// Installs a matrix (raster order) on one side with its reciprocal table.
// builtInTable: the name of the side's resource table when the matrix is the
// built-in one, else null (the table is computed).
bool InstallMatrix(const WORD* matrix, DWORD intra, const char* builtInTable) {
  QuantState& q = g.quant;
  const uint8_t* scan = ScanInEffect();
  WORD* inScan = intra ? q.intraScan : q.nonIntraScan;
  WORD* inZigzag = intra ? q.intraZigzag : q.nonIntraZigzag;
  WORD* reciprocal = intra ? q.intraReciprocal : q.nonIntraReciprocal;
  if (builtInTable) {
    if (LoadBinResource(reciprocal, builtInTable, VencResourceModule()) != 0) return false;
  } else {
    BuildQuantTable(reinterpret_cast<uint16_t(*)[64]>(reciprocal), matrix,
                    static_cast<int>(g.params.alternateScan));
  }
  for (int i = 0; i < 64; ++i) {
    inScan[i] = matrix[scan[i]];
    inZigzag[i] = matrix[kZigzagScan[i]];
  }
  return true;
}

const char* BuiltInTableName(DWORD intra) {
  const bool alt = g.params.alternateScan != 0;
  if (intra) return alt ? "FINTQTBLALT" : "FINTQTBL";
  return alt ? "FNONQTBLALT" : "FNONQTBL";
}

}  // namespace

// The intra matrix and its reciprocal table are held in the scan order in
// effect: when an apply changes the scan, they follow it.
void FollowScanChange() {
  WORD raster[64];
  for (int i = 0; i < 64; ++i) raster[kZigzagScan[i]] = g.quant.intraZigzag[i];
  const bool builtIn = Equal(raster, kDefaultIntraMatrix);
  if (!InstallMatrix(raster, 1, builtIn ? BuiltInTableName(1) : nullptr))
    InstallMatrix(raster, 1, nullptr);
}


DWORD StoreQuantMatrix(HANDLE handle, const WORD* matrix, DWORD intra) {
  HandleLock lock(handle);
  if (!lock.ok()) return VENC_NOT_OPEN;
  QuantState& q = g.quant;
  if (intra) {
    const bool isDefault = Equal(matrix, kDefaultIntraMatrix);
    q.loadIntra = isDefault ? 0 : 1;
    // A missing built-in table leaves the computed one: same values.
    if (!InstallMatrix(matrix, 1, isDefault ? BuiltInTableName(1) : nullptr))
      InstallMatrix(matrix, 1, nullptr);
    q.intraSet = 1;
  } else {
    q.loadNonIntra = Equal(matrix, kFlatMatrix) ? 0 : 1;
    const bool isBuiltIn = Equal(matrix, kBuiltinNonIntraMatrix);
    if (!InstallMatrix(matrix, 0, isBuiltIn ? BuiltInTableName(0) : nullptr))
      InstallMatrix(matrix, 0, nullptr);
    q.nonIntraSet = 1;
  }
  return VENC_OK;
}

DWORD FetchQuantMatrix(HANDLE handle, WORD* matrix, DWORD intra) {
  return FetchScanOrderMatrix(handle, matrix, intra);
}

bool InstallBuiltInMatrix(DWORD intra) {
  return InstallMatrix(intra ? kDefaultIntraMatrix : kBuiltinNonIntraMatrix, intra,
                       BuiltInTableName(intra));
}

}  // namespace venc
