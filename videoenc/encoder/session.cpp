/*
 * Sets up and tears down what a sequence needs in the global encoder state. Preparing checks the
 * formats and the handle, derives the geometry, allocates the buffers sized from it, installs
 * missing quantiser matrices and finally starts a two-pass run if one is selected. A failure on
 * the way undoes the steps already taken. Releasing ends the pass first, then frees the buffers.
 * The VLC tables are shared through a use count, which each successful preparation raises by one
 * and each completed release lowers.
 */
#include "encoder/session.h"

#include <cstring>
#include <utility>

#include "encoder/input_adapter.h"
#include "encoder/matrices.h"
#include "encoder/params.h"
#include "encoder/rate_adapter.h"
#include "encoder/twopass_adapter.h"
#include "bitstream/vlc_tables.h"
#include "motion/motion.h"

namespace venc {

namespace {

// The pre-filter's rows on the threads of the motion search, which are idle
// while a frame comes in.
void RunOnMotionThreads(void*, uint32_t rows, input::RowRunner::Work work, const void* context) {
  RunRowsOnMotionThreads(rows, work, context);
}

void InitEncoderState(const BITMAPINFOHEADER* out) {
  Geometry& geo = g.geometry;
  const DWORD width = static_cast<DWORD>(out->biWidth);
  const DWORD height = static_cast<DWORD>(out->biHeight);
  geo.mbColumns = (width + 15) / 16;
  // Without progressive coding the height is rounded up to 32 lines, which keeps the row count
  // even: 240 lines give 16 rows, against 15 when progressive.
  geo.mbRows = g.params.progressive ? (height + 15) / 16 : (height + 31) / 32 * 2;
  geo.macroblocks = geo.mbColumns * geo.mbRows;
  geo.lumaWidth = 16 * geo.mbColumns;
  geo.lumaHeight = 16 * geo.mbRows;
  geo.lumaHeight32 = RoundUp(geo.lumaHeight, 32);
  SetPlaneGeometry(g.currentInput);
  SetPlaneGeometry(g.referenceA);
  SetPlaneGeometry(g.referenceB);
  SetPlaneGeometry(g.bReconstruction);
  SelectMotionSearch(g.params.fieldPrediction, g.params.coarseGrid);

  g.seq.gopHeaderCounter = 0;
  if (g.params.intraSetup) {
    g.quant.loadIntra = 0;
    g.quant.loadNonIntra = 0;
  }
  g.params.quantState = 1;
  // Stays in effect for the intra setup; otherwise ComputeVbvSize replaces it.
  g.vbvSize = kInitialVbvSize;
  if (g.params.intraSetup) {
    g.params.quantState = 8;
    g.params.quantValue = 8;
  } else {
    ComputeVbvSize();
  }
}

// Frees everything a sequence allocated; safe on a partly prepared one.
void FreeSessionBuffers() {
  if (g.fieldRecords.handle) FreeLocked(g.fieldRecords);
  FreeFrameStore();
  FreeConversionBuffers();
  FreePlaneSet(g.currentInput);
  FreePlaneSet(g.referenceA);
  FreePlaneSet(g.referenceB);
  FreeMotionArrays();
  // These only point at plane sets held in g, so they are cleared rather than freed.
  g.forward = g.backward = g.reconstruction = g.current = nullptr;
}

// The last user frees the tables; the test for zero keeps the count from wrapping.
void DropVlcUse() {
  if (g.vlcUsers > 0 && --g.vlcUsers == 0) FreeVlcTables(g_vlcTables);
}

}  // namespace

void SetPlaneGeometry(PlaneSet& set) {
  SetPlaneGeometry(set, g.geometry.mbColumns, g.geometry.mbRows);
}

void SwapFrameStoreEntries(DWORD a, DWORD b) { std::swap(g.frameStore[a], g.frameStore[b]); }

DWORD PrepareEncodeSession(HANDLE handle, BITMAPINFOHEADER* const* formats) {
  InitRateControl();
  g_input.rows = {RunOnMotionThreads, nullptr};
  for (WORD& v : g.intraReference) v = 128;
  if (g.vlcUsers == 0 && LoadVlcTables(g_vlcTables, VencResourceModule()) != 0)
    return VENC_NO_MEMORY;
  // Counted only after a successful load. From here on every failing return must call DropVlcUse.
  g.vlcUsers += 1;

  DWORD result = CheckVideoFormats(formats[0], formats[1]);
  // The buffers are sized from the output: it must be a picture this
  // encoder can code (the checks of the parameters leave it to the caller).
  const BITMAPINFOHEADER* out = formats[1];
  // The comparison is signed, so a negative height is refused here, before InitEncoderState casts
  // it to an unsigned value. It overrides even a good result of CheckVideoFormats.
  if (out->biWidth < 16 || out->biWidth > 720 || out->biHeight < 16 || out->biHeight > 576)
    result = VENC_BAD_PARAM;
  if (result != VENC_OK) {
    DropVlcUse();
    return result;
  }
  if (!GlobalLock(handle)) {
    DropVlcUse();
    return VENC_NOT_OPEN;
  }
  if (!g.paramsApplied) {
    GlobalUnlock(handle);
    DropVlcUse();
    return VENC_NO_PARAMS;
  }
  // Must precede the allocations: the field records and plane sets take their sizes from this
  // geometry.
  InitEncoderState(formats[1]);

  // The allocators report only success or failure, so any failure below ends as this code.
  result = VENC_NO_MEMORY;
  // Eight bytes per macroblock: 720 x 576 has 45 x 36 = 1,620 macroblocks, so 12,960 bytes. The
  // chain stops at the first failure.
  bool ok = AllocLocked(g.fieldRecords, SIZE_T{g.geometry.macroblocks} * 8, false) &&
            AllocFrameStore() && AllocConversionBuffers(formats[0], formats[1]) &&
            AllocPlaneSet(g.currentInput);
  // A matrix already marked as set is kept; the built-in one fills in only where the mark is
  // missing.
  if (ok && !g.quant.intraSet) {
    ok = InstallBuiltInMatrix(1);
    if (!g.params.intraSetup) g.quant.loadIntra = 0;
  }
  if (ok && !g.quant.nonIntraSet) {
    ok = InstallBuiltInMatrix(0);
    if (!g.params.intraSetup) g.quant.loadNonIntra = 1;
  }
  if (ok) {
    if (!g.params.intraSetup) {
      FreePlaneSet(g.currentInput);  // aimed at a FrameStore entry per picture
      // The set keeps its geometry while owning no memory.
      SetPlaneGeometry(g.currentInput);
    }
    ok = AllocPlaneSet(g.referenceA);
    if (ok && !g.params.intraSetup) {
      ok = AllocPlaneSet(g.referenceB) && AllocMotionArrays();
      g.forward = &g.referenceB;
      g.backward = &g.referenceA;
      g.reconstruction = &g.bReconstruction;
    } else if (ok) {
      // Intra-only: every I picture reconstructs into reference A.
      g.forward = &g.referenceA;
      g.backward = &g.referenceA;
      g.reconstruction = &g.referenceA;
    }
    g.current = &g.currentInput;
  }
  GlobalUnlock(handle);
  if (ok) {
    result = VENC_OK;
    // Started last because the pass reads the geometry set above; its failure goes through the
    // same cleanup as a failed allocation.
    if (g.twoPassMode == kFirstPass)
      result = BeginFirstPass();
    else if (g.twoPassMode == kSecondPass)
      result = BeginSecondPass();
  }
  if (result != VENC_OK) {
    FreeSessionBuffers();
    DropVlcUse();
  }
  return result;
}

DWORD ReleaseEncodeSession(HANDLE handle) {
  // A statistics write that fails at the end of a first pass is End's result.
  DWORD twoPass = VENC_OK;
  // The pass ends while the buffers and parameters are still in place.
  if (g.twoPassMode == kFirstPass)
    twoPass = EndFirstPass();
  else if (g.twoPassMode == kSecondPass)
    EndSecondPass();
  // Gives up the lock held for the owner; the GlobalLock below has its own matching unlock.
  if (g.owner && g.owner == handle) {
    GlobalUnlock(handle);
    g.owner = nullptr;
  }
  if (!GlobalLock(handle)) return VENC_NOT_OPEN;
  FreeSessionBuffers();
  DropVlcUse();
  // Clearing both marks makes the next sequence install the built-in matrices unless new ones are
  // set before it.
  g.quant.intraSet = 0;
  g.quant.nonIntraSet = 0;
  GlobalUnlock(handle);
  return twoPass;
}

}  // namespace venc
