// The set of issued reader handles.
#include "hostplay/src/reader_handles.h"

#include <mutex>
#include <new>
#include <unordered_map>

namespace hostplay {
namespace {

std::mutex lock;
// Lives as long as the module: unloading it frees the set (handles still
// open then are lost with the module).
std::unordered_map<const HoxMpegReader*, ReaderKind>& Issued() {
  static std::unordered_map<const HoxMpegReader*, ReaderKind> set;
  return set;
}

bool InSetLocked(const HoxMpegReader* reader, ReaderKind kind) {
  auto it = Issued().find(reader);
  return it != Issued().end() && it->second == kind;
}

}  // namespace

HoxMpegReader* IssueReader(ReaderKind kind, int32_t slot) {
  auto* reader = new (std::nothrow) HoxMpegReader{kHoxMpegReaderTag, slot};
  if (!reader) return nullptr;
  std::lock_guard<std::mutex> g(lock);
  try {
    Issued().emplace(reader, kind);
  } catch (const std::bad_alloc&) {
    delete reader;
    return nullptr;
  }
  return reader;
}

bool IsIssued(const HoxMpegReader* reader, ReaderKind kind) {
  if (!reader) return false;
  std::lock_guard<std::mutex> g(lock);
  return InSetLocked(reader, kind) && reader->tag == kHoxMpegReaderTag;
}

void EndReader(HoxMpegReader* reader, ReaderKind kind) {
  {
    std::lock_guard<std::mutex> g(lock);
    if (!reader || !InSetLocked(reader, kind)) return;
    Issued().erase(reader);
  }
  reader->tag = 0;
  delete reader;
}

}  // namespace hostplay
