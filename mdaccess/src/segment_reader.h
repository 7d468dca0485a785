// The SegmentReader: a file divided into numbered parts (clip.mpg,
// clip.001.mpg, clip.002.mpg, ...) read as one file with 64-bit positions,
// and the stream facts that are costly to find, kept as long as the file
// keeps its identity.
#pragma once

#include <cstdint>

#include "win32/types.h"

namespace md {

inline constexpr uint32_t kIdentityChars = 272;
inline constexpr uint32_t kIdentityComparedChars = 268;
inline constexpr uint32_t kSegmentPathChars = 260;
inline constexpr uint32_t kMaxSegments = 1000;  // parts 0 to 999
inline constexpr uint32_t kSegmentDigits = 3;

struct SegmentPart {
  uint32_t number;
  uint64_t size;  // 0: not yet known
};

struct SegmentReader {
  char identity[kIdentityChars];  // path, then 8 hex digits of the file's identity
  HANDLE partHandle;              // the current part's, owned by the reader
  char partPath[kSegmentPathChars];
  uint64_t position;    // over all parts
  uint64_t partOffset;  // inside the current part
  uint32_t partNumber;
  char base[kSegmentPathChars];       // the path without extension (and part number)
  char extension[kSegmentPathChars];  // with its leading dot; empty when none
  uint32_t digits;
  uint64_t totalSize;  // 0: not yet known
  SegmentPart parts[kMaxSegments];
  uint64_t startStamp;  // first time stamp of the indexed stream; 0: not yet known
  uint64_t startPosition;
  uint64_t endStamp;  // last one; bit 33 marks a wrapped clock
  uint64_t endPosition;
  uint32_t alone;  // the name is itself a numbered part: no other part is read
  uint32_t esBitRate;  // an elementary stream's estimated bits per second; 0: not yet known
  // A search for the stream's first and last stamps that found none: its
  // answer, the stream and the pack kind it searched with, the pack kind it
  // left and the set's size then (see TimeSearch).
  int32_t endsFailure;  // 0: none kept
  uint32_t endsStream, endsPackKind, endsPackKindAfter;
  uint64_t endsFailureSize;
};

// ReadAt's answers.
enum ReadAtResult : int32_t { kReadDone = 0, kReadEndOfData = 1, kReadError = 6 };

// True for a name that fits every buffer the file access copies it into
// (with room for the part number of every part name). A longer name is
// refused by the begin calls.
bool SegmentNameFits(const char* path);

// Starts the reader afresh when the file at `path` is not the one it knows
// (its identity key differs, or the file's status cannot be read): 1 after
// such a reset, 0 when the file is unchanged, -1 for a name that does not
// fit. At the first reset the reader takes over `handle`, the open handle
// of the file itself; at a later one it closes its own handle and reopens
// the parts by name.
int ResetReaderIfChanged(SegmentReader* reader, const char* path, HANDLE handle);

// The identity key of a file: the path and eight upper-case hex digits of a
// value mixed from its creation time and inode number (00000000 when its
// status cannot be read; then the answer is false).
bool MakeFileIdentity(const char* path, char key[kIdentityChars]);

// Base, extension and part number of the reader's name.
void SplitBasePath(const char* path, SegmentReader* reader);

// Positions the reader at a byte of the set: false at or past the end of
// the set or when the part there cannot be opened or positioned.
bool SeekVirtual(SegmentReader* reader, uint64_t position);
// Makes the part holding the reader's position current: 0, or -1 when no
// part holds it.
int SelectSegment(SegmentReader* reader);
// Reads on from the reader's position across part boundaries; false only
// when the platform's read fails. *got is what was read.
bool ReadVirtual(SegmentReader* reader, void* buffer, uint32_t count, uint32_t* got);
// Reads up to *count bytes at a position: kReadDone with *count the bytes
// read (more than 0), kReadEndOfData (count 0) past the set or where nothing
// can be read, kReadError (count 0) when a read fails.
int ReadAt(SegmentReader* reader, void* buffer, uint32_t* count, uint64_t position);
// The sum of the sizes of parts 0, 1, ... up to the first missing part.
uint64_t TotalSize(SegmentReader* reader);
// The set's size as its files are now: every part's size asked afresh (the
// sizes kept for reading are not), up to the first missing part. A set
// that is still being written, a part growing or a part added, gives
// another size.
uint64_t CurrentSetSize(SegmentReader* reader);
// Closes the reader's handle (the slot's end does it once).
void CloseReader(SegmentReader* reader);

}  // namespace md
