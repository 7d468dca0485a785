#include "mdaccess/src/slots.h"

#include "mdaccess/src/packet_search.h"
#include "win32/memory.h"

namespace md {

namespace {

// Moveable memory, zeroed, locked at once: false (and nothing held) when
// it cannot be had.
bool Allocate(size_t bytes, HGLOBAL* memory, uint8_t** pointer) {
  *memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
  *pointer = *memory ? static_cast<uint8_t*>(GlobalLock(*memory)) : nullptr;
  if (*memory && !*pointer) {
    GlobalFree(*memory);
    *memory = nullptr;
  }
  return *pointer != nullptr;
}

void Release(HGLOBAL* memory) {
  if (!*memory) return;
  GlobalUnlock(*memory);
  GlobalFree(*memory);
  *memory = nullptr;
}

}  // namespace

bool AllocateVideoBuffers(MdVideoSlot* slot) {
  if (!Allocate(kRingBytes + kRingSlackBytes, &slot->ringMemory, &slot->context.ringBase) ||
      !Allocate(kReadBlockBytes, &slot->blockMemory, &slot->readBlock)) {
    FreeVideoBuffers(slot);
    return false;
  }
  slot->context.ringSize = int32_t(kRingBytes);
  return true;
}

void FreeVideoBuffers(MdVideoSlot* slot) {
  Release(&slot->ringMemory);
  Release(&slot->blockMemory);
  slot->context.ringBase = nullptr;
  slot->readBlock = nullptr;
}

bool AllocateAudioBuffers(MdAudioSlot* slot) {
  if (!Allocate(kCodedAudioBytes, &slot->codedMemory, &slot->stream.coded) ||
      !Allocate(kReadBlockBytes, &slot->blockMemory, &slot->readBlock)) {
    FreeAudioBuffers(slot);
    return false;
  }
  slot->stream.bufferSize = kCodedAudioBytes;
  slot->stream.header = &slot->header;
  return true;
}

void FreeAudioBuffers(MdAudioSlot* slot) {
  Release(&slot->codedMemory);
  Release(&slot->blockMemory);
  slot->stream.coded = nullptr;
  slot->readBlock = nullptr;
}

}  // namespace md
