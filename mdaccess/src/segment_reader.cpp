#include "mdaccess/src/segment_reader.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/part_name.h"
#include "win32/files.h"
#include "win32/handles.h"
#include "win32/stat.h"

namespace md {

namespace {

constexpr uint32_t kIdentityHexDigits = 8;
// Room for ".nnn", the part number of every part name.
constexpr size_t kPartNumberChars = 1 + kSegmentDigits;

bool HasHandle(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

// Creation time and inode number in one 32-bit value, so that a file made
// again at the same path within one clock tick still changes its key.
uint32_t MixIdentity(int64_t creationNanoseconds, uint64_t inode) {
  uint64_t x = uint64_t(creationNanoseconds) ^ (inode * 0x9E3779B97F4A7C15ull);
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  x ^= x >> 33;
  return uint32_t(x) ^ uint32_t(x >> 32);
}

// The name of part `number`: part 0 is the file itself, part n base.nnn.ext.
std::string SegmentName(const SegmentReader& r, uint32_t number) {
  if (number == 0) return std::string(r.base) + r.extension;
  const char* extension = r.extension[0] == '.' ? r.extension + 1 : r.extension;
  return orv::FormatPartName(r.base, extension, long(number), int(r.digits));
}

// The size of part `number` as the platform tells it now; false when the
// part does not exist or the reader reads no such part.
bool PartSizeNow(const SegmentReader* r, uint32_t number, uint64_t* size) {
  if (number >= kMaxSegments || (r->alone && number > 0)) return false;
  struct _stati64 st;
  if (_stati64(SegmentName(*r, number).c_str(), &st) != 0) return false;
  *size = uint64_t(st.st_size);
  return true;
}

// The size of part `number`, asked once it is not known (a part of 0 bytes
// is asked again at every walk); false when the part does not exist.
bool PartSize(SegmentReader* r, uint32_t number, uint64_t* size) {
  if (number >= kMaxSegments || (r->alone && number > 0)) return false;
  SegmentPart& part = r->parts[number];
  if (part.size == 0) {
    if (!PartSizeNow(r, number, &part.size)) return false;
    part.number = number;
  }
  *size = part.size;
  return true;
}

void CopyName(char* out, const std::string& name) {
  std::snprintf(out, kSegmentPathChars, "%s", name.c_str());
}

}  // namespace

bool SegmentNameFits(const char* path) {
  return path && std::strlen(path) + kPartNumberChars < kSegmentPathChars;
}

bool MakeFileIdentity(const char* path, char key[kIdentityChars]) {
  struct _stati64 st;
  const bool known = _stati64(path, &st) == 0;
  const uint32_t value = known ? MixIdentity(st.st_ctime, st.st_ino) : 0;
  std::snprintf(key, kIdentityChars, "%s%0*X", path, int(kIdentityHexDigits), value);
  return known;
}

void SplitBasePath(const char* path, SegmentReader* r) {
  std::string base, extension;
  long partNumber = 0;
  const bool numbered = orv::SplitPartName(path, &base, &extension, nullptr, &partNumber) != 0;
  const std::string whole(path);
  // The extension with its dot is what follows the base, unless the name is
  // a part itself: then that part is the whole set and the base keeps its
  // number.
  std::string dotted = numbered ? (extension.empty() ? "" : "." + extension) : whole.substr(base.size());
  CopyName(r->base, whole.substr(0, whole.size() - dotted.size()));
  CopyName(r->extension, dotted);
  r->alone = numbered;
  r->digits = kSegmentDigits;
  r->partNumber = 0;
}

int ResetReaderIfChanged(SegmentReader* r, const char* path, HANDLE handle) {
  if (!SegmentNameFits(path)) return -1;
  char key[kIdentityChars];
  const bool known = MakeFileIdentity(path, key);
  if (known && std::strncmp(key, r->identity, kIdentityComparedChars) == 0) return 0;
  const HANDLE previous = r->partHandle;
  const bool first = !HasHandle(previous);
  *r = SegmentReader{};
  std::memcpy(r->identity, key, kIdentityChars);
  CopyName(r->partPath, path);
  if (first) {
    r->partHandle = handle;
  } else {
    // The handle may belong to another part, or to the file that was
    // replaced: the parts are opened again by name.
    CloseHandle(previous);
  }
  SplitBasePath(path, r);
  return 1;
}

int SelectSegment(SegmentReader* r) {
  uint64_t sum = 0, size = 0;
  uint32_t number = 0;
  for (;; ++number) {
    if (!PartSize(r, number, &size)) return -1;
    if (sum + size > r->position) break;
    sum += size;
  }
  if (number != r->partNumber || !HasHandle(r->partHandle)) {
    const std::string name = SegmentName(*r, number);
    CopyName(r->partPath, name);
    if (HasHandle(r->partHandle)) CloseHandle(r->partHandle);
    r->partHandle = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!HasHandle(r->partHandle)) {
      r->partHandle = nullptr;
      return -1;
    }
    r->partNumber = number;
  }
  r->partOffset = r->position - sum;
  return 0;
}

bool SeekVirtual(SegmentReader* r, uint64_t position) {
  if (r->base[0] == 0 && r->extension[0] == 0) SplitBasePath(r->partPath, r);
  r->position = position;
  if (SelectSegment(r) != 0) return false;
  LARGE_INTEGER offset;
  offset.QuadPart = LONGLONG(r->partOffset);
  return SetFilePointerEx(r->partHandle, offset, nullptr, FILE_BEGIN) != FALSE;
}

bool ReadVirtual(SegmentReader* r, void* buffer, uint32_t count, uint32_t* got) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  *got = 0;
  while (*got < count) {
    DWORD read = 0;
    if (!HasHandle(r->partHandle)) break;
    if (!ReadFile(r->partHandle, out + *got, count - *got, &read, nullptr)) return false;
    *got += read;
    r->position += read;
    r->partOffset += read;
    // Nothing more here: the end of the set, or of a part that holds less
    // than it did.
    if (read == 0) break;
    if (*got < count && SelectSegment(r) != 0) break;
  }
  return true;
}

int ReadAt(SegmentReader* r, void* buffer, uint32_t* count, uint64_t position) {
  const uint32_t asked = *count;
  *count = 0;
  if (!SeekVirtual(r, position)) return kReadEndOfData;
  uint32_t got = 0;
  if (!ReadVirtual(r, buffer, asked, &got)) return kReadError;
  if (got == 0) return kReadEndOfData;
  *count = got;
  return kReadDone;
}

uint64_t TotalSize(SegmentReader* r) {
  if (r->base[0] == 0 && r->extension[0] == 0) SplitBasePath(r->partPath, r);
  uint64_t total = 0, size = 0;
  for (uint32_t number = 0; PartSize(r, number, &size); ++number) total += size;
  return total;
}

uint64_t CurrentSetSize(SegmentReader* r) {
  if (r->base[0] == 0 && r->extension[0] == 0) SplitBasePath(r->partPath, r);
  uint64_t total = 0, size = 0;
  for (uint32_t number = 0; PartSizeNow(r, number, &size); ++number) total += size;
  return total;
}

void CloseReader(SegmentReader* r) {
  if (HasHandle(r->partHandle)) CloseHandle(r->partHandle);
  r->partHandle = nullptr;
}

}  // namespace md
