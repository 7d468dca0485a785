// The reader slots of KxDecode: 100 video and 100 audio slots in
// process-wide tables, the slot number being the reader's handle. Each
// video slot owns copies of the decoder and display libraries; each audio
// slot a KxAudio stream record.
#pragma once

#include <cstdint>

#include "mdaccess/src/segment_reader.h"
#include "outside/kxaudio/kxaudio.h"
#include "outside/kxdisp/kxdisp.h"
#include "videodec/videodec.h"
#include "win32/types.h"

namespace md {

inline constexpr uint32_t kSlotPathChars = 1024;
// The video stream ring: its size word, and the zeroed bytes past it that
// the decoder may read.
inline constexpr uint32_t kRingBytes = 0x400000;
inline constexpr uint32_t kRingSlackBytes = 16;
inline constexpr uint32_t kCodedAudioBytes = 0x100000;

// The decoder entry points KxDecode binds in a slot's copy of KxVideo.dll.
struct DecoderEntries {
  PFN_VideoOpen open;
  PFN_VideoClose close;
  PFN_VideoSearchStartCode searchStartCode;
  PFN_VideoGetFormat getFormat;
  PFN_VideoDecodeField decodeField;
  PFN_VideoDecodeStartField decodeStartField;
  PFN_VideoGetSequenceHeaderInfo getSequenceHeaderInfo;
};

// The display entry points KxDecode binds in a slot's copy of KxDisp.dll.
struct DisplayEntries {
  PFN_dvDispDrawToMem drawToMem;
  PFN_dvDispDrawToMemIni drawToMemIni;
  PFN_dvDispDrawToMemFini drawToMemFini;
  PFN_dvDispInit init;
  PFN_dvDispFini fini;
  PFN_dvDispDraw draw;
  PFN_dvDispShow show;
  PFN_dvDispShowRect showRect;
  PFN_dvDispHide hide;
};

// Stream kinds of a slot.
enum StreamKind : uint32_t { kElementaryStream = 0, kProgramStream = 1 };

struct MdVideoSlot {
  uint32_t number;
  uint32_t inUse;
  HGLOBAL ringMemory;
  HGLOBAL blockMemory;
  uint8_t* readBlock;
  uint32_t packKind;
  uint32_t programStream;
  HANDLE file;
  char path[kSlotPathChars];
  SegmentReader reader;
  char decoderCopy[kSlotPathChars];
  HMODULE decoderModule;
  DecoderEntries decoder;
  char displayCopy[kSlotPathChars];
  HMODULE displayModule;
  DisplayEntries display;
  VideoStreamContext context;  // its ring base, offsets and size are the ring's
  VideoSequenceInfo sequence;
};

struct MdAudioSlot {
  uint32_t number;
  uint32_t inUse;
  HGLOBAL codedMemory;
  HANDLE file;
  HGLOBAL blockMemory;
  uint8_t* readBlock;
  char path[kSlotPathChars];
  SegmentReader reader;
  uint32_t programStream;
  KxAudioStream stream;  // its coded-buffer pointer is the coded memory's
  KxAudioHeader header;
};

// The stream ring (0x400000 bytes and 16 zeroed bytes past it, the size
// word set) and the read block of a video slot; false when memory runs
// out (then nothing stays allocated).
bool AllocateVideoBuffers(MdVideoSlot* slot);
void FreeVideoBuffers(MdVideoSlot* slot);
// The coded-audio buffer (0x100000 bytes) and the read block of an audio slot.
bool AllocateAudioBuffers(MdAudioSlot* slot);
void FreeAudioBuffers(MdAudioSlot* slot);

}  // namespace md
