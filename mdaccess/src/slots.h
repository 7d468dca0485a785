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
inline constexpr uint32_t kRingMask = kRingBytes - 1;
inline constexpr uint32_t kCodedAudioBytes = 0x100000;
// The PCM handed to the caller, and the work buffer behind it: the output
// and two frames of the largest kind (1152 stereo samples) besides.
inline constexpr uint32_t kPcmOutputBytes = 0x100000;
inline constexpr uint32_t kMaxPcmFrameBytes = 1152 * 2 * 2;
inline constexpr uint32_t kPcmWorkBytes = kPcmOutputBytes + 2 * kMaxPcmFrameBytes;

// The picture-type window: coding types of frames base, base + 1, ...,
// the entry after the last counted frame -1.
inline constexpr int32_t kTypeWindowFrames = 120;
// Stamped video packets a positioning scan keeps (the latest ones).
inline constexpr uint32_t kStampTableEntries = 512;
// Frames whose missing-picture counts are kept while the ring is read ahead
// of the decoder.
inline constexpr uint32_t kGapEntries = 1024;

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

// A stamped video packet met by a positioning scan.
struct StampEntry {
  uint64_t stamp;
  uint64_t position;    // of the packet
  uint64_t ringOffset;  // where its payload begins (bytes appended since the ring was reset)
};

// A place where decoding can start: a GOP header (with the sequence header
// right before it, when there is one) or an I-picture without either.
struct StartMark {
  uint32_t valid;
  uint64_t ringOffset;  // bytes appended since the ring was reset
  uint64_t position;    // in the file (the start code's position for an elementary stream)
  uint32_t hasSequence;
  uint64_t sequenceOffset, sequencePosition;
  uint32_t closedGop;
  uint32_t iSeen;
  int32_t iFrame;           // frame number of the I-picture after it
  uint64_t iStamp;          // that I-picture's stamp (0: its packet had none)
  uint64_t iStampPosition;  // and its packet's position
  int32_t leadingB;         // B-pictures right after that I, -1 while the run goes on
  int32_t bRun;
};

// The count of pictures a scan keeps: where it stands in the ring, the
// frame counter and the marks of the start-code events it met.
struct PictureScan {
  uint64_t written;   // bytes appended since the ring was reset
  uint64_t scanned;   // bytes searched for start codes
  uint64_t esBase;    // an elementary stream's file position of ring offset 0
  int32_t frameCounter;
  int32_t lastType;   // coding type of the last counted frame
  // Positioning marks.
  uint32_t sequencePending;  // a sequence header since the last picture
  uint64_t sequenceOffset, sequencePosition;
  StartMark pendingGop;  // a GOP header whose I-picture has not come yet
  StartMark currentGop, previousGop;
  uint32_t anyI;
  uint64_t lastPictureOffset, lastPicturePosition;
  // The last counted picture that began in a stamped packet.
  uint32_t hasStampedPicture;
  uint64_t stampedPictureStamp, stampedPicturePosition;
  int32_t stampedPictureFrame;
  // Stamps waiting for the scan to reach their payload (refills).
  uint32_t pendingStamps;
  StampEntry pending[kStampTableEntries];
};

// What the search for a stream's last picture found (ShowLastPicture):
// the last frame found that can be positioned and the first above it that
// cannot, and what decoding on from there gave, kept for the set's size
// then. A frame at or above `bad` is answered from it: a damaged file whose
// frames past the end are read again and again is not searched again.
enum LastRunOutcome : int32_t {
  kLastRunDrawn = 1,       // the stream ended at frame `reached`; its last picture was drawn
  kLastRunReached = 2,     // the stream went on to the frame before `reached`, the frame read
  kLastRunNeverDraws = 3,  // decoding on from `good` gives no last picture for any frame
};
struct LastPictureSearch {
  uint32_t known;
  uint64_t setSize;
  int32_t good, bad;
  int32_t outcome;  // LastRunOutcome; 0 while not known
  int32_t reached;
};

struct MdVideoSlot {
  uint32_t number;
  uint32_t inUse;
  HGLOBAL ringMemory;
  HGLOBAL frameMemory;
  HGLOBAL blockMemory;
  uint8_t* frameBuffer;  // a BITMAPINFOHEADER, then the pixels
  uint8_t* readBlock;
  uint32_t packKind;
  uint32_t programStream;
  HANDLE file;
  uint64_t filePosition;  // where the next read from the file starts
  char path[kSlotPathChars];
  uint32_t endOfData;
  SegmentReader reader;
  // Positioning.
  uint64_t decodeStartStamp, decodeStartPosition;
  uint64_t stampBase;
  uint32_t picturesSinceBase;
  uint32_t picturesToRepeat;
  uint32_t scanOffset;
  uint64_t picturePacketPosition;
  uint64_t headerPosition;
  uint32_t windowBase;
  int32_t pictureTypes[kTypeWindowFrames];
  int32_t previousFieldType, previousFieldReference;
  uint32_t stampCount;  // entries of the stamp table
  StampEntry stamps[kStampTableEntries];
  PictureScan scan;
  int32_t decodedFrame;  // frame number of the picture the decoder decoded last
  uint32_t picturesParsed;  // by the decoder since the last positioning
  int32_t gapFrame[kGapEntries];  // frames that follow missing pictures, and how many
  uint32_t gapCount[kGapEntries];
  LastPictureSearch lastPicture;  // dropped when the reader is reset
  char decoderCopy[kSlotPathChars];
  HMODULE decoderModule;
  DecoderEntries decoder;
  char displayCopy[kSlotPathChars];
  HMODULE displayModule;
  DisplayEntries display;
  int32_t currentFrame;  // the frame the next sequential read returns; -1 after begin
  uint32_t frameRate;    // thousandths of frames per second
  uint32_t width, height;
  uint32_t outputWidth, outputHeight;
  uint32_t decoderOpen;
  VideoStreamContext context;  // its ring base, offsets and size are the ring's
  VideoSequenceInfo sequence;
  VideoFieldRequest request;  // all zero: whole frames, output mode 0
  HWND window;                // the playback window; 0 for plain readers
};

struct MdAudioSlot {
  uint32_t number;
  uint32_t inUse;
  HGLOBAL codedMemory;
  HANDLE file;
  HGLOBAL outputMemory;
  uint8_t* output;
  HGLOBAL workMemory;
  uint8_t* work;
  HGLOBAL blockMemory;
  uint8_t* readBlock;
  uint64_t filePosition;
  char path[kSlotPathChars];
  uint32_t endOfData;
  SegmentReader reader;
  uint32_t programStream;
  uint64_t videoStartStamp, audioStartStamp;
  uint32_t videoStartKnown;  // the video start stamp was learnt for this file
  int32_t leadingSilence;
  uint64_t headerPacketPosition, framePosition;
  uint64_t lastPacketStamp;
  uint32_t bytesSinceStamp;
  uint32_t silenceFramesPending;
  uint32_t nextSample;
  uint32_t workBytes;
  uint32_t samplesPerFrame, bitRate, samplingRate, frameBytes, pcmFrameBytes, channels;
  uint32_t decoderStarted;
  uint32_t packKind;
  KxAudioStream stream;  // its coded-buffer pointer is the coded memory's
  KxAudioHeader header;
  KxAudioPcmFormat format;
};

// The process-wide tables.
MdVideoSlot* VideoSlotTable();
MdAudioSlot* AudioSlotTable();
// The slot of a number that is in use; null for any other number.
MdVideoSlot* VideoSlotInUse(int32_t number);
MdAudioSlot* AudioSlotInUse(int32_t number);
// Takes the first free slot, zeroed, numbered and marked in use; null
// when all are taken.
MdVideoSlot* TakeVideoSlot();
MdAudioSlot* TakeAudioSlot();

// The common steps of the begin calls: a name that fits, a free slot and
// the kind's own begin; a slot whose begin fails is let go at once. The
// slot number, or -1.
template <class Slot>
int32_t BeginSlot(const char* fileName, Slot* (*take)(), bool (*begin)(Slot*, const char*), void (*end)(Slot*)) {
  if (!fileName || !SegmentNameFits(fileName)) return -1;
  Slot* s = take();
  if (!s) return -1;
  if (!begin(s, fileName)) {
    end(s);
    return -1;
  }
  return int32_t(s->number);
}
// The common steps of the end calls: the file closed (by the reader once
// it took it over) and the slot free.
void ReleaseSlotFile(HANDLE* file, SegmentReader* reader, uint32_t* inUse);

// The stream ring (0x400000 bytes and 16 zeroed bytes past it, the size
// word set) and the read block of a video slot; false when memory runs
// out (then nothing stays allocated).
bool AllocateVideoBuffers(MdVideoSlot* slot);
void FreeVideoBuffers(MdVideoSlot* slot);
// The frame buffer of a video slot: a BITMAPINFOHEADER for a 32-bit
// picture of the output size, then width x height x 12 bytes.
bool AllocateFrameBuffer(MdVideoSlot* slot);
// The coded-audio buffer (0x100000 bytes), the PCM output and work buffers
// and the read block of an audio slot.
bool AllocateAudioBuffers(MdAudioSlot* slot);
void FreeAudioBuffers(MdAudioSlot* slot);

}  // namespace md
