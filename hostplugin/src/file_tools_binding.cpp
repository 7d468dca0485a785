// Binds the file description to the front end's file tools, imported with
// the library, and to the playback module's video reader, looked up by name
// in the loaded module when the first reader is asked for (a module without
// it leaves the frame counts as they are).
#include "encfront/file_tools.h"
#include "hostplay/hostplay.h"
#include "hostplugin/src/file_info.h"
#include "win32/win32.h"

namespace {

constexpr const char* kPlaybackModule = "HoxMPEG.dll";

struct ReaderEntries {
  bool looked = false;
  HoxMpegReader*(__cdecl* begin)(const char*, BITMAPINFOHEADER*, uint32_t) = nullptr;
  int32_t(__cdecl* read)(HoxMpegReader*, int32_t, void**, uint32_t) = nullptr;
  void(__cdecl* end)(HoxMpegReader*) = nullptr;
};

template <typename Fn>
void Bind(HMODULE module, const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

ReaderEntries& Readers() {
  static ReaderEntries r;
  if (!r.looked) {
    r.looked = true;
    if (HMODULE module = GetModuleHandleA(kPlaybackModule)) {
      Bind(module, "HOXMPEG_ReadVideoBegin", &r.begin);
      Bind(module, "HOXMPEG_ReadVideo", &r.read);
      Bind(module, "HOXMPEG_ReadVideoEnd", &r.end);
    }
  }
  return r;
}

HoxMpegReader* __cdecl ReadVideoBegin(const char* name, BITMAPINFOHEADER* header, uint32_t flags) {
  const ReaderEntries& r = Readers();
  return r.begin && r.read && r.end ? r.begin(name, header, flags) : nullptr;
}
int32_t __cdecl ReadVideo(HoxMpegReader* reader, int32_t frame, void** picture, uint32_t flags) {
  return Readers().read(reader, frame, picture, flags);
}
void __cdecl ReadVideoEnd(HoxMpegReader* reader) { Readers().end(reader); }

struct Binder {
  Binder() {
    hox::FileTools t;
    t.getInfoEx = GetMPEGFileInfoEx;
    t.minPtsForward = SearchMinPTSForward;
    t.maxPtsBackward = SearchMaxPTSBackward;
    t.lastPackDataSize = GetLastPackDataSize;
    t.gopTimeCodeForward = SearchGOPTimeCodeForward;
    t.gopTimeCodeBackward = SearchGOPTimeCodeBackward;
    t.sequenceHeader = SearchSeqenceHeader;
    t.readVideoBegin = ReadVideoBegin;
    t.readVideo = ReadVideo;
    t.readVideoEnd = ReadVideoEnd;
    hox::SetFileTools(t);
  }
} binder;

}  // namespace
