// The set of issued reader handles.
#include "hostplay/src/reader_handles.h"

#include <mutex>
#include <new>
#include <unordered_set>

namespace hostplay {
namespace {

std::mutex lock;
std::unordered_set<const HoxMpegReader*>& Issued() {
  static auto* set = new std::unordered_set<const HoxMpegReader*>;  // lives until the process ends
  return *set;
}

}  // namespace

HoxMpegReader* IssueReader(int32_t slot) {
  auto* reader = new (std::nothrow) HoxMpegReader{kHoxMpegReaderTag, slot};
  if (!reader) return nullptr;
  std::lock_guard<std::mutex> g(lock);
  try {
    Issued().insert(reader);
  } catch (const std::bad_alloc&) {
    delete reader;
    return nullptr;
  }
  return reader;
}

bool IsIssued(const HoxMpegReader* reader) {
  if (!reader) return false;
  std::lock_guard<std::mutex> g(lock);
  return Issued().count(reader) != 0 && reader->tag == kHoxMpegReaderTag;
}

void EndReader(HoxMpegReader* reader) {
  {
    std::lock_guard<std::mutex> g(lock);
    if (!reader || Issued().erase(reader) == 0) return;
  }
  reader->tag = 0;
  delete reader;
}

}  // namespace hostplay
