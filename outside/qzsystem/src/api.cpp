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
  Instance* inst = Find(handle);
  if (!inst) return QZS_BAD_HANDLE;
  if (!set) return QZS_NULL_POINTER;
  return inst->muxer.Query(*set);
}

ORV_API LONG WINAPI QzSystemEncodeStatus(HQZSYSTEM handle, SystemEncodeStatus* status) {
  Instance* inst = Find(handle);
  if (!inst) return QZS_BAD_HANDLE;
  if (!status) return QZS_NULL_POINTER;
  inst->muxer.Status(*status);
  return QZS_OK;
}

ORV_API LONG WINAPI QzSystemEncodeSetParam(HQZSYSTEM handle, SystemParamSet* set) {
  Instance* inst = Find(handle);
  if (!inst) return QZS_BAD_HANDLE;
  if (!set) return QZS_NULL_POINTER;
  return inst->muxer.SetParam(*set);
}

ORV_API LONG WINAPI QzSystemEncodeGetParam(HQZSYSTEM handle, SystemParamSet* set) {
  Instance* inst = Find(handle);
  if (!inst) return QZS_BAD_HANDLE;
  if (!set) return QZS_NULL_POINTER;
  return inst->muxer.GetParam(*set);
}

ORV_API LONG WINAPI QzSystemEncodeBegin(HQZSYSTEM handle, SystemBeginWord* beginWord) {
  Instance* inst = Find(handle);
  if (!inst) return QZS_BAD_HANDLE;
  return inst->muxer.Begin(beginWord);
}

ORV_API LONG WINAPI QzSystemEncode(HQZSYSTEM handle, HQZSTREAM stream, SystemEncodeIo* io) {
  Instance* inst = Find(handle);
  if (!inst) return QZS_BAD_HANDLE;
  if (!io) return QZS_NULL_POINTER;
  int i = StreamOf(inst, stream);
  if (i < 0) return QZS_NULL_POINTER;
  io->outputBytes = 0;
  if ((!io->input && io->inputBytes) || (!io->output && io->outputCapacity)) return QZS_NULL_POINTER;
  uint32_t written = 0;
  LONG r = inst->muxer.Encode(i, static_cast<const uint8_t*>(io->input), io->inputBytes,
                              static_cast<uint8_t*>(io->output), io->outputCapacity, written);
  io->outputBytes = written;
  return r;
}

ORV_API LONG WINAPI QzSystemEncodeFlush(HQZSYSTEM handle, SystemEncodeIo* io) {
  Instance* inst = Find(handle);
  if (!inst) return QZS_BAD_HANDLE;
  if (!io) return QZS_NULL_POINTER;
  io->outputBytes = 0;
  if (!io->output && io->outputCapacity) return QZS_NULL_POINTER;
  uint32_t written = 0;
  LONG r = inst->muxer.Flush(static_cast<uint8_t*>(io->output), io->outputCapacity, written);
  io->outputBytes = written;
  return r;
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
  Instance* inst = Find(handle);
  if (!inst) return QZS_BAD_HANDLE;
  int i = StreamOf(inst, stream);
  if (i < 0) return QZS_NULL_POINTER;
  return inst->muxer.CloseStream(i);
}

ORV_API LONG WINAPI QzSystemEncodeStreamSetFormat(HQZSYSTEM handle, HQZSTREAM stream, const void* format) {
  Instance* inst = Find(handle);
  if (!inst) return QZS_BAD_HANDLE;
  int i = StreamOf(inst, stream);
  if (i < 0) return QZS_NULL_POINTER;
  return inst->muxer.SetFormat(i, format);
}

ORV_API LONG WINAPI QzSystemEncodeStreamGetFormat(HQZSYSTEM handle, HQZSTREAM stream, void* format) {
  Instance* inst = Find(handle);
  if (!inst) return QZS_BAD_HANDLE;
  int i = StreamOf(inst, stream);
  if (i < 0) return QZS_NULL_POINTER;
  return inst->muxer.GetFormat(i, format);
}

ORV_API LONG WINAPI QzGetMPEGFileInfo(LPCSTR, void*) { return QZS_NOT_SUPPORTED; }
