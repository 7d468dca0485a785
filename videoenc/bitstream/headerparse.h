// The sequence-header parsers behind QzVideoDecodeGetHeaderInfo: read the
// sequence header at the start of a byte buffer into a VideoHeaderInfo,
// note whether an MPEG-2 extension follows, and read the bit rate (and, in
// the offline libraries, the frame count) back from the encoder's user
// data, whose tail each build lays out its own way.
//
// The reader is bounded: it never touches a byte at or past the length it
// is given. Bits wanted beyond the end read as zeros and mark the reader as
// overrun; the parser turns an overrun into result 8.
#pragma once

#include <cstddef>
#include <cstdint>

#include "videoenc/videoenc.h"

namespace venc {

// MSB-first reader over 4-byte big-endian words.
struct HeaderBitReader {
  uint32_t window = 0;      // the next unread bits, left-aligned
  uint16_t bitsLeft = 0;    // unread bits in the window, 1..32
  uint32_t readOffset = 0;  // offset of the next 4 input bytes to load
  int64_t bytesLeft = 0;    // input bytes not yet loaded; negative once the
                            // last loaded word ran past the end
  uint32_t length = 0;      // the input length given by the caller
  const uint8_t* data = nullptr;
  bool overrun = false;     // a read wanted bits the input does not have
};

// The buffer's tail is kept in this many bytes at most.
constexpr size_t kUserDataTailBytes = 12;

uint32_t SwapBytes32(uint32_t word);

// Window = the first four bytes taken big-endian, 32 bits left, bytes left
// = length - 4.
void StartHeaderReader(HeaderBitReader& r, const uint8_t* data, uint32_t length);
// Bits still available: bits left + 8 x bytes left (never below 0).
int64_t HeaderBitsAvailable(const HeaderBitReader& r);
// n = 1..32.
uint32_t GetBits(HeaderBitReader& r, int n);
uint32_t PeekBits(const HeaderBitReader& r, int n);
void SkipBits(HeaderBitReader& r, int n);

// Copies the bytes after the identification of this encoder's user data,
// up to the next group start code and at most kUserDataTailBytes, into
// `tail`. Returns the number copied (0 when there is no such user data),
// or -1 when the input ends before the group start code that closes it.
int ScanEncoderUserData(HeaderBitReader& r, uint8_t* tail);

// 0 when a sequence header was parsed, 8 when the input does not start with
// one or ends too soon.
DWORD ParseSequenceHeader(HeaderBitReader& r, VideoHeaderInfo* info);

// The real-time library's reader: the same fields; with an MPEG-2
// extension, the bit-rate word from the 18-bit rate value that follows the
// identification of its user data (the header's rate without one). It
// writes no frame count.
DWORD ParseSequenceHeaderRt(HeaderBitReader& r, VideoHeaderInfo* info);

// The bodies of QzVideoDecodeGetHeaderInfo of the offline and the real-time
// libraries: 9 for a null pointer, else as their parser over the buffer.
DWORD ParseHeaderInfo(const BYTE* data, DWORD length, VideoHeaderInfo* info);
DWORD ParseHeaderInfoRt(const BYTE* data, DWORD length, VideoHeaderInfo* info);

}  // namespace venc
