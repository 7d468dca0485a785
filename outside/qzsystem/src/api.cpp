// The exported entry points. Compiled once per library file, with
// QZSYSTEM_PROGRAM_STREAM set to 1 for the ISO/IEC 13818-1 libraries.
#include <mutex>
#include <new>
#include <set>

#include "muxer.h"

#ifndef QZSYSTEM_PROGRAM_STREAM
#error "QZSYSTEM_PROGRAM_STREAM must be 0 or 1"
#endif

namespace {

using qzs::Muxer;

// Handles are the instances' addresses, known only while they are open.
// Stream handles are the addresses of an instance's stream slots.
struct Instance {
  Muxer muxer{QZSYSTEM_PROGRAM_STREAM != 0};
  char streamSlot[qzs::kStreamCount] = {};
};

std::mutex g_lock;
std::set<Instance*>& Instances() {
  static std::set<Instance*> instances;
  return instances;
}

Instance* Find(HQZSYSTEM handle) {
  std::lock_guard<std::mutex> lock(g_lock);
  auto it = Instances().find(static_cast<Instance*>(handle));
  return it == Instances().end() ? nullptr : *it;
}

// The stream index of a stream handle of this instance, or -1.
int StreamOf(Instance* inst, HQZSTREAM stream) {
  for (int i = 0; i < qzs::kStreamCount; ++i) {
    if (stream == &inst->streamSlot[i] && inst->muxer.StreamOpen(i)) return i;
  }
  return -1;
}

// Runs `call` on the instance of `handle` with its record; 2 for a handle
// that is not one, 4 for a missing record.
template <class Record, class Call>
LONG WithRecord(HQZSYSTEM handle, Record* record, Call call) {
  Instance* inst = Find(handle);
  if (!inst) return QZS_BAD_HANDLE;
  if (!record) return QZS_NULL_POINTER;
  return call(inst->muxer, *record);
}

// Runs `call` on the instance of `handle` with the index of its stream; 2 for
// a handle that is not one, 4 for a stream that is not the instance's.
template <class Call>
LONG WithStream(HQZSYSTEM handle, HQZSTREAM stream, Call call) {
  Instance* inst = Find(handle);
  if (!inst) return QZS_BAD_HANDLE;
  const int i = StreamOf(inst, stream);
  if (i < 0) return QZS_NULL_POINTER;
  return call(inst->muxer, i);
}

}  // namespace

ORV_API HQZSYSTEM WINAPI QzSystemEncodeOpen() {
  Instance* inst = new (std::nothrow) Instance;
  if (!inst) return nullptr;
  try {
    std::lock_guard<std::mutex> lock(g_lock);
    Instances().insert(inst);
  } catch (const std::bad_alloc&) {
    delete inst;
    return nullptr;
  }
  return inst;
}

ORV_API LONG WINAPI QzSystemEncodeClose(HQZSYSTEM handle) {
  Instance* inst;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = Instances().find(static_cast<Instance*>(handle));
    if (it == Instances().end()) return QZS_BAD_HANDLE;
    inst = *it;
    Instances().erase(it);
  }
  delete inst;
  return QZS_OK;
}

ORV_API LONG WINAPI QzSystemEncodeQuery(HQZSYSTEM handle, SystemParamSet* set) {
  return WithRecord(handle, set, [](Muxer& m, SystemParamSet& s) { return m.Query(s); });
}

ORV_API LONG WINAPI QzSystemEncodeStatus(HQZSYSTEM handle, SystemEncodeStatus* status) {
  return WithRecord(handle, status, [](Muxer& m, SystemEncodeStatus& s) {
    m.Status(s);
    return LONG(QZS_OK);
  });
}

ORV_API LONG WINAPI QzSystemEncodeSetParam(HQZSYSTEM handle, SystemParamSet* set) {
  return WithRecord(handle, set, [](Muxer& m, SystemParamSet& s) { return m.SetParam(s); });
}

ORV_API LONG WINAPI QzSystemEncodeGetParam(HQZSYSTEM handle, SystemParamSet* set) {
  return WithRecord(handle, set, [](Muxer& m, SystemParamSet& s) { return m.GetParam(s); });
}

ORV_API LONG WINAPI QzSystemEncodeBegin(HQZSYSTEM handle, SystemBeginWord* beginWord) {
  return WithRecord(handle, beginWord, [&](Muxer& m, SystemBeginWord&) { return m.Begin(beginWord); });
}

ORV_API LONG WINAPI QzSystemEncode(HQZSYSTEM handle, HQZSTREAM stream, SystemEncodeIo* io) {
  if (!Find(handle)) return QZS_BAD_HANDLE;
  if (!io) return QZS_NULL_POINTER;
  return WithStream(handle, stream, [&](Muxer& m, int i) {
    io->outputBytes = 0;
    if ((!io->input && io->inputBytes) || (!io->output && io->outputCapacity)) return LONG(QZS_NULL_POINTER);
    uint32_t written = 0;
    LONG r = m.Encode(i, static_cast<const uint8_t*>(io->input), io->inputBytes, static_cast<uint8_t*>(io->output),
                      io->outputCapacity, written);
    io->outputBytes = written;
    return r;
  });
}

ORV_API LONG WINAPI QzSystemEncodeFlush(HQZSYSTEM handle, SystemEncodeIo* io) {
  return WithRecord(handle, io, [](Muxer& m, SystemEncodeIo& o) {
    o.outputBytes = 0;
    if (!o.output && o.outputCapacity) return LONG(QZS_NULL_POINTER);
    uint32_t written = 0;
    LONG r = m.Flush(static_cast<uint8_t*>(o.output), o.outputCapacity, written);
    o.outputBytes = written;
    return r;
  });
}

ORV_API LONG WINAPI QzSystemEncodeEnd(HQZSYSTEM handle, LONG) {
  Instance* inst = Find(handle);
  if (!inst) return QZS_BAD_HANDLE;
  return inst->muxer.End();
}

ORV_API HQZSTREAM WINAPI QzSystemEncodeStreamOpen(HQZSYSTEM handle, DWORD streamCode) {
  Instance* inst = Find(handle);
  if (!inst) return nullptr;
  int i = inst->muxer.OpenStream(streamCode);
  return i < 0 ? nullptr : &inst->streamSlot[i];
}

ORV_API LONG WINAPI QzSystemEncodeStreamClose(HQZSYSTEM handle, HQZSTREAM stream) {
  return WithStream(handle, stream, [](Muxer& m, int i) { return m.CloseStream(i); });
}

ORV_API LONG WINAPI QzSystemEncodeStreamSetFormat(HQZSYSTEM handle, HQZSTREAM stream, const void* format) {
  return WithStream(handle, stream, [&](Muxer& m, int i) { return m.SetFormat(i, format); });
}

ORV_API LONG WINAPI QzSystemEncodeStreamGetFormat(HQZSYSTEM handle, HQZSTREAM stream, void* format) {
  return WithStream(handle, stream, [&](Muxer& m, int i) { return m.GetFormat(i, format); });
}

ORV_API LONG WINAPI QzGetMPEGFileInfo(LPCSTR, void*) { return QZS_NOT_SUPPORTED; }
