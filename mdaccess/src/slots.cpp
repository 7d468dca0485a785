/*
 * Hands out reader slots from two fixed tables and manages the memory and file handles they own.
 * Taking a slot zeroes it, and the buffer calls rely on that: a null memory handle means nothing
 * is held, so the free calls also work on a half-filled slot. Buffers have to be freed before
 * ReleaseSlotFile marks the slot free, because the next taker wipes the record and the handles in
 * it.
 */
#include "mdaccess/src/slots.h"

#include <cstring>

#include "mdaccess/mdaccess.h"
#include "mdaccess/src/packet_search.h"
#include "win32/handles.h"
#include "win32/memory.h"

namespace md {

namespace {

// Moveable memory, zeroed, locked at once: false (and nothing held) when
// it cannot be had.
bool Allocate(size_t bytes, HGLOBAL* memory, uint8_t** pointer) {
  *memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
  *pointer = *memory ? static_cast<uint8_t*>(GlobalLock(*memory)) : nullptr;
  // Memory that was had but could not be locked is given back, so a failure leaves both outputs
  // null.
  if (*memory && !*pointer) {
    GlobalFree(*memory);
    *memory = nullptr;
  }
  return *pointer != nullptr;
}

// Nulling the handle makes a second call harmless, so the free calls can follow a failed
// allocation or each other.
void Release(HGLOBAL* memory) {
  if (!*memory) return;
  GlobalUnlock(*memory);
  GlobalFree(*memory);
  *memory = nullptr;
}

}  // namespace

// The tables live with the module (zeroed at load, gone at unload).
MdVideoSlot gVideoSlots[kMdSlots];
MdAudioSlot gAudioSlots[kMdSlots];

MdVideoSlot* VideoSlotTable() { return gVideoSlots; }
MdAudioSlot* AudioSlotTable() { return gAudioSlots; }

// The number comes from outside as a handle, so its range is checked before it indexes the table.
MdVideoSlot* VideoSlotInUse(int32_t number) {
  if (number < 0 || number >= kMdSlots) return nullptr;
  MdVideoSlot* slot = &VideoSlotTable()[number];
  return slot->inUse ? slot : nullptr;
}

MdAudioSlot* AudioSlotInUse(int32_t number) {
  if (number < 0 || number >= kMdSlots) return nullptr;
  MdAudioSlot* slot = &AudioSlotTable()[number];
  return slot->inUse ? slot : nullptr;
}

namespace {

template <class Slot>
Slot* TakeSlot(Slot* table) {
  for (int32_t n = 0; n < kMdSlots; ++n) {
    if (table[n].inUse) continue;
    // Clears what the last user left: stale handles, positions and the reader's identity, which
    // would otherwise match the same file again.
    std::memset(static_cast<void*>(&table[n]), 0, sizeof(Slot));
    table[n].number = uint32_t(n);
    table[n].inUse = 1;
    return &table[n];
  }
  return nullptr;
}

}  // namespace

// The two handles must differ: once the reader has taken over the file's handle, *file has to be
// null, or the same handle is closed twice.
void ReleaseSlotFile(HANDLE* file, SegmentReader* reader, uint32_t* inUse) {
  if (*file) CloseHandle(*file);
  *file = nullptr;
  CloseReader(reader);
  *inUse = 0;
}

MdVideoSlot* TakeVideoSlot() { return TakeSlot(VideoSlotTable()); }
MdAudioSlot* TakeAudioSlot() { return TakeSlot(AudioSlotTable()); }

bool AllocateVideoBuffers(MdVideoSlot* slot) {
  // The slack past the ring is zeroed by the allocation and is not counted in ringSize below.
  if (!Allocate(kRingBytes + kRingSlackBytes, &slot->ringMemory, &slot->context.ringBase) ||
      !Allocate(kReadBlockBytes, &slot->blockMemory, &slot->readBlock)) {
    FreeVideoBuffers(slot);
    return false;
  }
  slot->context.ringSize = int32_t(kRingBytes);
  return true;
}

bool AllocateFrameBuffer(MdVideoSlot* slot) {
  // The output size must be set by now. At 720 x 576 this is 4976640 + 40 bytes, three times what
  // the 32-bit picture in the header needs.
  const size_t bytes = size_t(slot->outputWidth) * slot->outputHeight * 12 + sizeof(BITMAPINFOHEADER);
  // A failure leaves the ring and read block allocated. An earlier frame buffer must be freed
  // first, since its handle is overwritten here.
  if (!Allocate(bytes, &slot->frameMemory, &slot->frameBuffer)) return false;
  BITMAPINFOHEADER header{};
  header.biSize = sizeof(BITMAPINFOHEADER);
  header.biWidth = LONG(slot->outputWidth);
  // A positive height means the rows are stored bottom-up.
  header.biHeight = LONG(slot->outputHeight);
  header.biPlanes = 1;
  header.biBitCount = 32;
  header.biCompression = BI_RGB;
  std::memcpy(slot->frameBuffer, &header, sizeof header);
  return true;
}

void FreeVideoBuffers(MdVideoSlot* slot) {
  Release(&slot->ringMemory);
  Release(&slot->blockMemory);
  Release(&slot->frameMemory);
  slot->context.ringBase = nullptr;
  slot->readBlock = nullptr;
  slot->frameBuffer = nullptr;
}

bool AllocateAudioBuffers(MdAudioSlot* slot) {
  // The || stops at the first failure, and the buffers had so far are then released together.
  if (!Allocate(kCodedAudioBytes, &slot->codedMemory, &slot->stream.coded) ||
      !Allocate(kPcmOutputBytes, &slot->outputMemory, &slot->output) ||
      !Allocate(kPcmWorkBytes, &slot->workMemory, &slot->work) ||
      !Allocate(kReadBlockBytes, &slot->blockMemory, &slot->readBlock)) {
    FreeAudioBuffers(slot);
    return false;
  }
  slot->stream.bufferSize = kCodedAudioBytes;
  // The stream points into its own slot, so a slot must stay at its place in the table and not be
  // copied.
  slot->stream.header = &slot->header;
  return true;
}

void FreeAudioBuffers(MdAudioSlot* slot) {
  Release(&slot->codedMemory);
  Release(&slot->outputMemory);
  Release(&slot->workMemory);
  Release(&slot->blockMemory);
  slot->stream.coded = nullptr;
  slot->output = slot->work = nullptr;
  slot->readBlock = nullptr;
}

}  // namespace md
