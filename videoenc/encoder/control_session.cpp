// The instance and the buffers of a sequence that every library built on
// the control code keeps: the handle token, the per-sequence counters, the
// frame store and the work buffers of the input conversion.
#include "encoder/control_session.h"

#include <cstring>

#include "encoder/coding_stage.h"
#include "encoder/handle_lock.h"
#include "transform/scan.h"

namespace venc {

// Allocates and frees the moveable global memory behind an encoder instance and its sequences, and
// resets the counters kept in the shared state g. Opening yields only a small token handle, since
// the real state lives in g. The sequence allocators take their sizes from g.geometry and
// g.params, so those must be set first, and the motion arrays also need the entry count the frame
// store sets. When an allocator of several blocks fails partway, the blocks already recorded stay
// in g until the matching free function, which skips null handles, releases them.
DWORD RoundUp(DWORD v, DWORD m) { return (v + m - 1) / m * m; }

// Can move the pointer up by as much as 7 bytes, so the block needs that much to spare: 0x1003
// becomes 0x1008, while 0x1008 stays.
BYTE* Align8(BYTE* p) {
  return reinterpret_cast<BYTE*>((reinterpret_cast<uintptr_t>(p) + 7) & ~uintptr_t{7});
}

// A moveable block, allocated and locked; false on failure.
bool AllocLocked(WorkBuffer& b, SIZE_T size, bool zero) {
  b.handle = GlobalAlloc(GMEM_MOVEABLE | (zero ? GMEM_ZEROINIT : 0u), size);
  if (!b.handle) return false;
  b.block = static_cast<BYTE*>(GlobalLock(b.handle));
  if (!b.block) {
    GlobalFree(b.handle);
    b = WorkBuffer{};
    return false;
  }
  b.start = Align8(b.block);
  // The size counts from block, not from start, so a caller that needs its full length after start
  // must ask for the alignment bytes as well.
  b.size = size;
  return true;
}

void FreeLocked(WorkBuffer& b) {
  if (b.handle) {
    GlobalUnlock(b.handle);
    GlobalFree(b.handle);
  }
  b = WorkBuffer{};
}

bool AllocFrameStore() {
  const Geometry& geo = g.geometry;
  const SIZE_T size = FrameStoreBlockSize(geo.lumaWidth, geo.lumaHeight32);
  // Set before the loop because AllocMotionArrays runs over this count.
  g.frameStoreCount = g.params.bCount + 2;
  for (DWORD i = 0; i < g.frameStoreCount; ++i) {
    FrameStoreEntry& e = g.frameStore[i];
    e.handle = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!e.handle) return false;
    BYTE* block = static_cast<BYTE*>(GlobalLock(e.handle));
    if (!block) {
      GlobalFree(e.handle);
      e.handle = nullptr;
      return false;
    }
    std::memset(block, 0, size);
    e.copyLength = static_cast<DWORD>(size - (geo.lumaWidth + 4));
    e.width = geo.lumaWidth;
    e.height = geo.lumaHeight;
    // The pixels start one luma row and 4 bytes into the block, then move up to the next multiple
    // of 8; FrameStoreBlockSize leaves room for this.
    e.y = Align8(block + geo.lumaWidth + 4);
    std::memset(e.y, 128, SIZE_T{geo.lumaWidth} * geo.lumaHeight32);
  }
  return true;
}

void FreeFrameStore() {
  // Walks the whole array rather than frameStoreCount, so a store that was only partly allocated
  // is released too.
  for (FrameStoreEntry& e : g.frameStore) {
    if (e.handle) {
      GlobalUnlock(e.handle);
      GlobalFree(e.handle);
    }
    e = FrameStoreEntry{};
  }
  g.frameStoreCount = 0;
}

bool AllocConversionBuffers(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
  const Geometry& geo = g.geometry;
  const SIZE_T inSize = SIZE_T{RoundUp(static_cast<DWORD>(in->biWidth), 16)} *
                        RoundUp(static_cast<DWORD>(in->biHeight), 32) * 3;
  const SIZE_T outSize = SIZE_T{RoundUp(static_cast<DWORD>(out->biWidth), 16)} *
                         RoundUp(static_cast<DWORD>(out->biHeight), 32) * 3;
  // Both work buffers take the larger of the two formats, plus 8 bytes for the alignment. A
  // 1920x1080 format counts as 1920 x 1088 x 3 = 6266880 bytes.
  const SIZE_T work = (inSize > outSize ? inSize : outSize) + 8;
  const SIZE_T picture = SIZE_T{geo.lumaWidth} * geo.lumaHeight32;
  // The filter block starts zeroed, so no sequence sees the pre-filter
  // reference of the one before.
  return AllocLocked(g.rgbWork, work, false) && AllocLocked(g.resizeWork, work, false) &&
         AllocLocked(g.filterBlock, picture * 4 + 32, true) &&
         AllocLocked(g.pictureBlocks, picture * 6 + 8, false);
}

// Borrows the memory of rgbWork, so it must follow AllocConversionBuffers; FreeConversionBuffers
// clears the pointer again.
void SetWorkFramePointer() { g.sliceRecon = g.rgbWork.start; }

void FreeConversionBuffers() {
  FreeLocked(g.rgbWork);
  FreeLocked(g.resizeWork);
  FreeLocked(g.filterBlock);
  FreeLocked(g.pictureBlocks);
  g.sliceRecon = nullptr;
}

// One and a half times a slightly enlarged luma plane, for 4:2:0 pictures. For 720x576 this gives
// 624038 bytes, against 622080 of pixels.
SIZE_T FrameStoreBlockSize(DWORD lumaWidth, DWORD lumaHeight32) {
  return ((SIZE_T{lumaWidth + 1} * (lumaHeight32 + 1) + 3) * 3) / 2 + 8;
}

void ResetEncoderGlobals() {
  g.seq = SequenceState{};
  WorkingParams& p = g.params;
  // The two-pass minimum rate is the one parameter that survives an Open.
  const DWORD keepMinRate = p.twoPassMinRate;
  p = WorkingParams{};
  p.twoPassMinRate = keepMinRate;
  g.quant.loadIntra = 0;
  g.quant.loadNonIntra = 0;
  g.geometry = Geometry{};
  g.forward = g.backward = g.reconstruction = g.current = nullptr;
  for (auto& row : g.motion)
    for (auto& m : row) m = nullptr;
}

void ResetSequenceState() {
  g.seq = SequenceState{};
  g.headers.sequenceEndWritten = false;
  // These values must follow the clearing of g.seq above, which would wipe them.
  g.seq.firstFrame = 1;
  g.seq.planning = 1;
  g.seq.scene.lastMeasure = input::kSceneMeasureFloor;
  g.params.macroblockColumnsCoded = 0;
}

HANDLE OpenEncoderInstance() {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 16);
  if (!h) return nullptr;
  // Locked only to prove the handle usable; it is unlocked before return, and HandleLock locks it
  // again for each use.
  if (!GlobalLock(h)) {
    GlobalFree(h);
    return nullptr;
  }
  ResetEncoderGlobals();
  QuantState& q = g.quant;
  const WORD* intra = OpenMatrix(1);
  const WORD* nonIntra = OpenMatrix(0);
  for (int i = 0; i < 64; ++i) {
    // The opening matrices come in raster order and are stored in zigzag order. The scan copies
    // match because the reset has just cleared alternateScan.
    q.intraScan[i] = q.intraZigzag[i] = intra[kZigzagScan[i]];
    q.nonIntraScan[i] = q.nonIntraZigzag[i] = nonIntra[kZigzagScan[i]];
  }
  q.loadNonIntra = 1;
  g.params.aspectCode = 1;
  g.params.pictureRateCode = 5;
  g.params.quantState = 1;
  g.params.integerTransform = 0;
  g.vbvSize = kInitialVbvSize;
  GlobalUnlock(h);
  return h;
}

DWORD CloseEncoderInstance(HANDLE handle) {
  // GlobalFree returns null on success and the handle itself on failure. Only the token goes here;
  // the buffers of a sequence are released elsewhere.
  return GlobalFree(handle) == nullptr ? VENC_OK : VENC_NOT_OPEN;
}

bool AllocPlaneSet(PlaneSet& set) {
  // The 11 bytes cover the 4-byte offset and up to 7 of alignment; the extra row counted for plane
  // 0 covers the width skipped before the pixels.
  SIZE_T total = 11;
  for (int i = 0; i < 3; ++i) {
    const DWORD rows = RoundUp(set.plane[i].height, i == 0 ? 32 : 16);
    total += SIZE_T{set.plane[i].width + 1} * (rows + 1);
  }
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, total);
  if (!h) return false;
  BYTE* block = static_cast<BYTE*>(GlobalLock(h));
  if (!block) {
    GlobalFree(h);
    return false;
  }
  // Plane 0 holds the handle of the block shared by all three planes, so FreePlaneSet frees
  // through it alone.
  set.plane[0].handle = h;
  SetPlanePointers(&set, Align8(block + set.plane[0].width + 4));
  return true;
}

void FreePlaneSet(PlaneSet& set) {
  if (set.plane[0].handle) {
    GlobalUnlock(set.plane[0].handle);
    GlobalFree(set.plane[0].handle);
  }
  set.plane[0].handle = nullptr;
  for (PlaneRecord& p : set.plane) p.data = nullptr;
}

bool AllocMotionArrays() {
  const SIZE_T size = SIZE_T{g.geometry.macroblocks} * 4 + 4;
  for (DWORD e = 0; e < g.frameStoreCount; ++e) {
    for (int k = 0; k < kMotionArraysPerEntry; ++k) {
      HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
      if (!h) return false;
      void* p = GlobalLock(h);
      if (!p) {
        GlobalFree(h);
        return false;
      }
      std::memset(p, 0, size);
      g.motionHandle[e][k] = h;
      g.motion[e][k] = static_cast<int32_t*>(p);
    }
  }
  return true;
}

void FreeMotionArrays() {
  for (int e = 0; e < kMaxFrameStore; ++e) {
    for (int k = 0; k < kMotionArraysPerEntry; ++k) {
      if (g.motionHandle[e][k]) {
        GlobalUnlock(g.motionHandle[e][k]);
        GlobalFree(g.motionHandle[e][k]);
      }
      g.motionHandle[e][k] = nullptr;
      g.motion[e][k] = nullptr;
    }
  }
}

// Lists are indexed from 1 for the pictures of a GOP. With b = 2 and gop = 15, entries 1 and 2 are
// B, 3 is P, and so on up to entry 15.
void BuildPictureTypeLists(DWORD b, DWORD gop) {
  for (int i = 0; i < kPictureTypeEntries; ++i) {
    g.pictureTypes[i] = PictureTypeEntry{DWORD(i + 1), kPictureI};
    g.sceneCuts[i] = PictureTypeEntry{DWORD(i + 1), kPictureI};
  }
  DWORD k = 1;
  for (DWORD position = 1; position < gop; position += b + 1) {
    for (DWORD j = 0; j < b; ++j) g.pictureTypes[k++].type = kPictureB;
    g.pictureTypes[k++].type = kPictureP;
  }
  g.pictureTypes[gop].type = kPictureI;
  // The scene-cut list ends a GOP early: P, b B pictures, then the I at g.
  if (gop >= b + 1) {
    // With b = 2 and gop = 15, entry 12 becomes P, 13 and 14 B, and 15 I.
    g.sceneCuts[gop - b - 1].type = kPictureP;
    for (DWORD j = 0; j < b; ++j) g.sceneCuts[gop - b + j].type = kPictureB;
    g.sceneCuts[gop].type = kPictureI;
  }
}

DWORD FetchScanOrderMatrix(HANDLE handle, WORD* matrix, DWORD intra) {
  HandleLock lock(handle);
  if (!lock.ok()) return VENC_NOT_OPEN;
  const uint8_t* scan = ScanInEffect();
  const WORD* stored = intra ? g.quant.intraScan : g.quant.nonIntraScan;
  // Undoes the reordering done when the matrix was stored: in zigzag order, stored[2] goes back to
  // raster position 8.
  for (int i = 0; i < 64; ++i) matrix[scan[i]] = stored[i];
  return VENC_OK;
}

const uint8_t* ScanInEffect() { return ScanOrder(static_cast<int>(g.params.alternateScan)); }

}  // namespace venc
