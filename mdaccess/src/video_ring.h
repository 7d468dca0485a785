// The ring of a video slot: the stream's bytes (for a program stream the
// video packets' payloads) appended behind one another, wrapping, for the
// decoder copy to read and the picture scan to count. Ring offsets here
// are absolute: they count every byte appended since the slot was last
// positioned, and the ring holds the latest kRingBytes of them.
#pragma once

#include <cstdint>

#include "mdaccess/src/slots.h"

namespace md {

// The byte at an absolute ring offset.
inline uint8_t RingByte(const MdVideoSlot* s, uint64_t at) { return s->context.ringBase[at & kRingMask]; }

// True when a start code with the code byte begins at an absolute ring
// offset.
inline bool StartCodeAt(const MdVideoSlot* s, uint64_t at, uint32_t code) {
  return RingByte(s, at) == 0 && RingByte(s, at + 1) == 0 && RingByte(s, at + 2) == 1 &&
         RingByte(s, at + 3) == code;
}

// True when the decoder has read all that was appended.
inline bool RingEmpty(const MdVideoSlot* s) { return s->context.readOffset == s->context.writeOffset; }

// Appends bytes to the ring behind the written ones (wrapping).
void AppendToRing(MdVideoSlot* s, const uint8_t* bytes, uint32_t count);

// The end of the data: a sequence end code behind the last picture tells
// the decoder that it is whole (a stream need not end with one).
void MarkEndOfData(MdVideoSlot* s);

// Reads raw bytes at a position into the ring: the bytes read, 0 at the
// end, or -1 for a read error.
int64_t ReadRaw(MdVideoSlot* s, uint64_t position, uint32_t count);

// Reads on into the ring of a positioned slot until at least one more
// picture start is in it (FillRing); a decoder that needs more bytes gets
// at least one more read (`mustRead`). FillRing's answers.
int FillRingFor(MdVideoSlot* s, bool mustRead);

}  // namespace md
