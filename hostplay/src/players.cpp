// HoxMPEG's players: a child window over the host's window per file, a
// media graph of the system's filters when one can be built, else the
// playback session of KxDecode, whose pictures appear only where the
// player goes.
#include <cstdio>
#include <cstring>
#include <string>

#include "dshow/dshow.h"
#include "hostplay/hostplay.h"
#include "hostplay/src/module.h"
#include "hostplay/src/positions.h"
#include "mdaccess/mdaccess.h"
#include "ui/ui.h"
#include "win32/registry.h"

namespace hostplay {
namespace {

using orv::com::Ptr;

// Pointers handed to the host point into this fixed table, so no slot is heap allocated and
// kHoxPlayerSlots bounds the players open at once. A slot is free when inUse is 0 and child is
// null; ending a player resets its slot, and a later begin may hand out the same address again.
HoxPlayer players[kHoxPlayerSlots];

constexpr DWORD kChildStyle = WS_CHILD | WS_VISIBLE;
// Filters registered with exactly this merit are still listed, although the graph's own automatic
// connection passes them over.
constexpr DWORD kMinimumMerit = MERIT_DO_NOT_USE;
// Registered names are cut to this length before comparing, so a name wanted from the lists below
// must not be longer.
constexpr size_t kFriendlyNameChars = 30;

constexpr const char* kReaderName = "Orv Clipmere Reader";
constexpr const char* kVideoDecoderName = "OrvKxVideo";
constexpr const char* kAudioDecoderName = "OrvKxAudio";
constexpr const char* kSplitterName = "Orv Splitter";

constexpr const char* kOverlayKey = "Software\\Orv\\DVD Player\\MPEG2";
constexpr const char* kOverlayValue = "OverlayMixer";

// The md session's video and audio settings of HOXMPEG_PlaySetStatus.
constexpr uint32_t kMdVideoOn[4] = {1, 0x4000, 0, 0};
constexpr uint32_t kMdAudioOn[4] = {0, 0x30002, 0, 0};

// A player of the table that is in use (any other pointer is no player).
bool Valid(const HoxPlayer* p) {
  // The comparison is made on integers because ordering unrelated pointers is unspecified in C++.
  // Null falls below the table, and the remainder test turns away addresses inside a slot; inUse
  // is read after the address has passed both.
  const auto at = reinterpret_cast<uintptr_t>(p);
  const auto first = reinterpret_cast<uintptr_t>(players);
  if (at < first || at >= first + sizeof players || (at - first) % sizeof(HoxPlayer) != 0) return false;
  return p->inUse == 1;
}

bool HasVideo(const HoxPlayer* p) { return p->noVideo == 0; }

// A position is a frame number when there is video and a sample number when there is not. These
// rates let the conversions in positions.cpp tell which, with frame rates counted per 1000 seconds
// (25 frames a second is 25000).
PlayRates RatesOf(const HoxPlayer* p) { return {HasVideo(p), p->frameRate, p->samplingRate, p->byteRate}; }

// A failing graph call: its text is fetched (the host sees only the 0).
bool Failed(HRESULT hr) {
  // S_FALSE counts as success here, which matters for Pause and Run: they return it while the
  // graph is still changing state.
  if (SUCCEEDED(hr)) return false;
  char text[256];
  AMGetErrorTextA(hr, text, sizeof text);
  return true;
}

// A null object gives false, so callers can pass a graph that was not built.
template <class I>
bool Ask(IUnknown* object, REFIID iid, Ptr<I>* out) {
  return object && SUCCEEDED(object->QueryInterface(iid, out->OutVoid()));
}

// Each byte becomes the character of the same value, without a code page. The unsigned cast keeps
// a byte such as 0xE9 from being sign-extended to 0xFFE9.
std::wstring Widen(const char* s) {
  std::wstring w;
  for (; *s; ++s) w += wchar_t(static_cast<unsigned char>(*s));
  return w;
}

// The message is posted, not sent, so the host handles it from its own queue after the window
// procedure here has moved on.
void PostNotify(const HoxPlayer* p, WPARAM what) { PostMessageA(p->notifyWindow, WM_COMMAND, what, 0); }

// ---------------------------------------------------------------------
// The player window.

HoxPlayer* PlayerOfWindow(HWND h) {
  // The window's extra bytes hold a pointer to a small heap cell, and the cell holds the player.
  // Null comes back before WM_NCCREATE, after WM_NCDESTROY, and in between until HOXMPEG_PlayBegin
  // fills the cell, so messages sent during creation get default handling.
  auto* block = reinterpret_cast<HoxPlayer**>(GetWindowLongPtrA(h, 0));
  return block ? *block : nullptr;
}

void FetchGraphEvents(HoxPlayer* p) {
  Ptr<IMediaEventEx> events;
  if (!Ask(p->graph, IID_IMediaEventEx, &events)) return;
  long code;
  LONG_PTR p1, p2;
  // With a timeout of 0 the call returns at once when the queue is empty. The loop is needed
  // because one window message may stand for several queued events; it ends at the first
  // completion or abort, so the host gets at most one notification per pass.
  while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
    events->FreeEventParams(code, p1, p2);
    if (code == EC_COMPLETE) {
      PostNotify(p, PLAYNOTIFY_COMPLETE);
      break;
    }
    if (code == EC_USERABORT || code == EC_ERRORABORT) {
      PostNotify(p, PLAYNOTIFY_ABORT);
      break;
    }
  }
}

LRESULT CALLBACK PlayerWindowProc(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    // The cell starts out null, so this message goes on to DefWindowProcA, whose result lets the
    // creation continue.
    SetWindowLongPtrA(h, 0, reinterpret_cast<LONG_PTR>(new HoxPlayer* {nullptr}));
  } else if (message == WM_NCDESTROY) {
    delete reinterpret_cast<HoxPlayer**>(GetWindowLongPtrA(h, 0));
    // Clearing the slot after the delete makes the lookup just below return null instead of
    // reading the freed cell.
    SetWindowLongPtrA(h, 0, 0);
  }
  HoxPlayer* p = PlayerOfWindow(h);
  if (!p) return DefWindowProcA(h, message, wParam, lParam);
  switch (message) {
    case WM_LBUTTONDOWN:
      // The coordinates in lParam can be passed on unchanged because the child sits at 0,0 of the
      // parent's client area.
      PostMessageA(p->parent, message, wParam, lParam);
      break;
    case kHoxPlayGraphEvent:
      FetchGraphEvents(p);
      return 0;
    case kHoxPlayShowDone:
      PostNotify(p, PLAYNOTIFY_COMPLETE);
      return 0;
    case MM_MCINOTIFY:
      if (wParam == MCI_NOTIFY_SUCCESSFUL) {
        PostNotify(p, PLAYNOTIFY_COMPLETE);
        return 0;
      }
      if (wParam == MCI_NOTIFY_SUPERSEDED || wParam == MCI_NOTIFY_ABORTED || wParam == MCI_NOTIFY_FAILURE) {
        PostNotify(p, PLAYNOTIFY_ABORT);
        return 0;
      }
      break;
    default:
      break;
  }
  return DefWindowProcA(h, message, wParam, lParam);
}

// Dispatches the child's pending "shown" messages.
void DispatchShowDone(HoxPlayer* p) {
  // The filter names one window and one message, so other input stays queued. Dispatching here
  // runs PlayerWindowProc inside the exported call, and the completion is already posted to the
  // notify window when that call returns.
  MSG msg;
  while (PeekMessageA(&msg, p->child, kHoxPlayShowDone, kHoxPlayShowDone, PM_REMOVE)) DispatchMessageA(&msg);
}

// ---------------------------------------------------------------------
// OverlayMixer: saved, zeroed for a graph build, restored.

DWORD ReadOverlayMixer() {
  // The user's key is asked before the machine's. A missing value, or one that is not a four-byte
  // REG_DWORD, moves on to the next root, and 0 is returned when neither has one.
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    HKEY key;
    if (RegOpenKeyExA(root, kOverlayKey, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
    DWORD value = 0, size = sizeof value, type = 0;
    const LSTATUS s = RegQueryValueExA(key, kOverlayValue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    if (s == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value) return value;
  }
  return 0;
}

// Writes go to the user's key, creating it if needed. Since ReadOverlayMixer looks there first, a
// 0 written here takes precedence over a machine-wide value. Failure to open the key is ignored.
void WriteOverlayMixer(DWORD value) {
  HKEY key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kOverlayKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return;
  RegSetValueExA(key, kOverlayValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

// A scope guard: the value is read before the 0 is written, and put back on any way out of the
// scope. The restored value lands in the user's key even if it was read from the machine's; a
// machine value of 1 with no user value leaves a user value of 1.
class OverlayMixerOff {
 public:
  OverlayMixerOff() : saved_(ReadOverlayMixer()) { WriteOverlayMixer(0); }
  ~OverlayMixerOff() { WriteOverlayMixer(saved_); }

 private:
  DWORD saved_;
};

// ---------------------------------------------------------------------
// Building the graph.

// Finds the filters by friendly name among those of enough merit, makes
// each and adds it to the graph under its name, in the order given. The
// first one made is handed out in *first when asked for.
bool AddFiltersByName(IGraphBuilder* graph, const char* const* names, int count, Ptr<IBaseFilter>* first) {
  Ptr<IFilterMapper> mapper;
  if (Failed(CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                              mapper.OutVoid())))
    return false;
  Ptr<IEnumRegFilters> list;
  // The empty GUIDs and FALSE flags set no condition on pins or media types, leaving merit as the
  // one criterion.
  if (Failed(mapper->EnumMatchingFilters(list.Out(), kMinimumMerit, FALSE, GUID{}, GUID{}, FALSE, FALSE, GUID{},
                                         GUID{})))
    return false;
  // These arrays limit count to 4; both chains pass 3.
  CLSID found[4];
  bool have[4] = {};
  int missing = count;
  REGFILTER* r = nullptr;
  ULONG got = 0;
  while (missing > 0 && list->Next(1, &r, &got) == S_OK && got == 1) {
    char name[kFriendlyNameChars + 1] = {};
    for (size_t i = 0; i < kFriendlyNameChars && r->Name[i]; ++i) name[i] = char(r->Name[i]);
    // The first registered filter with a wanted name is taken; have[] keeps a second one of the
    // same name from lowering missing twice.
    for (int i = 0; i < count; ++i)
      if (!have[i] && std::strcmp(name, names[i]) == 0) {
        found[i] = r->Clsid;
        have[i] = true;
        --missing;
      }
    // Each entry returned by Next belongs to the caller and is released after its name and class
    // id have been used.
    CoTaskMemFree(r);
  }
  // Nothing has been added to the graph yet, so a chain with an unregistered filter leaves it
  // unchanged. A failure further down can leave some filters in it.
  if (missing > 0) return false;
  for (int i = 0; i < count; ++i) {
    Ptr<IBaseFilter> filter;
    if (Failed(CoCreateInstance(found[i], nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.OutVoid())))
      return false;
    if (Failed(graph->AddFilter(filter.Get(), Widen(names[i]).c_str()))) return false;
    if (i == 0 && first) {
      // The local pointer drops its reference at the end of this pass, so the copy handed out
      // needs one of its own.
      filter->AddRef();
      *first->Out() = filter.Get();
    }
  }
  return true;
}

// Takes out of the graph what a given-up chain put there.
void RemoveFiltersByName(IGraphBuilder* graph, const char* const* names, int count) {
  // Names that are not found are skipped, which lets this clean up after a chain that was added in
  // part.
  for (int i = 0; i < count; ++i) {
    Ptr<IBaseFilter> filter;
    if (SUCCEEDED(graph->FindFilterByName(Widen(names[i]).c_str(), filter.Out()))) graph->RemoveFilter(filter.Get());
  }
}

// The reader must stay first, because AddFiltersByName hands out the filter at index 0. Having the
// decoders in the graph beforehand matters too: rendering tries filters already present before it
// searches the registered ones.
constexpr const char* kReaderChain[] = {kReaderName, kVideoDecoderName, kAudioDecoderName};
constexpr const char* kSplitterChain[] = {kVideoDecoderName, kAudioDecoderName, kSplitterName};

// The reader may already have been handed out when a later filter fails, hence the reset.
bool AddReaderChain(Ptr<IBaseFilter>* reader, IGraphBuilder* graph) {
  if (AddFiltersByName(graph, kReaderChain, 3, reader)) return true;
  reader->Reset();
  return false;
}

HRESULT RenderPinNamed(IBaseFilter* filter, IGraphBuilder* graph, const wchar_t* name) {
  Ptr<IPin> pin;
  const HRESULT hr = filter->FindPin(name, pin.Out());
  return FAILED(hr) ? hr : graph->Render(pin.Get());
}

// Each step runs if the one before it succeeded: load the file, then render both pins. Failure of
// either pin gives up the whole chain. Success codes such as a partial render are reduced to S_OK.
HRESULT ConnectReaderPins(const char* file, Ptr<IBaseFilter>* reader, IGraphBuilder* graph) {
  Ptr<IFileSourceFilter> source;
  HRESULT hr = (*reader)->QueryInterface(IID_IFileSourceFilter, source.OutVoid());
  if (SUCCEEDED(hr)) hr = source->Load(Widen(file).c_str(), nullptr);
  if (SUCCEEDED(hr)) hr = RenderPinNamed(reader->Get(), graph, L"Video");
  if (SUCCEEDED(hr)) hr = RenderPinNamed(reader->Get(), graph, L"Audio");
  if (FAILED(hr)) reader->Reset();
  return FAILED(hr) ? hr : S_OK;
}

HRESULT AddSplitterChain(const char* file, IGraphBuilder* graph) {
  if (!AddFiltersByName(graph, kSplitterChain, 3, nullptr)) return E_FAIL;
  return graph->RenderFile(Widen(file).c_str(), nullptr);
}

// The coordinates are relative to the child, which holds once the child has been made the owner of
// the video window. Call it again after the child changes size.
void PlaceVideoWindow(HoxPlayer* p) {
  Ptr<IVideoWindow> window;
  if (!Ask(p->graph, IID_IVideoWindow, &window)) return;
  RECT r{};
  GetClientRect(p->child, &r);
  window->SetWindowPosition(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

void ShowVideoWindow(HoxPlayer* p, bool show) {
  Ptr<IVideoWindow> window;
  if (!HasVideo(p) || !Ask(p->graph, IID_IVideoWindow, &window)) return;
  if (show) window->put_AutoShow(OATRUE);
  window->put_Visible(show ? OATRUE : OAFALSE);
}

// The table is in order of preference and the first supported format wins. Two cases override it
// without asking: the reader chain works in bytes, and sound without video uses media time. If
// SetTimeFormat then refuses, the graph build fails.
bool ChooseTimeFormat(HoxPlayer* p) {
  Ptr<IMediaSeeking> seeking;
  if (!Ask(p->graph, IID_IMediaSeeking, &seeking)) return false;
  struct Choice {
    const GUID* format;
    PlayTimeFormat value;
  };
  const Choice choices[] = {{&TIME_FORMAT_FRAME, kPlayFormatFrame},
                            {&TIME_FORMAT_MEDIA_TIME, kPlayFormatMediaTime},
                            {&TIME_FORMAT_BYTE, kPlayFormatByte}};
  const Choice* chosen = nullptr;
  for (const Choice& c : choices)
    if (!chosen && seeking->IsFormatSupported(c.format) == S_OK) chosen = &c;
  // These indices depend on the order of the table above.
  if (p->readerChain) chosen = &choices[2];
  else if (!HasVideo(p)) chosen = &choices[1];
  if (!chosen || Failed(seeking->SetTimeFormat(chosen->format))) return false;
  p->timeFormat = chosen->value;
  return true;
}

// A false return may leave a partly built graph in the player; BuildPlayGraph releases it.
bool BuildGraphSteps(HoxPlayer* p) {
  if (Failed(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              reinterpret_cast<void**>(&p->graph))))
    return false;
  Ptr<IMediaEventEx> events;
  if (!Ask(p->graph, IID_IMediaEventEx, &events) ||
      Failed(events->SetNotifyWindow(reinterpret_cast<OAHWND>(p->child), kHoxPlayGraphEvent, 0)))
    return false;

  SetCursor(LoadCursorA(nullptr, IDC_WAIT));
  // The result is 1 when the file name splits into a part name and the files for parts 0 and 1
  // both exist. The duration is worked out from their summed size: 1,764,000 bytes at 176,400
  // bytes a second and a frame rate of 25000 give 250 frames.
  const bool divided = DividedFileDuration(p->fileName, p->frameRate, p->byteRate, &p->duration) == 1;
  bool built;
  {
    // The value stays 0 while filters are created and connected in either chain. It is declared
    // before the reader, so the reader's local reference goes first and the value is restored
    // last.
    OverlayMixerOff overlay;
    Ptr<IBaseFilter> reader;
    p->readerChain = 0;
    if (divided && HasVideo(p)) {
      if (AddReaderChain(&reader, p->graph) && !Failed(ConnectReaderPins(p->fileName, &reader, p->graph))) {
        p->readerChain = 1;
        p->readerFilter = reader.Get();
        // The player keeps its own reference, as the local one ends with this block; ReleaseGraph
        // gives it back.
        p->readerFilter->AddRef();
      } else {
        // The graph is reused for the splitter chain, so the filters of the failed reader chain
        // have to come out first.
        RemoveFiltersByName(p->graph, kReaderChain, 3);
      }
    }
    built = p->readerChain == 1 || !Failed(AddSplitterChain(p->fileName, p->graph));
  }
  // No return lies between the two cursor changes, so the wait cursor is taken down on failure as
  // well.
  SetCursor(LoadCursorA(nullptr, IDC_ARROW));
  if (!built) return false;

  if (HasVideo(p)) {
    Ptr<IVideoWindow> window;
    if (Ask(p->graph, IID_IVideoWindow, &window)) {
      // The owner is set before the window is placed, since the position is then counted from the
      // child's client area. The drain sends mouse messages over the picture to the child, where
      // PlayerWindowProc passes left clicks to the host.
      window->put_Owner(reinterpret_cast<OAHWND>(p->child));
      window->put_MessageDrain(reinterpret_cast<OAHWND>(p->child));
      PlaceVideoWindow(p);
      window->put_WindowStyle(long(kChildStyle));
    }
  }
  return ChooseTimeFormat(p);
}

// Pointers are cleared as they are released, so calling this again after a failed build does
// nothing more.
void ReleaseGraph(HoxPlayer* p) {
  if (p->readerFilter) p->readerFilter->Release();
  p->readerFilter = nullptr;
  p->readerChain = 0;
  if (p->graph) p->graph->Release();
  p->graph = nullptr;
  p->timeFormat = kPlayFormatNone;
}

// A 0 here does not fail the begin: the player then runs on the md session.
int BuildPlayGraph(HoxPlayer* p) {
  if (BuildGraphSteps(p)) return 1;
  ReleaseGraph(p);
  return 0;
}

// ---------------------------------------------------------------------
// Driving the graph.

HRESULT GraphCurrentPosition(HoxPlayer* p, uint32_t* position) {
  // The reader chain reports bytes through its own interface instead of the graph's seeking. On
  // failure the caller's position is left as it was.
  if (p->readerChain) {
    Ptr<IMpegReaderPosition> reader;
    HRESULT hr = p->readerFilter->QueryInterface(IID_IMpegReaderPosition, reader.OutVoid());
    DWORD high = 0, low = 0;
    if (SUCCEEDED(hr)) hr = reader->GetBytePosition(&high, &low);
    if (SUCCEEDED(hr))
      *position = FromGraphUnits(kPlayFormatByte, int64_t((uint64_t(high) << 32) | low), RatesOf(p));
    return hr;
  }
  Ptr<IMediaSeeking> seeking;
  HRESULT hr = p->graph->QueryInterface(IID_IMediaSeeking, seeking.OutVoid());
  // Conversion back rounds to nearest because conversion to units rounds down. At a frame rate of
  // 29970, frame 7 becomes 2335669 units of 100 ns, which is 6.99999999 frames and rounds back to
  // 7.
  LONGLONG units = 0;
  if (SUCCEEDED(hr)) hr = seeking->GetCurrentPosition(&units);
  if (SUCCEEDED(hr)) *position = FromGraphUnits(PlayTimeFormat(p->timeFormat), units, RatesOf(p));
  return hr;
}

HRESULT SetReaderPosition(HoxPlayer* p, uint32_t position) {
  Ptr<IMpegReaderPosition> reader;
  HRESULT hr = p->readerFilter->QueryInterface(IID_IMpegReaderPosition, reader.OutVoid());
  // The byte offset can exceed 32 bits and is passed in two halves. Frame 50000 at rate 25000 and
  // 3,000,000 bytes a second is byte 6,000,000,000: high 1, low 1705032704.
  const auto bytes = uint64_t(ToGraphUnits(kPlayFormatByte, position, RatesOf(p)));
  if (SUCCEEDED(hr)) hr = reader->SetBytePosition(DWORD(bytes >> 32), DWORD(bytes));
  return hr;
}

// Both values must already be in the time format chosen for the graph.
HRESULT SetGraphPositions(HoxPlayer* p, LONGLONG current, LONGLONG stop) {
  Ptr<IMediaSeeking> seeking;
  HRESULT hr = p->graph->QueryInterface(IID_IMediaSeeking, seeking.OutVoid());
  if (SUCCEEDED(hr))
    hr = seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning);
  return hr;
}

// Fetches the control interface for a single call; if the query fails, its error is returned in
// place of the call's.
template <class F>
HRESULT OnControl(HoxPlayer* p, F call) {
  Ptr<IMediaControl> control;
  HRESULT hr = p->graph->QueryInterface(IID_IMediaControl, control.OutVoid());
  return SUCCEEDED(hr) ? call(control.Get()) : hr;
}

// ---------------------------------------------------------------------
// The md session.

int32_t PutPicture(HoxPlayer* p) {
  const RECT& r = p->display[3];
  // display[3] is the target area; negative right or bottom edges are refused before the session
  // is asked.
  if (r.right < 0 || r.bottom < 0) return -1;
  const MdPutRect put{MD_PUT_RECT, r.left, r.top, r.right - r.left, r.bottom - r.top};
  return mdPut(p->md, &put);
}

// Shows the md frame for a position, or the last one below it that can be
// shown; records the position shown.
void ShowPosition(HoxPlayer* p, uint32_t position) {
  // Without video the sample number is turned into milliseconds: 88200 samples at 44100 give 2000.
  // The product is taken in 64 bits because in 32 it would wrap after about 97 seconds at that
  // rate.
  const uint32_t frame =
      HasVideo(p) ? position : (p->samplingRate ? uint32_t(uint64_t(position) * 1000 / p->samplingRate) : 0);
  if (!HasVideo(p)) {
    MdSeekPos seek{0, frame};
    mdSeek(p->md, &seek);
    p->shownPosition = position;
    return;
  }
  // A refused frame starts a search by halves. Asked for 1000 where 899 is the last one shown, it
  // tries 499, 749, 874, 937 and so on until 900 is refused, then seeks 899 again to bring it up.
  // If nothing is accepted, shownPosition keeps its old value.
  const int64_t shown = ShowLastAcceptedFrame(frame, [p](uint32_t f) {
    MdSeekPos seek{0, f};
    return mdSeek(p->md, &seek) == MD_SEEK_SHOWN;
  });
  if (shown >= 0) p->shownPosition = uint32_t(shown);
}

void CloseSession(HoxPlayer* p) {
  // inUse also marks that mdInit has been called, so a begin that failed earlier does not close or
  // uninitialise anything.
  if (p->inUse != 1) return;
  mdClose(p->md);
  mdUnInit();
  p->inUse = 0;
}

void DescribeStreams(HoxPlayer* p, const MdOpenInfo& info) {
  p->streamFlags = info.streamFlags;
  if (info.streamFlags & MD_STREAM_TIMING) {
    const uint32_t timing[4] = {info.bytesPerSecond, info.hasVideo, info.hasAudio, info.reserved1};
    std::memcpy(p->timing, timing, sizeof timing);
    p->byteRate = info.bytesPerSecond;
  }
  if (info.streamFlags & MD_STREAM_VIDEO) {
    const uint32_t video[7] = {info.constrainedParameters, info.width,         info.height,  info.pelAspect,
                               info.frameRate,            info.videoBytesPerSecond, info.vbvBytes};
    std::memcpy(p->video, video, sizeof video);
    p->pictureWidth = info.width;
    p->pictureHeight = info.height;
    p->frameRate = info.frameRate;
    // The rate from the timing information is preferred; the video stream's own rate fills in when
    // that is absent or 0.
    if (p->byteRate == 0) p->byteRate = info.videoBytesPerSecond;
    p->noVideo = 0;
  } else {
    p->noVideo = 1;
  }
  if (info.streamFlags & MD_STREAM_AUDIO) {
    const uint32_t audio[7] = {info.layer, info.audioBytesPerSecond, info.samplingRate, info.mode,
                               uint32_t(info.bound), info.emphasis, info.reserved2};
    std::memcpy(p->audio, audio, sizeof audio);
    p->samplingRate = info.samplingRate;
  }
}

// Entry 3 is the area PutPicture draws to, at first the parent's whole client area; entries 1 and
// 2 hold the picture at its own size.
void SetDisplayRects(HoxPlayer* p) {
  RECT client{};
  GetClientRect(p->parent, &client);
  const RECT picture{0, 0, LONG(p->pictureWidth), LONG(p->pictureHeight)};
  p->display[0] = client;
  p->display[1] = picture;
  p->display[2] = picture;
  p->display[3] = client;
}

// Undoes what a begin made, from its window on.
void ReleasePlayer(HoxPlayer* p) {
  // The order matters: the graph and the session both use the child window, so they go before it,
  // and a window class can be unregistered once its windows are gone. The reset comes last because
  // it clears className and frees the slot.
  ReleaseGraph(p);
  CloseSession(p);
  if (p->child) DestroyWindow(p->child);
  UnregisterClassA(p->className, ModuleInstance());
  *p = HoxPlayer{};
}

}  // namespace
}  // namespace hostplay

using namespace hostplay;

HoxPlayer* HOXMPEG_PlayBegin(const char* fileName, HWND parent, HWND notifyWindow) {
  HoxPlayer* p = nullptr;
  for (HoxPlayer& candidate : players)
    if (candidate.inUse == 0 && candidate.child == nullptr) {
      p = &candidate;
      break;
    }
  if (!p) return nullptr;
  *p = HoxPlayer{};
  p->slot = uint32_t(p - players);
  p->parent = parent;
  p->notifyWindow = notifyWindow;
  p->timeFormat = kPlayFormatNone;

  // The slot number makes the class name unique among live players, so each can unregister its
  // class without affecting another.
  std::snprintf(p->className, sizeof p->className, "HOXPLAYWND%d", int(p->slot));
  WNDCLASSA c{};
  c.style = CS_OWNDC;
  c.lpfnWndProc = PlayerWindowProc;
  c.cbWndExtra = int(sizeof(HoxPlayer**));
  c.hInstance = ModuleInstance();
  c.lpszClassName = p->className;
  if (!RegisterClassA(&c)) {
    *p = HoxPlayer{};
    return nullptr;
  }
  RECT client{};
  GetClientRect(parent, &client);
  p->child = CreateWindowExA(0, p->className, "", kChildStyle, 0, 0, client.right - client.left,
                             client.bottom - client.top, parent, nullptr, ModuleInstance(), nullptr);
  if (!p->child) {
    ReleasePlayer(p);
    return nullptr;
  }
  *reinterpret_cast<HoxPlayer**>(GetWindowLongPtrA(p->child, 0)) = p;

  // A name as long as the buffer is refused too, as the terminator needs the last place.
  if (!fileName || std::strlen(fileName) >= sizeof p->fileName) {
    ReleasePlayer(p);
    return nullptr;
  }
  std::strcpy(p->fileName, fileName);

  mdConfigure(0, 0);
  // Set before the session starts, so that ReleasePlayer undoes mdInit if the open fails.
  p->inUse = 1;
  mdInit();
  MdOpenInfo info{};
  info.fileName = p->fileName;
  info.ownerWindow = p->child;
  info.displayWindow = p->child;
  MdHandle handle = kMdNoStreams;
  // A file that opens but has neither video nor audio counts as a failure. The handle is stored
  // first because CloseSession passes it to mdClose.
  if (mdOpen(&handle, &info) != 0 || !(info.streamFlags & (MD_STREAM_VIDEO | MD_STREAM_AUDIO))) {
    p->md = handle;
    ReleasePlayer(p);
    return nullptr;
  }
  p->md = handle;
  // The rates and the video flag must be known before the graph is built, since the duration, the
  // choice of chain and the time format depend on them.
  DescribeStreams(p, info);
  SetDisplayRects(p);

  mdSet(p->md, 2);
  p->playing = 0;
  p->graphPath = BuildPlayGraph(p) > 0 ? 1 : 0;
  return p;
}

int32_t HOXMPEG_Play(HoxPlayer* p, uint32_t length) {
  if (!Valid(p)) return 0;
  if (p->graphPath) {
    // The reader chain starts from the position remembered by the last goto; other graphs are
    // asked where they are.
    const uint32_t start = p->readerChain ? p->readerPosition : HOXMPEG_PlayGetCurrentPos(p);
    p->playRange[0] = start;
    p->playRange[1] = start + length;
    const PlayTimeFormat format = PlayTimeFormat(p->timeFormat);
    // The graph is paused, positioned and then run. The reader chain receives just a start, while
    // other graphs get start and stop in one call.
    HRESULT hr = OnControl(p, [](IMediaControl* c) { return c->Pause(); });
    if (SUCCEEDED(hr))
      hr = p->readerChain ? SetReaderPosition(p, start)
                          : SetGraphPositions(p, ToGraphUnits(format, start, RatesOf(p)),
                                              ToGraphUnits(format, p->playRange[1], RatesOf(p)));
    if (SUCCEEDED(hr)) hr = OnControl(p, [](IMediaControl* c) { return c->Run(); });
    if (Failed(hr)) return 0;
    ShowVideoWindow(p, true);
    p->playing = 1;
    if (HasVideo(p)) InvalidateRect(p->child, nullptr, FALSE);
    return 1;
  }
  // The md path shows the last frame of the range and reports it done.
  p->display[0] = RECT{};
  GetClientRect(p->parent, &p->display[0]);
  if (PutPicture(p) != 0) return 0;
  uint32_t status[8] = {};
  mdGetStatus(p->md, reinterpret_cast<uintptr_t>(status));
  const uint32_t start = p->shownPosition;
  // The end stops at the largest value instead of wrapping: from position 100, a length of
  // UINT32_MAX would otherwise end at 99.
  const uint32_t end = length > UINT32_MAX - start ? UINT32_MAX : start + length;
  p->playRange[0] = start;
  p->playRange[1] = end;
  const uint32_t playRecord[4] = {0, end, 0, 0};
  if (mdPlay(p->md, reinterpret_cast<uintptr_t>(playRecord)) != 0) return 0;
  ShowPosition(p, end);
  PostMessageA(p->child, kHoxPlayShowDone, 0, 0);
  DispatchShowDone(p);
  p->playing = 1;
  return 1;
}

uint32_t HOXMPEG_PlayStop(HoxPlayer* p) {
  if (!Valid(p)) return 0;
  p->playing = 0;
  if (p->graphPath) {
    if (Failed(OnControl(p, [](IMediaControl* c) { return c->Stop(); }))) return 0;
    const uint32_t position = HOXMPEG_PlayGetCurrentPos(p);
    // Going to the position just read stores it as the reader's next start and brings the md
    // picture to the same place. playing is already 0, so the update inside draws that picture. A
    // return of 0 can mean a failed stop or position 0.
    HOXMPEG_PlayGoto(p, position);
    return position;
  }
  mdStop(p->md);
  return p->shownPosition;
}

int32_t HOXMPEG_PlayGoto(HoxPlayer* p, uint32_t position) {
  if (!Valid(p)) return 0;
  // The md session follows the position even when a graph plays, so its picture matches whenever
  // the graph is not running.
  ShowPosition(p, position);
  DispatchShowDone(p);
  HOXMPEG_PlayUpdate(p);
  if (!p->graphPath) return 1;
  HRESULT hr;
  if (p->readerChain) {
    hr = SetReaderPosition(p, position);
    if (SUCCEEDED(hr)) p->readerPosition = position;
  } else {
    const PlayTimeFormat format = PlayTimeFormat(p->timeFormat);
    const LONGLONG current = ToGraphUnits(format, position, RatesOf(p));
    // In bytes the stop lies one unit past the start; in the other formats it goes to the far end.
    // HOXMPEG_Play sets its own stop afterwards.
    hr = SetGraphPositions(p, current, format == kPlayFormatByte ? current + 1 : INT64_MAX);
  }
  return Failed(hr) ? 0 : 1;
}

uint32_t HOXMPEG_PlayGetCurrentPos(HoxPlayer* p) {
  if (!Valid(p)) return 0;
  if (!p->graphPath) return p->shownPosition;
  uint32_t position = 0;
  // A failed query also gives 0, which the host cannot tell from the start of the file.
  return Failed(GraphCurrentPosition(p, &position)) ? 0 : position;
}

int32_t HOXMPEG_PlaySetWindowSize(HoxPlayer* p, int32_t width, int32_t height) {
  if (!Valid(p)) return 0;
  // The child is resized first because PlaceVideoWindow reads its client area. SWP_NOMOVE makes
  // the zero coordinates ignored.
  SetWindowPos(p->child, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOREDRAW | SWP_NOZORDER);
  p->display[3] = RECT{0, 0, width, height};
  const MdPutRect put{MD_PUT_RECT, 0, 0, width, height};
  if (mdPut(p->md, &put) != 0) return 0;
  if (p->graphPath && HasVideo(p)) PlaceVideoWindow(p);
  return 1;
}

int32_t HOXMPEG_PlaySetStatus(HoxPlayer* p, const HoxPlayStatus* status) {
  if (!Valid(p) || !status) return 0;
  if (p->graphPath) {
    // With a graph, kind is matched as a single value; on the md path below it is tested as bits,
    // so one call can set both video and audio.
    switch (status->kind) {
      case kHoxStatusVolume:
        return status->value == 100 ? 1 : 0;
      case 2:
      case 4:
        return 0;
      case kHoxStatusVideo:
      case kHoxStatusAudio: {
        const uint32_t state = status->kind == kHoxStatusVideo ? status->videoState : status->audioState;
        // A state of 1 shows the window while playing; before play or after a stop it stays
        // hidden.
        ShowVideoWindow(p, state == 1 && p->playing);
        return 1;
      }
      default:
        return 1;
    }
  }
  if ((status->kind & kHoxStatusVideo) && mdSetVideo(p->md, reinterpret_cast<uintptr_t>(kMdVideoOn)) != 0) return 0;
  if ((status->kind & kHoxStatusAudio) && mdSetAudio(p->md, reinterpret_cast<uintptr_t>(kMdAudioOn)) != 0) return 0;
  return 1;
}

int32_t HOXMPEG_PlayGetStatus(HoxPlayer* p, uint32_t* status) {
  if (!Valid(p) || !status) return 0;
  *status = kHoxPlayStatusWord;
  return 1;
}

int32_t HOXMPEG_PlayUpdate(HoxPlayer* p) {
  if (!Valid(p)) return 0;
  // While the graph plays its own window carries the picture; otherwise the md session redraws
  // into display[3].
  if (p->graphPath && p->playing) {
    ShowVideoWindow(p, true);
    return 1;
  }
  return PutPicture(p) == 0 ? 1 : 0;
}

void HOXMPEG_PlayEnd(HoxPlayer* p) {
  if (!Valid(p)) return;
  if (p->graphPath && HasVideo(p)) {
    Ptr<IVideoWindow> window;
    if (Ask(p->graph, IID_IVideoWindow, &window)) {
      // The window is hidden and detached from the child before the graph is released; otherwise
      // it could flash up on its own or keep passing messages to a window about to be destroyed.
      window->put_Visible(OAFALSE);
      window->put_Owner(0);
    }
  }
  ReleasePlayer(p);
}
