// The frame-level entry points: handles, parameters, capabilities, the
// begin/end of a run with its table cache, and the library's entry routine.
#include <cstring>
#include <new>
#include <set>

#include "attach_counter.h"
#include "audioenc/audioenc.h"
#include "coder.h"
#include "convert.h"
#include "resources.h"
#include "tables.h"
#include "win32/win32.h"

using namespace orv::audioenc;

namespace {

constexpr uint32_t kHandleMagic = 0x51324155;  // "UA2Q"

// State behind one handle. After Begin, params.header points at the header member, and the address
// of params tells whose run is current, so a record must stay at its address until Close.
struct HandleRecord {
  uint32_t magic;
  MPAudioFrameIO* io;           // the frame of the current call
  AudioFrameParams params;
  AudioFrameHeader header;
  bool paramsSet;
};

// Open handles. Lock looks a pointer up here before reading through it, so a closed or foreign
// handle is refused without being dereferenced.
std::set<HandleRecord*> g_handles;
LONG g_openCount = 0;

// Tables of the run, loaded once until End (or the next Open).
struct ResourceCache {
  // One loaded resource; null data means not loaded yet.
  struct Slot {
    const unsigned char* data = nullptr;
    uint32_t size = 0;
  };
  Slot cb[3], th[3], alloc, enwindow;
  // Number of the table held in alloc, -1 for none. Begin empties that slot when the number
  // changes.
  int allocNumber = -1;
  void Clear() { *this = ResourceCache{}; }
  // Loads only an empty slot. A failed load leaves data null, so the next Begin tries again.
  static bool Load(Slot* s, const char* name) {
    if (!s->data) s->data = LockBinResource(name, &s->size);
    return s->data != nullptr;
  }
};
ResourceCache g_cache;

// Validates a handle and returns its record, or null; despite the name it takes no lock, so
// nothing has to be released.
HandleRecord* Lock(HMPAUDIO h) {
  auto* r = static_cast<HandleRecord*>(h);
  if (!r || !g_handles.count(r) || r->magic != kHandleMagic) return nullptr;
  return r;
}

bool Valid(const MPAudioParam& p) {
  auto bit = [](LONG v) { return v == 0 || v == 1; };
  if (p.layer != 2) return false;
  if (p.bitRateIndex < 1 || p.bitRateIndex > 14) return false;
  if (p.samplingFrequency < 0 || p.samplingFrequency > 2) return false;
  if (p.mode < 0 || p.mode > 3) return false;
  if (p.modeExtension < 0 || p.modeExtension > 3) return false;
  if (!bit(p.errorProtection) || !bit(p.padding) || !bit(p.privateBit) || !bit(p.copyright) || !bit(p.original))
    return false;
  if (p.emphasis < 0 || p.emphasis > 3) return false;
  // Bit rate index and mode restrict each other. Two-channel modes refuse 1, 2, 3 and 5, and
  // single channel refuses 11 to 14: index 5 needs mode 3, index 12 needs another mode, and index
  // 10 suits all four.
  if (p.mode != 3) {
    switch (p.bitRateIndex) {
      case 1: case 2: case 3: case 5: return false;
      default: break;
    }
  } else if (p.bitRateIndex >= 11) {
    return false;
  }
  return true;
}


}  // namespace

// Returns null when either the record or its entry in g_handles cannot be allocated; the exception
// is caught so that it does not cross the library's C-style interface. The new record is zeroed,
// so paramsSet starts false. The table cache is shared by all handles and is emptied here.
ORV_API HMPAUDIO WINAPI MPAudioEncodeOpen() {
  auto* r = new (std::nothrow) HandleRecord{};
  if (!r) return nullptr;
  r->magic = kHandleMagic;
  try {
    g_handles.insert(r);
  } catch (...) {
    delete r;
    return nullptr;
  }
  ++g_openCount;
  g_cache.Clear();
  return r;
}

ORV_API LONG WINAPI MPAudioEncodeClose(HMPAUDIO handle) {
  HandleRecord* r = Lock(handle);
  if (!r) return MPA_BAD_HANDLE;
  // The run holds a pointer to r->params, so it has to finish before the record is deleted. A run
  // that belongs to another handle is left alone.
  if (CurrentRun() && CurrentRun()->params == &r->params) FinishRun();
  --g_openCount;
  g_handles.erase(r);
  r->magic = 0;
  delete r;
  return MPA_OK;
}

ORV_API LONG WINAPI MPAudioEncodeQuery(HMPAUDIO handle, MPAudioParam* param) {
  if (!param) return MPA_NULL_POINTER;
  if (!Lock(handle)) return MPA_BAD_HANDLE;
  return Valid(*param) ? MPA_OK : MPA_INVALID;
}

// Needs no valid handle. Fields out of range are replaced in the caller's structure, for example a
// bitRateIndex of 20 by 10, and MPA_CAPS_CORRECTED reports that. The bit rate range here, 0 to 15,
// is wider than the one Valid accepts, so MPA_OK does not promise that SetParam will agree.
ORV_API LONG WINAPI MPAudioEncodeGetCaps(HMPAUDIO, MPAudioCaps* caps) {
  if (!caps) return MPA_NULL_POINTER;
  bool changed = false;
  auto fix = [&](LONG& field, bool ok, LONG value) {
    if (!ok) {
      field = value;
      changed = true;
    }
  };
  fix(caps->layer, caps->layer == 2, 2);
  fix(caps->id, caps->id == 1, 1);
  fix(caps->samplingFrequency, caps->samplingFrequency >= 0 && caps->samplingFrequency <= 2, 0);
  fix(caps->bitsPerSample, caps->bitsPerSample == 16, 16);
  fix(caps->bitRateIndex, caps->bitRateIndex >= 0 && caps->bitRateIndex <= 15, 10);
  return changed ? MPA_CAPS_CORRECTED : MPA_OK;
}

// Counts the handles open across the library; the handle argument is ignored and a null pointer is
// accepted.
ORV_API LONG WINAPI MPAudioEncodeStatus(HMPAUDIO, LONG* openHandles) {
  if (openHandles) *openHandles = g_openCount;
  return MPA_OK;
}

// All checks come before the first write, so a refused call leaves the earlier parameters intact.
// During a run the coder reads this same header through params.header, so new values reach it
// directly.
ORV_API LONG WINAPI MPAudioEncodeSetParam(HMPAUDIO handle, MPAudioParam* param) {
  if (!param) return MPA_NULL_POINTER;
  if (!Valid(*param)) return MPA_INVALID;
  HandleRecord* r = Lock(handle);
  if (!r) return MPA_BAD_HANDLE;
  AudioFrameHeader& h = r->header;
  h.id = 1;
  h.layer = 2;
  h.samplingFrequency = param->samplingFrequency;
  // Only joint stereo keeps the caller's extension; the other modes store 0, whatever was passed.
  if (param->mode == kModeJoint) {
    h.mode = kModeJoint;
    h.modeExtension = param->modeExtension;
  } else if (param->mode == kModeDual || param->mode == kModeSingle) {
    h.mode = param->mode;
    h.modeExtension = 0;
  } else {
    h.mode = kModeStereo;
    h.modeExtension = 0;
  }
  h.bitRateIndex = param->bitRateIndex;
  h.emphasis = param->emphasis;
  h.copyright = param->copyright;
  h.privateBit = param->privateBit;
  h.original = param->original;
  h.errorProtection = param->errorProtection != 0 ? 1 : 0;
  r->paramsSet = true;
  return MPA_OK;
}

ORV_API LONG WINAPI MPAudioEncodeGetParam(HMPAUDIO handle, MPAudioParam* param) {
  if (!param) return MPA_NULL_POINTER;
  HandleRecord* r = Lock(handle);
  if (!r) return MPA_BAD_HANDLE;
  if (!r->paramsSet) return MPA_NOT_SET;
  const AudioFrameHeader& h = r->header;
  param->layer = 2;
  param->id = 1;
  param->bitRateIndex = h.bitRateIndex;
  param->samplingFrequency = h.samplingFrequency;
  param->mode = h.mode;
  param->modeExtension = h.modeExtension;
  param->errorProtection = h.errorProtection == 1 ? 1 : 0;
  // This is the header's own padding bit, which SetParam does not set from the caller's value.
  param->padding = h.padding;
  param->privateBit = h.privateBit;
  param->copyright = h.copyright;
  param->original = h.original;
  param->emphasis = h.emphasis;
  return MPA_OK;
}

// Prepares a run in a fixed order: tables, run, psychoacoustic model, frame parameters. SetParam
// must have succeeded first. A failure after StartRun calls FinishRun, so no half-prepared run
// stays current.
ORV_API LONG WINAPI MPAudioEncodeBegin(HMPAUDIO handle) {
  HandleRecord* r = Lock(handle);
  if (!r) return MPA_BAD_HANDLE;
  if (!r->paramsSet) return MPA_NOT_SET;
  AudioFrameHeader& h = r->header;
  r->params.header = &h;

  // Every table is attempted; any one missing fails the call.
  static const char* const kCb[3] = {"TBL2cb0", "TBL2cb1", "TBL2cb2"};
  static const char* const kTh[3] = {"TBL2th0", "TBL2th1", "TBL2th2"};
  static const char* const kAlloc[4] = {"TBLalloc_0", "TBLalloc_1", "TBLalloc_2", "TBLalloc_3"};
  const int sf = h.samplingFrequency;
  const int table = ChooseAllocTable(sf, h.bitRateIndex, h.mode);
  // There is one allocation slot for four tables, so a changed number must empty it or Load would
  // keep the old table. The cb and th slots are indexed by sampling frequency and need no such
  // check.
  if (g_cache.allocNumber != table) {
    g_cache.alloc = {};
    g_cache.allocNumber = table;
  }
  bool ok = ResourceCache::Load(&g_cache.cb[sf], kCb[sf]);
  // Load stands left of && so that it runs even when ok is already false.
  ok = ResourceCache::Load(&g_cache.th[sf], kTh[sf]) && ok;
  ok = ResourceCache::Load(&g_cache.alloc, kAlloc[table]) && ok;
  ok = ResourceCache::Load(&g_cache.enwindow, "TBLenwindow") && ok;
  if (!ok) return MPA_NO_RESOURCE;

  CoderRun* run = StartRun(&r->params);
  if (!run) return MPA_NO_RESOURCE;
  if (!run->psycho.Begin(g_cache.cb[sf].data, g_cache.cb[sf].size, g_cache.th[sf].data, g_cache.th[sf].size)) {
    FinishRun();
    return MPA_NO_RESOURCE;
  }
  // With -1 no table counts as in use, which makes SetupFrameParams read the allocation table
  // anew. An sblimit of 0 afterwards means that the resource was missing.
  r->params.tableInUse = -1;
  SetupFrameParams(&r->params);
  if (r->params.sblimit == 0) {
    FinishRun();
    return MPA_NO_RESOURCE;
  }
  return MPA_OK;
}

ORV_API LONG WINAPI MPAudioEncode(HMPAUDIO handle, MPAudioFrameIO* io) {
  if (!io) return MPA_INVALID;
  HandleRecord* r = Lock(handle);
  if (!r) return MPA_BAD_HANDLE;
  if (!r->paramsSet) return MPA_NOT_SET;
  CoderRun* run = CurrentRun();
  // Without a begun run on this handle there is no working storage.
  if (!run || run->params != &r->params) return MPA_NOT_SET;
  if (!io->pcm) return MPA_INVALID;
  r->io = io;
  return EncodeLayer2Frame(run, io);
}

// Succeeds without a run too, and then just empties the cache. The parameters stay set, so Begin
// may follow without another SetParam.
ORV_API LONG WINAPI MPAudioEncodeEnd(HMPAUDIO handle) {
  HandleRecord* r = Lock(handle);
  if (!r) return MPA_BAD_HANDLE;
  if (CurrentRun() && CurrentRun()->params == &r->params) FinishRun();
  g_cache.Clear();
  return MPA_OK;
}

// The converters write only within the destination's room: a conversion
// that would need more than the entry count gives 6 and writes nothing.
ORV_API LONG WINAPI MPAudioExpandBit(MPAudioBitConv* conv) {
  if (!conv || !conv->source || !conv->destination || conv->sourceBytes == 0 || conv->destinationBytes == 0 ||
      conv->fromCode >= 2 || conv->toCode >= 2)
    return MPA_INVALID;
  if (conv->fromCode == conv->toCode && conv->fromCode >= 0) {
    std::memcpy(conv->destination, conv->source, conv->destinationBytes);
    return MPA_OK;
  }
  if (conv->fromCode == 0 && conv->toCode == 1) {
    // The product is formed in 64 bits so that a large source size cannot wrap round and pass the
    // test.
    if (static_cast<uint64_t>(conv->destinationBytes) < 2ull * conv->sourceBytes) return MPA_INVALID;
    Expand8To16(static_cast<const uint8_t*>(conv->source), conv->sourceBytes, static_cast<int16_t*>(conv->destination));
    // destinationBytes is the available room on entry and the bytes written on return.
    conv->destinationBytes = 2 * conv->sourceBytes;
    return MPA_OK;
  }
  if (conv->fromCode == 1 && conv->toCode == 0) {
    // Each 16-bit sample becomes one byte and an odd last byte is ignored: 101 source bytes give
    // 50.
    if (conv->destinationBytes < conv->sourceBytes / 2) return MPA_INVALID;
    Reduce16To8(static_cast<const int16_t*>(conv->source), conv->sourceBytes / 2, static_cast<uint8_t*>(conv->destination));
    conv->destinationBytes = conv->sourceBytes / 2;
    return MPA_OK;
  }
  return MPA_UNSUPPORTED;
}

ORV_API LONG WINAPI MPAudioConvFreq(MPAudioFreqConv* conv) {
  if (!conv || !conv->source || !conv->destination || conv->sourceBytes == 0 || conv->code < 0 || conv->code == 3 ||
      conv->code >= 7 || conv->family < 0 || conv->family > 2)
    return MPA_INVALID;
  if (conv->code == 2 || conv->code == 6) {
    std::memcpy(conv->destination, conv->source, conv->destinationBytes);
    return MPA_OK;
  }
  // Codes 0 and 1 are mono and 4 and 5 stereo; the first of each pair upsamples by 4, the second
  // by 2.
  const int factor = (conv->code == 0 || conv->code == 4) ? 4 : 2;
  const int channels = conv->code < 3 ? 1 : 2;
  // Only whole frames are converted: 1003 stereo bytes hold 250 frames, which at factor 4 become
  // 4000 bytes.
  const size_t frames = conv->sourceBytes / 2 / channels;
  const uint64_t written = static_cast<uint64_t>(frames) * channels * 2 * factor;
  // Checked before the kernel runs, so a refused call writes nothing; the second limit keeps the
  // cast to DWORD below exact.
  if (written > conv->destinationBytes || written > 0xFFFFFFFFull) return MPA_INVALID;
  UpsampleKernels k;
  InitUpsampleKernels(&k, OrvCpuFeatures());
  (factor == 4 ? k.upsample4 : k.upsample2)(static_cast<const int16_t*>(conv->source), frames, channels,
                                            static_cast<int16_t*>(conv->destination));
  conv->destinationBytes = static_cast<DWORD>(written);
  return MPA_OK;
}

// Returning FALSE on process attach makes Windows fail the load, so the attach counter can refuse
// a process. Thread notifications simply return TRUE.
ORV_API BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    SetModuleOfLibrary(module);
    return AttachCounterIncrement() ? TRUE : FALSE;
  }
  if (reason == DLL_PROCESS_DETACH) AttachCounterDecrement();
  return TRUE;
}
