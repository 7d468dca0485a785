// A file divided into numbered parts (base.ext, base.001.ext, base.002.ext,
// ...) read as one stream with 64-bit positions. The set keeps every part
// open from opening to closing. Also the size of one file.
#pragma once

#include <cstdint>
#include <vector>

#include "win32/types.h"

namespace orv {

inline constexpr size_t kSetPathChars = 260;
inline constexpr size_t kSetExtensionChars = 32;
inline constexpr uint64_t kNoSizeLimit = ~uint64_t{0};

// Error words of the opening calls.
enum DividedSetError : DWORD { kSetNoMemory = 4, kSetCannotOpen = 11 };

// Origins of DividedSetSeek.
enum DividedSetOrigin : DWORD { kSetFromStart = 0, kSetFromCurrent = 1, kSetFromLastByte = 2 };

struct DividedSetPart {
  HANDLE file;     // open for reading, shared for reading
  DWORD reserved;  // left 0
  uint64_t size;
  uint64_t start;  // the sizes of the parts before it
};

struct DividedSet {
  char firstName[kSetPathChars];  // part 0: base.ext
  char base[kSetPathChars];       // full path without extension and part number
  char extension[kSetExtensionChars];
  char directory[kSetPathChars];
  int32_t firstPart;  // 0 for the unnumbered file
  int32_t partCount;
  uint64_t totalSize;
  int32_t currentPart;
  std::vector<DividedSetPart> parts;
};

// What the opening calls answer when they fail.
DividedSet* DividedSetFailed();

// Opens the set of a name: the parts 0, 1, 2, ... of an unnumbered name,
// or only the named part of a numbered one, up to the part with which the
// sizes reach the limit. DividedSetFailed() with *error set on failure.
DividedSet* OpenDividedSet(const char* name, uint64_t sizeLimit, DWORD* error);
// Adds the parts after the last one (the new parts' sizes counted against
// the limit): the new set, which replaces the old one, or DividedSetFailed()
// with the old set intact.
DividedSet* ExtendDividedSet(DividedSet* set, uint64_t sizeLimit, DWORD* error);
// Closes every part and frees the set; 1 (also for no set).
int CloseDividedSet(DividedSet* set);
uint64_t DividedSetSize(const DividedSet* set);
// The index of the part holding a position (the last part at or beyond its
// start); 0xFFFFFFFF for no set.
DWORD DividedSetPartAt(const DividedSet* set, uint64_t position);
// Moves to a position (origin as above, a negative result clamped to 0):
// the new position, or the start of its part when the part's file pointer
// cannot be set; 0 for no set.
uint64_t DividedSetSeek(DividedSet* set, int64_t offset, DWORD origin);
// Reads on across parts; a short count at the end of the set is success.
// 1, or 0 when a read fails.
int DividedSetRead(DividedSet* set, void* buffer, DWORD count, DWORD* got);

// The size of one file: 1, or 0 (with *size 0) when it cannot be opened
// or sized.
int FileSize64(const char* name, uint64_t* size);

}  // namespace orv
