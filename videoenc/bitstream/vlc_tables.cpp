/*
 * Publishes the compiled-in tables as "BIN" resources and maps or copies them back through the
 * Win32 resource calls. A static object registers the blobs when the module loads and removes them
 * when it unloads. Lookups then go through FindBinResourceData, which feeds both the mapping of
 * code tables and the copying of reciprocal tables. Mapped descriptors point straight into the
 * resource bytes and own nothing. BuiltinVlcTables bypasses the resources, and BuildQuantTable
 * computes reciprocals for a matrix the caller supplies.
 */
#include "bitstream/vlc_tables.h"

#include <cstring>

#include "transform/scan.h"
#include "win32/modules.h"

namespace venc {

const char* const kVlcResourceNames[kVlcTableCount] = {
    "CBPEHUFF", "DCLUMEHU", "DCCHROME", "INTRAEHU", "PREDICTE", "INTERPOL",
    "MBAEHUFF", "MVDEHUFF", "TBL1EHUFF", "TBL2EHUFF", "MDL2EHUFF", "MDL3EHUFF",
    "MDL4EHUFF", "MDL5EHUFF", "MDL6EHUFF", "MDL7EHUFF", "MDL8EHUFF"};

const char* const kQuantResourceNames[8] = {"FINTQTBL", "FINTQTBLALT", "FNONQTBL", "FNONQTBLALT",
                                            "INTQTBL",  "INTQTBLALT",  "NONQTBL",  "NONQTBLALT"};

namespace {

VlcTableDescriptor* DescriptorSlot(VlcTables& t, int i) {
  // The order must match kVlcResourceNames, since one index selects both name and slot. Indices
  // 10..16 go to mdl[0..6].
  VlcTableDescriptor* fixed[10] = {&t.cbp, &t.dcLuma, &t.dcChroma, &t.intraType, &t.predictedType,
                                   &t.interpolType, &t.mba, &t.mvd, &t.tbl1, &t.tbl2};
  return i < 10 ? fixed[i] : &t.mdl[i - 10];
}

// An address inside this module: registrations are keyed by it.
const void* Anchor() { return reinterpret_cast<const void*>(&RegisterVencResources); }

struct Registration {
  Registration() { RegisterVencResources(); }
  ~Registration() { OrvUnregisterResources(Anchor()); }
} g_registration;

}  // namespace

void RegisterVencResources() {
  // Clearing the old registrations first lets this run again to restore a removed table.
  OrvUnregisterResources(Anchor());
  size_t n = 0;
  const BinResourceBlob* blobs = BuiltinBinResources(&n);
  for (size_t i = 0; i < n; ++i)
    OrvRegisterResource(Anchor(), "BIN", blobs[i].name, blobs[i].data, static_cast<DWORD>(blobs[i].size));
}

namespace {
HMODULE g_resourceModule = nullptr;
}  // namespace

void SetVencResourceModule(HMODULE module) { g_resourceModule = module; }

HMODULE VencResourceModule() {
  // A module set by the caller takes precedence for lookups, but registration still goes to the
  // module holding this code.
  return g_resourceModule != nullptr ? g_resourceModule : OrvModuleFromAddress(Anchor());
}

void HideBinResourceForTest(const char* name, bool hidden) {
  if (hidden) OrvRemoveResource(OrvModuleFromAddress(Anchor()), "BIN", name);
  else RegisterVencResources();
}

const uint8_t* FindBinResourceData(HMODULE module, const char* name, size_t* size) {
  if (module == nullptr) module = VencResourceModule();
  HRSRC info = FindResourceA(module, name, "BIN");
  if (info == nullptr) return nullptr;
  HGLOBAL handle = LoadResource(module, info);
  if (handle == nullptr) return nullptr;
  const void* data = LockResource(handle);
  if (data == nullptr) return nullptr;
  // On failure size is left unwritten. The pointer returned refers to the resource itself, so the
  // caller must not free it.
  if (size) *size = SizeofResource(module, info);
  return static_cast<const uint8_t*>(data);
}

int LoadVlcTables(VlcTables& tables, HMODULE module) {
  // Mapping into a separate object keeps a half-filled set from reaching the caller. A failure
  // also resets tables that were loaded before.
  VlcTables fresh;
  for (int i = 0; i < kVlcTableCount; ++i) {
    size_t size = 0;
    const uint8_t* data = FindBinResourceData(module, kVlcResourceNames[i], &size);
    if (data == nullptr || size < 2) {
      FreeVlcTables(tables);
      return 4;
    }
    uint16_t n = static_cast<uint16_t>(data[0] | (data[1] << 8));
    // The count must fit the signed 16-bit field, and the resource must hold all lengths and
    // codes: n = 70 needs 282 bytes.
    if (n == 0 || n > 0x7FFF || size < 2u + 4u * n) {
      FreeVlcTables(tables);
      return 4;
    }
    VlcTableDescriptor* d = DescriptorSlot(fresh, i);
    d->count = static_cast<int16_t>(n);
    d->lengths = reinterpret_cast<const int16_t*>(data + 2);
    // Codes start after the count and n lengths, at byte 142 for n = 70.
    d->codes = reinterpret_cast<const uint16_t*>(data + 2 + 2 * n);
  }
  fresh.loaded = true;
  tables = fresh;
  return 0;
}

void FreeVlcTables(VlcTables& tables) { tables = VlcTables{}; }

const VlcTables& BuiltinVlcTables() {
  // The static is initialised once, on the first call, so removed resources or another module do
  // not affect it.
  static const VlcTables tables = [] {
    VlcTables t;
    size_t n = 0;
    const BinResourceBlob* blobs = BuiltinBinResources(&n);
    for (int i = 0; i < kVlcTableCount; ++i)
      for (size_t j = 0; j < n; ++j)
        if (std::strcmp(blobs[j].name, kVlcResourceNames[i]) == 0) {
          const uint8_t* data = blobs[j].data;
          uint16_t count = static_cast<uint16_t>(data[0] | (data[1] << 8));
          VlcTableDescriptor* d = DescriptorSlot(t, i);
          d->count = static_cast<int16_t>(count);
          d->lengths = reinterpret_cast<const int16_t*>(data + 2);
          d->codes = reinterpret_cast<const uint16_t*>(data + 2 + 2 * count);
        }
    t.loaded = true;
    return t;
  }();
  return tables;
}

int BuildQuantTable(uint16_t dest[32][64], const uint16_t matrix[64], int alternateScan) {
  const uint8_t* scan = ScanOrder(alternateScan);
  int result = 0;
  for (int c = 1; c < 32; ++c) {
    for (int k = 0; k < 64; ++k) {
      // Weights are fetched in scan order: scale 1 with weight 16 gives d = 16 and a reciprocal of
      // 4096.
      int32_t d = kNonLinearQuantiserScale[c] * static_cast<int32_t>(matrix[scan[k]]);
      bool clamped = false;
      int32_t v;
      if (d == 0) {
        // A zero matrix entry has no reciprocal: the largest one stands for it.
        v = 32767;
        clamped = true;
      } else {
        v = QuantReciprocal(d, &clamped);
      }
      // The flag sticks, but the remaining values are still computed.
      if (clamped) result = -1;
      dest[c][k] = static_cast<uint16_t>(static_cast<int16_t>(v));
    }
  }
  return result;
}

int LoadBinResource(void* dest, const char* name, HMODULE module) {
  size_t size = 0;
  const uint8_t* data = FindBinResourceData(module, name, &size);
  // A shorter resource is refused before dest is touched; of a longer one, the first 4096 bytes
  // are copied.
  if (data == nullptr || size < kQuantTableBytes) return -1;
  std::memcpy(dest, data, kQuantTableBytes);
  return 0;
}

}  // namespace venc
