/*
 * Presents a run of numbered part files as one stream. Opening counts the parts that exist up to
 * the size limit, then opens them again and keeps the handles, each part recording where it starts
 * in the stream; extending repeats both passes from the next number. Seeking finds the part that
 * holds the position, sets its file pointer and makes it current, and reading goes on from there
 * into the parts after it. The position lives in currentPart and the file pointers, so calls on
 * one set must not overlap.
 */
#include "common/divided_set.h"

#include <cstdio>
#include <new>
#include <string>

#include "common/part_name.h"
#include "win32/files.h"
#include "win32/handles.h"

namespace orv {

namespace {

bool Copy(char* out, size_t room, const std::string& text) {
  // The terminator needs a char too: 259 characters fit in 260, while 260 are refused rather than
  // cut short.
  if (text.size() >= room) return false;
  std::snprintf(out, room, "%s", text.c_str());
  return true;
}

HANDLE OpenPart(const std::string& name) {
  return CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool SizeOf(HANDLE file, uint64_t* size) {
  LARGE_INTEGER s;
  if (!GetFileSizeEx(file, &s)) return false;
  *size = uint64_t(s.QuadPart);
  return true;
}

std::string PartName(const DividedSet& set, long number) {
  return number == 0 ? std::string(set.firstName) : FormatPartName(set.base, set.extension, number);
}

// The numbers of the parts from `first` on that exist, up to the one with
// which their sizes reach the limit (only `first` when `single`): 0, or the
// error word when not even the first part can be opened or a size read.
DWORD CountParts(const DividedSet& set, long first, bool single, uint64_t limit, long* count) {
  // Sizes 100, 100 and 50 with a limit of 150 give a count of 2, as the total goes from 100 to
  // 200. A limit of 0 still takes one part; kNoSizeLimit runs on until a number is missing.
  uint64_t total = 0;
  *count = 0;
  for (long n = first;; ++n) {
    const HANDLE file = OpenPart(PartName(set, n));
    if (file == INVALID_HANDLE_VALUE) return *count ? 0 : kSetCannotOpen;
    uint64_t size = 0;
    const bool sized = SizeOf(file, &size);
    CloseHandle(file);
    if (!sized) return kSetCannotOpen;
    ++*count;
    total += size;
    if (single || total >= limit) return 0;
  }
}

void CloseParts(DividedSet* set, size_t from) {
  for (size_t i = from; i < set->parts.size(); ++i)
    if (set->parts[i].file) CloseHandle(set->parts[i].file);
}

// Opens `count` parts from number `first` and appends them: 0 or the error
// word (the parts opened here are closed again on failure).
DWORD OpenParts(DividedSet* set, long first, long count) {
  const size_t kept = set->parts.size();
  // An extension goes on where the last part ends, so the starts ascend without gaps.
  uint64_t start = kept ? set->parts.back().start + set->parts.back().size : 0;
  for (long n = first; n < first + count; ++n) {
    const HANDLE file = OpenPart(PartName(*set, n));
    if (file == INVALID_HANDLE_VALUE) {
      // A part counted a moment ago can be gone by now; the parts opened so far then make up the
      // set.
      if (set->parts.size() > kept) break;  // the set ends here
      return kSetCannotOpen;
    }
    uint64_t size = 0;
    if (!SizeOf(file, &size)) {
      CloseHandle(file);
      CloseParts(set, kept);
      set->parts.resize(kept);
      return kSetCannotOpen;
    }
    set->parts.push_back({file, 0, size, start});
    start += size;
  }
  // Written only on success, so a failed extension leaves both totals matching the parts.
  set->partCount = int32_t(set->parts.size());
  set->totalSize = start;
  return 0;
}

LONGLONG PartFilePosition(HANDLE file) {
  LARGE_INTEGER zero, now;
  zero.QuadPart = 0;
  return SetFilePointerEx(file, zero, &now, FILE_CURRENT) ? now.QuadPart : 0;
}

}  // namespace

// An all-ones pointer, distinct from null; the calls below take either one as no set.
DividedSet* DividedSetFailed() { return reinterpret_cast<DividedSet*>(~uintptr_t{0}); }

DividedSet* OpenDividedSet(const char* name, uint64_t sizeLimit, DWORD* error) {
  DWORD ignored = 0;
  if (!error) error = &ignored;
  *error = 0;
  if (!name) {
    *error = kSetCannotOpen;
    return DividedSetFailed();
  }
  std::string base, extension, directory;
  long number = 0;
  // Number 0 counts as unnumbered, so such a name opens the whole run from part 0.
  const bool numbered = SplitPartName(name, &base, &extension, &directory, &number) != 0 && number > 0;
  DividedSet* set = new (std::nothrow) DividedSet{};
  if (!set) {
    *error = kSetNoMemory;
    return DividedSetFailed();
  }
  const std::string first = numbered ? FormatPartName(base, extension, 0) : std::string(name);
  if (!Copy(set->firstName, kSetPathChars, first) || !Copy(set->base, kSetPathChars, base) ||
      !Copy(set->extension, kSetExtensionChars, extension) || !Copy(set->directory, kSetPathChars, directory)) {
    delete set;
    *error = kSetCannotOpen;
    return DividedSetFailed();
  }
  set->firstPart = int32_t(numbered ? number : 0);
  long count = 0;
  DWORD e = CountParts(*set, set->firstPart, numbered, sizeLimit, &count);
  if (!e) e = OpenParts(set, set->firstPart, count);
  if (e) {
    delete set;
    *error = e;
    return DividedSetFailed();
  }
  return set;
}

DividedSet* ExtendDividedSet(DividedSet* set, uint64_t sizeLimit, DWORD* error) {
  DWORD ignored = 0;
  if (!error) error = &ignored;
  *error = 0;
  if (!set || set == DividedSetFailed()) {
    *error = kSetCannotOpen;
    return DividedSetFailed();
  }
  const long next = set->firstPart + set->partCount;
  long count = 0;
  DWORD e = CountParts(*set, next, false, sizeLimit, &count);
  if (!e) {
    const size_t kept = set->parts.size();
    try {
      // With room for all the new parts, push_back in OpenParts cannot throw halfway and leave
      // handles open.
      set->parts.reserve(kept + size_t(count));
    } catch (const std::bad_alloc&) {
      e = kSetNoMemory;
    }
    if (!e) e = OpenParts(set, next, count);
  }
  if (e) {
    *error = e;
    return DividedSetFailed();
  }
  return set;
}

int CloseDividedSet(DividedSet* set) {
  if (!set || set == DividedSetFailed()) return 1;
  CloseParts(set, 0);
  delete set;
  return 1;
}

uint64_t DividedSetSize(const DividedSet* set) {
  return set && set != DividedSetFailed() ? set->totalSize : 0;
}

DWORD DividedSetPartAt(const DividedSet* set, uint64_t position) {
  if (!set || set == DividedSetFailed() || set->parts.empty()) return 0xFFFFFFFF;
  const size_t last = set->parts.size() - 1;
  // With starts 0, 100 and 200, position 100 stops at i = 1, because parts[2].start is the first
  // one beyond it. A position past the end falls to the last part.
  for (size_t i = 0; i < last; ++i)
    if (set->parts[i + 1].start > position) return DWORD(i);
  return DWORD(last);
}

uint64_t DividedSetSeek(DividedSet* set, int64_t offset, DWORD origin) {
  if (!set || set == DividedSetFailed() || set->parts.empty()) return 0;
  int64_t from = 0;
  if (origin == kSetFromCurrent) {
    // The whole 64-bit position within the current part counts.
    const DividedSetPart& part = set->parts[size_t(set->currentPart)];
    from = int64_t(part.start) + PartFilePosition(part.file);
  } else if (origin == kSetFromLastByte) {
    // Offset 0 means the last byte: 249 for a total of 250, and offset 1 the end. An empty set
    // gives -1, which is clamped below.
    from = int64_t(set->totalSize) - 1;
  }
  int64_t target = from + offset;
  if (target < 0) target = 0;
  const DWORD index = DividedSetPartAt(set, uint64_t(target));
  set->currentPart = int32_t(index);
  const DividedSetPart& part = set->parts[index];
  LARGE_INTEGER inside;
  inside.QuadPart = LONGLONG(uint64_t(target) - part.start);
  if (!SetFilePointerEx(part.file, inside, nullptr, FILE_BEGIN)) return part.start;
  return uint64_t(target);
}

int DividedSetRead(DividedSet* set, void* buffer, DWORD count, DWORD* got) {
  DWORD ignored = 0;
  if (!got) got = &ignored;
  *got = 0;
  if (!set || set == DividedSetFailed() || set->parts.empty()) return 0;
  BYTE* out = static_cast<BYTE*>(buffer);
  while (*got < count) {
    DWORD read = 0;
    // At a part's end ReadFile succeeds with 0 bytes and the loop moves on. On failure *got keeps
    // the bytes already read.
    if (!ReadFile(set->parts[size_t(set->currentPart)].file, out + *got, count - *got, &read, nullptr)) return 0;
    *got += read;
    if (*got >= count) break;
    if (size_t(set->currentPart) + 1 >= set->parts.size()) break;
    ++set->currentPart;
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    // The part's pointer may still be where an earlier read or seek left it; reading on must begin
    // at its first byte.
    if (!SetFilePointerEx(set->parts[size_t(set->currentPart)].file, zero, nullptr, FILE_BEGIN)) return 0;
  }
  return 1;
}

int FileSize64(const char* name, uint64_t* size) {
  uint64_t ignored = 0;
  if (!size) size = &ignored;
  *size = 0;
  if (!name) return 0;
  const HANDLE file = OpenPart(name);
  if (file == INVALID_HANDLE_VALUE) return 0;
  const bool sized = SizeOf(file, size);
  CloseHandle(file);
  if (!sized) *size = 0;
  return sized ? 1 : 0;
}

}  // namespace orv
