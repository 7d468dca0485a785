// The encoder's tables of type "BIN": variable-length code tables
// (BinVlcTable: N, N 16-bit lengths with 0xFFFF for no code, N 16-bit codes)
// and quantiser reciprocal tables (BinQuantTable: 32 rows x 64 16-bit values).
#pragma once

#include <cstddef>
#include <cstdint>

#include "win32/types.h"

namespace venc {

struct VlcTableDescriptor {
  int16_t count = 0;
  const int16_t* lengths = nullptr;  // negative: no code
  const uint16_t* codes = nullptr;   // right-aligned in the low `length` bits
};

// The seventeen code tables that LoadVlcTables maps, in loading order.
struct VlcTables {
  VlcTableDescriptor cbp;            // CBPEHUFF
  VlcTableDescriptor dcLuma;         // DCLUMEHU
  VlcTableDescriptor dcChroma;       // DCCHROME
  VlcTableDescriptor intraType;      // INTRAEHU
  VlcTableDescriptor predictedType;  // PREDICTE
  VlcTableDescriptor interpolType;   // INTERPOL
  VlcTableDescriptor mba;            // MBAEHUFF
  VlcTableDescriptor mvd;            // MVDEHUFF
  VlcTableDescriptor tbl1;           // TBL1EHUFF
  VlcTableDescriptor tbl2;           // TBL2EHUFF
  VlcTableDescriptor mdl[7];         // MDL2EHUFF .. MDL8EHUFF
  bool loaded = false;
};

inline constexpr int kVlcTableCount = 17;
inline constexpr int kBinTableCount = 25;
inline constexpr size_t kQuantTableBytes = 4096;

// Names of the VLC resources in loading order, then the eight reciprocal tables.
extern const char* const kVlcResourceNames[kVlcTableCount];
extern const char* const kQuantResourceNames[8];

// Maps the seventeen VLC resources of `module` into `tables`: 0, or 4 when a
// resource is missing (nothing stays loaded then).
int LoadVlcTables(VlcTables& tables, HMODULE module);
void FreeVlcTables(VlcTables& tables);

// Computes a reciprocal table (rows 1..31; row 0 untouched) from a matrix in
// raster order for the scan given: 0, or -1 when a value was clamped.
int BuildQuantTable(uint16_t dest[32][64], const uint16_t matrix[64], int alternateScan);

// Copies the 4096 bytes of the reciprocal resource `name` of `module` into
// dest: 0, or -1 when it is missing (dest unchanged).
int LoadBinResource(void* dest, const char* name, HMODULE module);

// The module whose "BIN" resources the tables are: the one the library's
// entry routine sets, else the module that holds this code. LoadVlcTables
// and LoadBinResource read it when given a null module.
void SetVencResourceModule(HMODULE module);
HMODULE VencResourceModule();

// Raw access to a "BIN" resource of the module (null: VencResourceModule())
// through FindResource / LoadResource / LockResource: data and size, or null.
const uint8_t* FindBinResourceData(HMODULE module, const char* name, size_t* size);

// Registers the 25 tables of this build as "BIN" resources of the module
// that holds this code. Runs when the module loads; a test that removed a
// resource (OrvRemoveResource) calls it again to restore them all.
void RegisterVencResources();

// Test hook: removes one table from the resources of this code's module
// (hidden = true), or restores the tables (hidden = false).
void HideBinResourceForTest(const char* name, bool hidden);

// The tables as compiled into this build (generated at build time).
struct BinResourceBlob {
  const char* name;
  const uint8_t* data;
  size_t size;
};
const BinResourceBlob* BuiltinBinResources(size_t* count);

// The code tables as compiled into this build, mapped once; for writers that
// run without a begun sequence (the skipped picture).
const VlcTables& BuiltinVlcTables();


}  // namespace venc
